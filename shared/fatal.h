// The one way a run ends early. A checked failure goes through FatalError
// (message, files closed, colour reset, exit code); an unchecked file
// operation that fails goes through RunTimeError, the generic stop.
#ifndef USERKIT_SHARED_FATAL_H_
#define USERKIT_SHARED_FATAL_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/platform.h"
#include "shared/text.h"

namespace userkit {

using platform::IoResult;

// Selectors with a meaning in both programs' tables.
constexpr std::uint8_t kSelectorProgramError = 98;
constexpr std::uint8_t kSelectorPlainText = 99;
constexpr std::uint8_t kSelectorNoPrefix = 255;
// Text: the names found, joined by ", ".
constexpr std::uint8_t kSelectorCaseTwins = 10;
// Text: the file's name.
constexpr std::uint8_t kSelectorNotPlainFile = 11;
// The importer's only: text, the TBBS file's name.
constexpr std::uint8_t kSelectorInputIsTbbsFile = 12;

// FatalError shows this much of its text; a caller that makes a message
// whole around a name shows as much of it.
constexpr std::size_t kTextArgumentWidth = 60;

// What differs between the two programs when a run ends early.
struct ProgramProfile {
  // The program's selector table: the message for a selector and a text.
  Text (*compose_message)(std::uint8_t selector, const Text& text);
  std::uint8_t abort_exit_code;
  const char* abort_text;
  // Closes the program's open files in its own order; ignores every error.
  // It may hold the run's state, so no run keeps its state in a global.
  std::function<void()> close_files;
};

// Must be called once before anything can fail. Also makes a stop signal that
// breaks a waiting file call end the run as the abort key does.
void SetProgramProfile(const ProgramProfile& profile);

// Standard output carries the program's data (the exporter writing its
// transfer file there): the generic stop's line then goes to the screen
// only, never into the data.
void SetStandardOutputCarriesData(bool carries_data);

// The two selector tables. Pure: they only compose the message. The kit's
// own rows (not the original programs' texts) come wrapped to the screen's
// width after "<< ERROR >> ".
Text ComposeExporterMessage(std::uint8_t selector, const Text& text);
Text ComposeImporterMessage(std::uint8_t selector, const Text& text);

// The selector and text that ReportIoError passes on for an I/O result and a
// file name (the name cut to 20 characters). Pure.
struct IoErrorMessage {
  std::uint8_t selector;
  Text text;
};
IoErrorMessage DescribeIoError(IoResult result, std::string_view name);

// Two line ends (none in a quiet run), the message ("<< ERROR >> " in front
// unless the selector is 255), the program's files closed, text colour 7,
// exit with exit_code.
[[noreturn]] void FatalError(std::uint8_t selector, std::uint8_t exit_code,
                             std::string_view text);

// The same for a message of the kit's own that the caller made whole (a
// reason read from a file, with its name and line): "<< ERROR >> " in front,
// wrapped to the screen, never cut to a table's text argument.
[[noreturn]] void FatalKitError(std::uint8_t exit_code,
                                std::string_view message);

// The program's abort message without prefix, and its abort exit code.
[[noreturn]] void AbortRun();

// The message for the I/O result, exit code 4.
[[noreturn]] void ReportIoError(IoResult result, std::string_view name);

// Where a call was made from.
struct CallSite {
  const char* file;
  unsigned line;
};

// The generic stop: "Runtime error NNN at XXXX:XXXX." on standard output and,
// when standard output is not the screen, on the screen too (only there when
// standard output carries data; in a quiet run too); no file flushed or
// closed (the screen is, its colours reset; blocks already handed to a
// writer's thread go out whole first), exit code the I/O result. The
// location names the call site: the compiler's builtins, as default arguments,
// give the caller's file and line.
[[noreturn]] void RunTimeError(IoResult result,
                               const char* file = __builtin_FILE(),
                               unsigned line = __builtin_LINE());

// The generic stop's line for a result and a 32-bit location. Pure.
Text RunTimeErrorLine(IoResult result, std::uint32_t location);

// A 32-bit code for a call site: a hash of the file name, then the line.
std::uint32_t CallSiteCode(const CallSite& where);

// The end of every run: the colours reset, the screen flushed, the terminal
// restored, exit.
[[noreturn]] void EndRun(std::uint8_t exit_code);

}  // namespace userkit

#endif  // USERKIT_SHARED_FATAL_H_
