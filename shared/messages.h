// Texts for people, shaped for where they go: the kit's own messages fit an
// 80-column screen without touching its last column, and text written to a
// file ends its lines as the system's editors expect. Pure.
#ifndef USERKIT_SHARED_MESSAGES_H_
#define USERKIT_SHARED_MESSAGES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace userkit {

// A line of this many characters still leaves the cursor on it: an 80th
// character would wrap a Windows console onto an empty line.
constexpr std::size_t kMessageWidth = 79;

// Each line longer than width broken at blanks; a continuation line starts
// with the line's own leading blanks and indent more. A word longer than a
// whole line (a long file name) stays whole. The line ends are "\n".
std::string WrapLines(std::string_view text, std::size_t indent = 2,
                      std::size_t width = kMessageWidth);

// Every "\n" of the text that is not already part of a CR LF as line_end.
std::string WithLineEnds(std::string_view text, std::string_view line_end);

}  // namespace userkit

#endif  // USERKIT_SHARED_MESSAGES_H_
