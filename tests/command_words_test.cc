// The command line as a sysop types it at either system's prompt: the words
// a Windows command line splits into, which of them are options under each
// system's convention, and the help and messages shaped for the screen and
// for text files.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_words.h"
#include "shared/command_line.h"
#include "shared/messages.h"

namespace userkit {
namespace {

using platform::windows::SplitCommandLine;

// An empty initialiser leaves every member at its default, and the POSIX rows below depend on
// those defaults: "/check" has to come out as a file name there, so slash_switches must be off
// unless it is set. kWindows names only the members it changes, so the two can differ in slash
// switches and line ends and in nothing else.
const platform::Conventions kPosix{};
const platform::Conventions kWindows{
    .slash_switches = true, .line_end = "\r\n"};

// Each row is a whole command line, program name included, while the expected words leave that
// name out. Backslashes count only in front of a quote: two before a quote give one backslash and
// the quote closes the word, three give one backslash and a literal quote, and two in front of a
// plain letter stay two. Inside quotes a doubled quote stands for one. An empty pair of quotes
// still makes a word, and a program name whose quote never closes takes the rest of the line.
TEST(WindowsWords, SplitAsCommandLineToArgvWSplits) {
  const struct {
    // The literal with \x01 is written in two pieces because a hex escape takes in every hex digit
    // that follows it: joined up, \x01b would be the single byte 0x1B.
    std::string line;
    std::vector<std::string> words;
  } cases[] = {
      {"userimp.exe", {}},
      {"userimp.exe   ", {}},
      {"\"userexp", {}},
      {"C:\\KIT\\USERIMP.EXE\tone  two", {"one", "two"}},
      // The program's name ends at its closing quote, backslashes and all.
      {"\"C:\\Program Files\\kit\\userexp.exe\" out.txt", {"out.txt"}},
      {"userexp \"My Users.txt\"", {"My Users.txt"}},
      {"userexp \"C:\\Users\\John Smith\\BBS\\USERS.TXT\"",
       {"C:\\Users\\John Smith\\BBS\\USERS.TXT"}},
      {"userexp C:\\BBS\\ x", {"C:\\BBS\\", "x"}},
      {"userexp \"C:\\BBS\\\\\" x", {"C:\\BBS\\", "x"}},
      {"userexp a\\\"b", {"a\"b"}},
      {"userexp a\\\\\\\"b", {"a\\\"b"}},
      {"userexp a\\\\b", {"a\\\\b"}},
      {"userexp a\"b c\"d", {"ab cd"}},
      {"userexp \"\" x", {"", "x"}},
      {"userexp \"a\"\"b\"", {"a\"b"}},
      {"userexp \"\"\"a\"\"\"", {"\"a\""}},
      {"userexp /V", {"/V"}},
      // Only blanks and tabs split.
      {"userexp a\x01"
       "b",
       {"a\x01"
        "b"}},
      {"userexp \xe9t\xe9.txt", {"\xe9t\xe9.txt"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitCommandLine(std::string_view(c.line)), c.words) << c.line;
  }
  // The Windows platform splits the wide line.
  EXPECT_EQ(SplitCommandLine(std::wstring_view(L"userexp \"My Users.txt\" b")),
            (std::vector<std::wstring>{L"My Users.txt", L"b"}));
}

// One typed command and the decision it must lead to. The words start after the program's name, as
// SplitCommandLine returns them.
struct DecisionCase {
  const char* program;
  bool windows;
  std::vector<std::string> words;
  CommandAction action;
  std::vector<std::string> files;
  bool quiet;
  // Compared in every row, so a row that expects any other action must leave this empty.
  std::string problem;  // kBadUsage only
};

// The option set each program is tested with, written out here and not read from the programs.
// Members that are not named stay at their defaults, and the tests count on those being off:
// "/check" is unknown to userexp because check is not set for it. Any name but the two tested for
// falls through to the viewer's set, so a misspelt program name in a row would quietly be tested
// as userview.
AcceptedOptions AcceptedBy(std::string_view program) {
  // The string_view parameter makes this compare characters; two const char pointers would compare
  // addresses.
  if (program == "userexp") return {.access = true, .quiet = true};
  if (program == "userimp") {
    return {.check = true,
            .show_passwords = true,
            .restore = true,
            .quiet = true,
            .yes = true};
  }
  // Without quiet here, "-q" must come back as an unknown option for the viewer.
  return {.show_passwords = true, .csv = true};
}

// Slash words match whatever their case ("/Check", "/SHOW-PASSWORDS"), but not every short option
// has a slash form: at a Windows prompt "-q" and "/quiet" work while "/q" is refused. An unknown
// option is quoted as it was typed, whereas a rule about a known one names the long dashed form,
// so "/show-passwords" is answered with "--show-passwords".
TEST(CommandLine, WordsDecideAsEachSystemReadsThem) {
  using enum CommandAction;
  // In the row "-C -q OUT" the expected quiet is false, which shows that "-q" was used up as the
  // directory and not read as an option. "OUT" is then the only file.
  const DecisionCase cases[] = {
      {"userexp", false, {"My Users.txt"}, kRun, {"My Users.txt"}, false, ""},
      {"userexp", false, {"a", "b"}, kRun, {"a", "b"}, false, ""},
      {"userexp", false, {"-q", "OUT"}, kRun, {"OUT"}, true, ""},
      {"userimp", false, {"--quiet"}, kRun, {}, true, ""},
      {"userimp", false, {"-q", "--check"}, kCheck, {}, true, ""},
      {"userview",
       false,
       {"-q", "X"},
       kBadUsage,
       {},
       false,
       "unknown option \"-q\""},
      // A slash starts a path on POSIX; "/?" is help everywhere.
      {"userexp", false, {"/V"}, kRun, {"/V"}, false, ""},
      {"userimp", false, {"/check"}, kRun, {"/check"}, false, ""},
      {"userexp", false, {"/?"}, kHelp, {}, false, ""},
      // At a Windows prompt every slash word is an option.
      {"userexp", true, {"/?"}, kHelp, {}, false, ""},
      {"userimp", true, {"/h"}, kHelp, {}, false, ""},
      {"userview", true, {"/H"}, kHelp, {}, false, ""},
      {"userexp", true, {"/version"}, kVersion, {}, false, ""},
      {"userimp", true, {"/check", "U.TXT"}, kCheck, {"U.TXT"}, false, ""},
      {"userimp", true, {"/Check", "/SHOW-PASSWORDS"}, kCheck, {}, false, ""},
      {"userexp", true, {"/quiet"}, kRun, {}, true, ""},
      {"userview", true, {"/csv", "U.TXT"}, kRun, {"U.TXT"}, false, ""},
      {"userexp", true, {"-q", "OUT"}, kRun, {"OUT"}, true, ""},
      {"userexp", true, {"/V"}, kBadUsage, {}, false, "unknown option \"/V\""},
      {"userexp", true, {"/q"}, kBadUsage, {}, false, "unknown option \"/q\""},
      {"userexp",
       true,
       {"/check"},
       kBadUsage,
       {},
       false,
       "unknown option \"/check\""},
      {"userimp", true, {"/"}, kBadUsage, {}, false, "unknown option \"/\""},
      {"userimp",
       true,
       {"/show-passwords"},
       kBadUsage,
       {},
       false,
       "option \"--show-passwords\" goes only with --check"},
      {"userview", true, {"a b", "c"}, kRun, {"a b", "c"}, false, ""},
      // "--" ends the options on either system.
      {"userexp", false, {"--", "-q"}, kRun, {"-q"}, false, ""},
      {"userimp", false, {"-q", "--", "--check"}, kRun, {"--check"}, true, ""},
      {"userimp", true, {"--", "/check"}, kRun, {"/check"}, false, ""},
      // -C takes the next word as a directory; /C at a Windows prompt.
      {"userexp", false, {"-C", "-q", "OUT"}, kRun, {"OUT"}, false, ""},
      {"userview", true, {"/c", "C:\\BBS", "U"}, kRun, {"U"}, false, ""},
      {"userimp",
       false,
       {"-C"},
       kBadUsage,
       {},
       false,
       "option \"-C\" takes a directory"},
      {"userexp", false, {"/C", "X"}, kRun, {"/C", "X"}, false, ""},
      // An empty table name would quietly mean the default classes.
      {"userexp",
       false,
       {"--access", ""},
       kBadUsage,
       {},
       false,
       "option \"--access\" takes one file name, once"},
  };
  for (const DecisionCase& c : cases) {
    // Brackets around each word keep "a b" apart from two words, and make an empty word visible in
    // a failure.
    std::ostringstream trace;
    trace << c.program << (c.windows ? " (Windows)" : " (POSIX)");
    for (const std::string& word : c.words) trace << " [" << word << "]";
    SCOPED_TRACE(trace.str());
    const CommandDecision decision = DecideCommandLine(
        c.words, AcceptedBy(c.program), c.windows ? kWindows : kPosix);
    EXPECT_EQ(decision.action, c.action);
    EXPECT_EQ(decision.problem, c.problem);
    // A refused command line promises nothing about files or quiet, so those are compared only
    // when the program would go on.
    if (c.action != kBadUsage) {
      EXPECT_EQ(decision.files, c.files);
      EXPECT_EQ(decision.quiet, c.quiet);
    }
  }
}

// The answer to the import's question, given beforehand: /Y at a Windows
// prompt as xcopy takes it, and nowhere that asks nothing.
TEST(CommandLine, YesGoesWithAnImportOnly) {
  // A table of its own, because DecisionCase has no place for the yes answer. Each row needs at
  // least one word, since the loop reads words[0]. With "--restore -y" the complaint is about
  // --restore going alone, so that rule comes before the one about --yes.
  const struct {
    const char* program;
    bool windows;
    std::vector<std::string> words;
    CommandAction action;
    std::string problem;
  } cases[] = {
      {"userimp", false, {"-y", "U.TXT"}, CommandAction::kRun, ""},
      {"userimp", false, {"--yes"}, CommandAction::kRun, ""},
      {"userimp", true, {"/Y"}, CommandAction::kRun, ""},
      {"userimp", true, {"/yes"}, CommandAction::kRun, ""},
      {"userimp", false, {"/Y"}, CommandAction::kRun, ""},
      {"userimp", false, {"--check", "-y"}, CommandAction::kBadUsage,
       "option \"--yes\" goes only with an import"},
      {"userimp", false, {"--restore", "-y"}, CommandAction::kBadUsage,
       "option \"--restore\" goes alone"},
      {"userexp", false, {"-y"}, CommandAction::kBadUsage,
       "unknown option \"-y\""},
      {"userexp", true, {"/Y"}, CommandAction::kBadUsage,
       "unknown option \"/Y\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.words[0]);
    const CommandDecision decision = DecideCommandLine(
        c.words, AcceptedBy(c.program), c.windows ? kWindows : kPosix);
    EXPECT_EQ(decision.action, c.action);
    EXPECT_EQ(decision.problem, c.problem);
    // On POSIX "/Y" is a file name, so that row runs like the others but must leave yes unset. Of
    // the five rows that run, four expect the answer yes.
    const bool slash_is_a_file = !c.windows && c.words[0] == "/Y";
    // Checked for refused lines too, unlike files and quiet in the test above: "--check -y" must
    // not leave yes set although the option was seen.
    EXPECT_EQ(decision.yes,
              c.action != CommandAction::kBadUsage && !slash_is_a_file);
  }
}

TEST(CommandLine, HelpPointsToWhatTheSystemHas) {
  for (UsageText usage : {ExporterUsage, ImporterUsage, ViewerUsage}) {
    const std::string posix = usage(kPosix);
    const std::string windows = usage(kWindows);
    EXPECT_NE(posix.find("More in the manual: man user"), std::string::npos);
    // The blank after "man" matters: without it, words such as "manual" or "command" in the
    // Windows help would fail the test.
    EXPECT_EQ(windows.find("man "), std::string::npos) << windows;
    EXPECT_NE(windows.find("README.txt"), std::string::npos) << windows;
    EXPECT_NE(windows.find("/version"), std::string::npos) << windows;
  }
  // The Windows build reads no NG database, and its help offers none.
  EXPECT_NE(ExporterUsage(kPosix, true).find("--db"), std::string::npos);
  // The flag and the conventions both change between these two calls, so this holds what each
  // pairing prints, not which argument takes the line out.
  EXPECT_EQ(ExporterUsage(kWindows, false).find("--db"), std::string::npos)
      << ExporterUsage(kWindows, false);
  const CommandDecision bad =
      DecideCommandLine({"/x"}, AcceptedBy("userexp"), kWindows);
  // The text ends in a bare LF even under kWindows; turning line ends into CR LF is left to
  // WithLineEnds.
  EXPECT_EQ(BadUsageText("userexp", bad, kWindows),
            "userexp: unknown option \"/x\"; see \"userexp /?\"\n");
}

// Each input line is wrapped by itself, and a line feed already there stays, so "next" is not
// indented. The blanks at a break are dropped, however many there are: "ab   cd" at width 3 gives
// "ab" and "cd".
TEST(Messages, LongLinesWrapAtBlanks) {
  const struct {
    std::string text;
    // Added to the line's own leading blanks: 2 blanks and an indent of 4 start the continuation
    // at 6.
    std::size_t indent;
    // The longest line allowed, itself included: 6 blanks and "that is" make exactly 13 and stay
    // together at width 13.
    std::size_t width;
    std::string wrapped;
  } cases[] = {
      {"short line\nnext", 2, 10, "short line\nnext"},
      {"one two three four", 2, 9, "one two\n  three\n  four"},
      {"  a finding that is long", 4, 13,
       "  a finding\n      that is\n      long"},
      // A word longer than the line stays whole.
      {"see C:\\A\\VERY\\LONG\\NAME.TXT now", 0, 10,
       "see\nC:\\A\\VERY\\LONG\\NAME.TXT\nnow"},
      {"ab   cd", 0, 3, "ab\ncd"},
      {"", 2, 10, ""},
      {"text\n", 2, 10, "text\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WrapLines(c.text, c.indent, c.width), c.wrapped) << c.text;
  }
}

TEST(Messages, LineEndsFollowTheSystem) {
  EXPECT_EQ(WithLineEnds("a\nb\n\n", "\r\n"), "a\r\nb\r\n\r\n");
  EXPECT_EQ(WithLineEnds("a\nb\n", "\n"), "a\nb\n");
}

// The lines a program prints from its own texts: none may reach the 80th
// column, where a Windows console wraps onto an empty line.
std::vector<std::string> TooWide(const std::string& text) {
  std::vector<std::string> wide;
  std::istringstream lines(text);
  // getline takes off only the LF, so a CR left in the text would count towards the width.
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > kMessageWidth) wide.push_back(line);
  }
  return wide;
}

// Measures the texts as the functions return them, for both systems.
TEST(MessageWidths, HelpAndCommandLineMessagesFit) {
  std::vector<std::string> texts;
  for (const platform::Conventions& conventions : {kPosix, kWindows}) {
    for (UsageText usage : {ExporterUsage, ImporterUsage, ViewerUsage}) {
      texts.push_back(usage(conventions));
    }
    for (const char* program : {"userexp", "userimp", "userview"}) {
      texts.push_back(VersionText(program));
      // The long option forces a wrap: in userexp's message the words up to its closing quote
      // already take 9 + 15 + 1 + 56 + 1 = 82 columns.
      for (const std::vector<std::string>& words :
           std::vector<std::vector<std::string>>{
               {"--show-passwords"},
               {"--an-option-long-enough-to-need-a-second-line-of-its-own"}}) {
        const CommandDecision decision =
            DecideCommandLine(words, AcceptedBy(program), conventions);
        // Where a program accepts the words there is no message to measure.
        if (decision.action != CommandAction::kBadUsage) continue;
        texts.push_back(BadUsageText(program, decision, conventions));
      }
    }
  }
  for (const std::string& text : texts) {
    // Comparing with an empty list, not a count, makes a failure print the offending lines
    // themselves.
    EXPECT_EQ(TooWide(text), std::vector<std::string>{}) << text;
  }
}

}  // namespace
}  // namespace userkit
