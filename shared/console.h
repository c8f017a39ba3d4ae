// The console screen and keyboard as both programs use them: buffered screen
// output that never goes to standard output, the progress count and the
// abort-key poll between records.
#ifndef USERKIT_SHARED_CONSOLE_H_
#define USERKIT_SHARED_CONSOLE_H_

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace userkit {

// Colours of the 16-colour text palette that the programs use.
constexpr int kBlack = 0;
constexpr int kLightGrey = 7;

// A quiet run shows only what the sysop must see: the errors and the lines
// that ask for action, written with WriteNotice. Banners, counts, colours
// and clearing are left out.
void SetQuiet(bool quiet);

// Buffered; a line end the user must see now is written with WriteLine.
// Nothing in a quiet run.
void Write(std::string_view text);
// The text, a line end, and everything buffered sent to the screen.
void WriteLine(std::string_view text = {});
// As Write and WriteLine, in a quiet run too.
void WriteNotice(std::string_view text);
void WriteNoticeLine(std::string_view text);
void FlushConsole();

// Decided once, at the first need, as the screen allows: colours only at a
// terminal that takes escape sequences and without NO_COLOR in the
// environment; clearing at any such terminal; neither anywhere else.
void SetBackgroundColour(int colour);
void SetTextColour(int colour);
void ClearScreen();
// The terminal's own colours back (ESC [ 0 m) when the run changed them.
// Every way out calls it, through EndRun or the generic stop.
void ResetColours();

// The count left-aligned in an 8-column field, then eight backspaces, so the
// next count overwrites it. Sent to the screen at most every 100 ms; what
// stays visible is the same as if every count had been written.
void ShowProgress(std::int32_t record_counter);

// CheckAbortKey's poll when it is not a quiet one.
void CheckAbortKeyNow();

// Returns at once unless a key is waiting; Ctrl-C (3) or Esc (27) ends the run
// with the program's abort message and exit code; any other key is dropped.
// Inline: it runs twice for every record, and most polls are quiet.
inline void CheckAbortKey() {
  if (!platform::TakeQuietPoll()) CheckAbortKeyNow();
}

}  // namespace userkit

#endif  // USERKIT_SHARED_CONSOLE_H_
