// What a user would read on the terminal after a program's raw output has
// been drawn: progress counts overwritten in place by backspaces, colours
// invisible, a cleared screen gone. Tests compare these lines, not the bytes,
// so they do not depend on how often a count happened to be redrawn.
#ifndef USERKIT_TESTS_HARNESS_SCREEN_H_
#define USERKIT_TESTS_HARNESS_SCREEN_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

struct ScreenState {
  // Trailing blanks and trailing empty lines removed.
  std::vector<std::string> lines;
  // Where the next character would appear, counted from 0. The row may lie
  // below the last of lines when only empty lines follow.
  std::size_t row = 0;
  std::size_t column = 0;
};

// A small virtual terminal of unbounded width (lines never wrap). Printable
// bytes, 128 to 255 included, overwrite at the cursor; '\b' moves one column
// left, never past the first; '\r' goes to the first column; '\n' starts the
// next line at its first column, as a terminal with output processing shows
// it, so standard error captured from a pipe reads the same as a pty's
// "\r\n"; '\t' goes to the next multiple of 8. Escape sequences draw nothing:
// "ESC [ 2 J" blanks every line, "ESC [ row ; col H" moves the cursor (home
// without parameters), "ESC [ K" blanks the rest of the line; every other
// CSI sequence and every ESC with one following byte is dropped, as are the
// remaining control bytes.
ScreenState InterpretScreenState(std::string_view raw);

// The lines of InterpretScreenState.
std::vector<std::string> InterpretScreen(std::string_view raw);

// The lines joined with '\n', for matchers and failure messages.
std::string JoinLines(const std::vector<std::string>& lines);

// A message the program wrapped to the screen's width, as one line again:
// each line that starts with a blank continues the one before it.
std::vector<std::string> Unwrapped(const std::vector<std::string>& lines);

// The last message of a screen, its wrapped lines joined again; "" when the
// screen is empty.
std::string LastMessage(const std::vector<std::string>& lines);

// Bytes for a failure message: printable ASCII as it is, every other byte
// (and the backslash) as \xHH; "..." after the first limit bytes.
std::string Printable(std::string_view bytes,
                      std::size_t limit = std::string_view::npos);

}  // namespace harness

#endif  // USERKIT_TESTS_HARNESS_SCREEN_H_
