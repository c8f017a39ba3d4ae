/*
 * Turns every early stop into a message on the screen and an exit code. A checked failure passes
 * through EndWithMessage, which composes the text through the program's selector table, shows it,
 * has the program's files closed and leaves through EndRun. RunTimeError bypasses that path: it
 * closes no files and ends the process with the I/O result itself. The profile, the standard
 * output flag and the record of a failure in progress are globals shared by these routes, so
 * SetProgramProfile has to come first.
 */
#include "shared/fatal.h"

#include <functional>

#include <string>

#include "shared/console.h"
#include "shared/messages.h"
#include "shared/files.h"

namespace userkit {

namespace {

constexpr std::size_t kFileNameWidth = 20;

// Until SetProgramProfile fills it, the pointers are null and close_files is empty; the code below
// tests each before use, and FatalError then shows its text as given.
ProgramProfile profile{};
bool output_carries_data = false;
// Set by the first checked failure and never cleared, since nothing returns from there.
bool ending = false;
std::uint8_t first_exit_code = 0;

Text Joined(std::string_view a, std::string_view b, std::string_view c = {}) {
  Text result(a);
  result.Append(b);
  result.Append(c);
  return result;
}

// A message of the kit's own, not one of the original tables' texts: when it
// is wider than the screen after "<< ERROR >> ", it wraps at a blank, the
// rest lined up under its start.
Text KitMessage(std::string_view a, std::string_view b = {},
                std::string_view c = {}) {
  // The prefix, 12 characters, takes part in the wrapping so the first line breaks early enough,
  // and is then cut off again because EndWithMessage writes it itself.
  constexpr std::string_view kPrefix = "<< ERROR >> ";
  std::string line(kPrefix);
  line.append(a).append(b).append(c);
  return Text(
      std::string_view(WrapLines(line, kPrefix.size())).substr(kPrefix.size()));
}

// Rows that both tables share.
Text CommonMessage(std::uint8_t selector, const Text& text) {
  // Both tables fall through to here for a selector they lack, so an unknown number still yields a
  // message.
  switch (selector) {
    case kSelectorProgramError:
      return Joined("Program Error: ", text);
    case kSelectorPlainText:
    case kSelectorNoPrefix:
      return text;
    case kSelectorCaseTwins:
      return KitMessage("Names differ only in letter case: ", text,
                        " (keep only one)");
    case kSelectorNotPlainFile:
      return KitMessage("File: ", text,
                        " is a pipe or a device, not a plain file");
    default:
      return Text("...don't know what though!!!");
  }
}

}  // namespace

void SetProgramProfile(const ProgramProfile& p) {
  profile = p;
  // A stop signal thus takes the same route as the abort key, closing the files on the way.
  platform::SetStopHandler(AbortRun);
}

void SetStandardOutputCarriesData(bool carries_data) {
  output_carries_data = carries_data;
}

Text ComposeExporterMessage(std::uint8_t selector, const Text& text) {
  switch (selector) {
    case 1:
      return Text("Too many parameters on command line");
    case 2:
      return Text("Output filename may NOT be called USER.BBS");
    case 13:
      return KitMessage(
          "USER.BBS holds the 180-byte records of Maximus 1.x or Opus: "
          "convert it with Maximus's own tools first");
    case 14:
      return KitMessage(
          "Cannot read the secure random source for new passwords");
    case 26:
      return KitMessage("Output filename may NOT be the user database");
    case 15:
      return KitMessage("USER.BBS: unknown record length: code ", text,
                    " in byte 161, not 12 or 23");
    default:
      return CommonMessage(selector, text);
  }
}

// Selectors 1 and 2 mean something else in the exporter's table, so a number is only right
// together with the profile that is set.
Text ComposeImporterMessage(std::uint8_t selector, const Text& text) {
  switch (selector) {
    case 1:
      return Joined("Unable to find file \"", text, "\"");
    case 2:
      return Joined("Input file \"", text, "\" not found");
    case 3:
      return Joined("Input file version ", text, " is not supported yet");
    case kSelectorInputIsTbbsFile:
      return KitMessage("Input file may NOT be ", text);
    default:
      return CommonMessage(selector, text);
  }
}

// Cutting the name to 20 keeps a row whole when FatalError later cuts it to 60: the longest fixed
// text, for 106, has 37 characters, which makes 57.
IoErrorMessage DescribeIoError(IoResult result, std::string_view file_name) {
  const Text name = file_name.substr(0, kFileNameWidth);
  switch (result) {
    case 0:
      return {kSelectorPlainText, Joined("error zero ", name)};
    case 2:
      return {kSelectorPlainText, Joined("File: ", name, " not found")};
    case 3:
      return {kSelectorPlainText, Joined("Path not found: ", name)};
    case 4:
      return {kSelectorPlainText, Text("Too many files open")};
    case 5:
      return {kSelectorPlainText, Text("File access denied")};
    case 6:
      return {kSelectorPlainText, Text("File handle error")};
    case 12:
      return {kSelectorPlainText, Text("Invalid file access code")};
    case 15:
      return {kSelectorPlainText, Joined("Invalid drive number: ", name)};
    case 16:
      return {kSelectorPlainText,
              Joined("Can't remove current directory: ", name)};
    case 17:
      return {kSelectorPlainText, Text("Can't rename across drives")};
    case 100:
      return {kSelectorProgramError, Text("Tried to read beyond eof")};
    case 101:
      return {kSelectorPlainText, Text("The disk seems to be full!!")};
    case 102:
      return {kSelectorProgramError, Text("File not assigned")};
    case 103:
      return {kSelectorProgramError, Text("File not open")};
    case 104:
      return {kSelectorProgramError, Text("File not open for input")};
    case 105:
      return {kSelectorProgramError, Text("File not open for output")};
    case 106:
      return {kSelectorPlainText,
              Joined("Invalid numeric format in input file ", name)};
    default: {
      Text text("unknown I/O error (");
      text.Append(IntToText(result));
      text.Append(") filename: ");
      text.Append(name);
      return {kSelectorPlainText, text};
    }
  }
}

namespace {

// The one ending of every checked failure.
[[noreturn]] void EndWithMessage(bool prefixed, std::uint8_t exit_code,
                                 const std::function<Text()>& compose) {
  // A failure met while the files are being closed must not start a second
  // report; the first one decides the exit code.
  if (ending) EndRun(first_exit_code);
  // Set before composing and closing, so that a failure in either finds it and leaves at once with
  // the first code.
  ending = true;
  first_exit_code = exit_code;
  const Text message = compose();
  WriteLine();
  WriteLine();
  if (prefixed) WriteNotice("<< ERROR >> ");
  WriteNoticeLine(message);
  // The message has already been flushed to the screen, so it stays visible even if closing fails
  // and ends the run here.
  if (profile.close_files) profile.close_files();
  SetTextColour(kLightGrey);
  EndRun(exit_code);
}

}  // namespace

void FatalError(std::uint8_t selector, std::uint8_t exit_code,
                std::string_view text) {
  // The argument is cut before the table adds its own words, so only the caller's text is
  // shortened, not the finished message.
  EndWithMessage(selector != kSelectorNoPrefix, exit_code, [&] {
    const Text argument = text.substr(0, kTextArgumentWidth);
    return profile.compose_message
               ? profile.compose_message(selector, argument)
               : argument;
  });
}

void FatalKitError(std::uint8_t exit_code, std::string_view message) {
  EndWithMessage(true, exit_code, [&] { return KitMessage(message); });
}

void AbortRun() {
  FatalError(kSelectorNoPrefix, profile.abort_exit_code,
             Text(profile.abort_text ? profile.abort_text : ""));
}

void ReportIoError(IoResult result, std::string_view name) {
  const IoErrorMessage message = DescribeIoError(result, name);
  FatalError(message.selector, 4, message.text);
}

std::uint32_t CallSiteCode(const CallSite& where) {
  // Only the file's own name, so the code does not depend on where the tree
  // was built.
  std::string_view path = where.file;
  std::size_t slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  std::uint32_t hash = 2166136261u;
  for (char c : path) hash = (hash ^ std::uint8_t(c)) * 16777619u;
  const std::uint32_t segment = (hash >> 16) ^ (hash & 0xFFFF);
  return (segment << 16) | (where.line & 0xFFFF);
}

Text RunTimeErrorLine(IoResult result, std::uint32_t location) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  Text line("Runtime error ");
  // Three digits with leading zeros, for results up to 999: 5 gives "005", 103 gives "103".
  line.Append(char('0' + result / 100));
  line.Append(char('0' + result / 10 % 10));
  line.Append(char('0' + result % 10));
  line.Append(" at ");
  // Eight hex digits from the top down; the colon follows the fourth, giving 444C:012C.
  for (int shift = 28; shift >= 0; shift -= 4) {
    line.Append(kHex[(location >> shift) & 0xF]);
    if (shift == 16) line.Append(':');
  }
  line.Append('.');
  return line;
}

void RunTimeError(IoResult result, const char* file, unsigned line_number) {
  // Blocks already handed over go out whole; the block being filled does not.
  WaitForAllWrites();
  Text line = RunTimeErrorLine(result, CallSiteCode({file, line_number}));
  line.Append("\r\n");
  // Screen text still buffered goes out first, so it stands before the error line when standard
  // output is the same screen.
  FlushConsole();
  if (!output_carries_data) {
    std::size_t written = 0;
    platform::WriteFile(platform::StandardOutput(), line.data(), line.size(),
                        &written);
  }
  // The operator must see why the run stopped, wherever standard output
  // went; on a screen that already showed the line it is not repeated.
  if (output_carries_data || !platform::StandardOutputIsScreen()) {
    // The blank line is dropped in a quiet run; the error line itself is not.
    WriteLine();
    WriteNotice(line);
  }
  ResetColours();
  FlushConsole();
  platform::EndProcess(result);
}

void EndRun(std::uint8_t exit_code) {
  // The reset sequence only enters the screen buffer, so the flush must follow it.
  ResetColours();
  FlushConsole();
  platform::EndProcess(exit_code);
}

}  // namespace userkit
