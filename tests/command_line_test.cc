// The command line of the three programs, as a sysop types it at either
// system's prompt. First what needs no process, and so runs on Windows too:
// the words a Windows command line splits into, which of them are options
// under each system's convention, every option each program's help offers
// taken in each spelling (and every other refused), and the help and the
// messages shaped for the screen. Then the real programs given their words:
// a name with a blank is one name, two names are too many, a long name is
// used whole, help, version and a wrong option touch nothing, a file whose
// name starts with '-' stays reachable, -q leaves only what must be seen,
// every option of a program's help is one the program takes, the Windows
// README names every switch, and no message reaches the 80th column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_words.h"
#include "shared/command_line.h"
#include "shared/messages.h"

#ifndef _WIN32
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "formats/maximus_record.h"
#include "ngdb/user_database.h"
#include "tests/fixtures/directory_snapshot.h"
#include "tests/fixtures/export_files.h"
#include "tests/fixtures/export_screen.h"
#include "tests/fixtures/import_files.h"
#include "tests/fixtures/import_screen.h"
#include "tests/fixtures/maximus_builder.h"
#include "tests/fixtures/userlog_builder.h"
#include "tests/harness/run.h"
#include "userkit_version.h"
#endif

namespace userkit {
namespace {

using platform::windows::SplitCommandLine;

const platform::Conventions kPosix{};
const platform::Conventions kWindows{
    .slash_switches = true, .line_end = "\r\n"};

// ---------------------------------------------------------------- options

// The options any program may take, each with the switch of the shared
// option table that turns it on and what a decision shows of it. A program's
// options are taken from its help, so this test knows no program's list of
// its own and cannot drift from one.
struct OptionWord {
  std::string_view name;  // the long spelling, without its "--"
  char letter;            // the short spelling "-x"; 0: none
  bool AcceptedOptions::*switch_on;
  bool takes_file;  // the next word is the option's file
  bool (*taken)(const CommandDecision&);
};

constexpr std::string_view kOptionFile = "FILE.TXT";

const OptionWord kOptionWords[] = {
    {"check", 0, &AcceptedOptions::check, false,
     [](const CommandDecision& d) {
       return d.action == CommandAction::kCheck;
     }},
    {"show-passwords", 0, &AcceptedOptions::show_passwords, false,
     [](const CommandDecision& d) { return d.show_passwords; }},
    {"verbose", 0, &AcceptedOptions::check, false,
     [](const CommandDecision& d) { return d.verbose; }},
    {"csv", 0, &AcceptedOptions::csv, false,
     [](const CommandDecision& d) { return d.csv; }},
    {"db", 0, &AcceptedOptions::database, true,
     [](const CommandDecision& d) { return d.database == kOptionFile; }},
    {"access", 0, &AcceptedOptions::access, true,
     [](const CommandDecision& d) { return d.access == kOptionFile; }},
    {"raw", 0, &AcceptedOptions::raw, false,
     [](const CommandDecision& d) { return d.raw; }},
    {"csv-raw", 0, &AcceptedOptions::csv_raw, false,
     [](const CommandDecision& d) { return d.csv_raw; }},
    {"wide", 0, &AcceptedOptions::wide, false,
     [](const CommandDecision& d) { return d.wide; }},
    {"compare", 0, &AcceptedOptions::compare, false,
     [](const CommandDecision& d) { return d.compare; }},
    {"new-passwords", 0, &AcceptedOptions::new_passwords, false,
     [](const CommandDecision& d) { return d.new_passwords; }},
    {"restore", 0, &AcceptedOptions::restore, false,
     [](const CommandDecision& d) {
       return d.action == CommandAction::kRestore;
     }},
    {"quiet", 'q', &AcceptedOptions::quiet, false,
     [](const CommandDecision& d) { return d.quiet; }},
    {"yes", 'y', &AcceptedOptions::yes, false,
     [](const CommandDecision& d) { return d.yes; }},
};

// A program's help as its --help prints it on a POSIX system; the exporter's
// as a build that reads NG databases prints it, which offers every option.
std::string HelpOf(std::string_view program) {
  if (program == "userexp") return ExporterUsage(kPosix, true);
  if (program == "userimp") return ImporterUsage(kPosix);
  return ViewerUsage(kPosix);
}

// The options a help names, in the order of kOptionWords. A long option or
// a letter the help names and this test does not know fails the test, so a
// new option cannot go untested.
std::vector<const OptionWord*> OptionsIn(const std::string& help) {
  std::vector<std::string> names;
  const std::regex long_option("--([a-z][a-z-]*)");
  for (auto at = std::sregex_iterator(help.begin(), help.end(), long_option);
       at != std::sregex_iterator(); ++at) {
    const std::string name = (*at)[1];
    if (name != "help" && name != "version") names.push_back(name);
  }
  const std::regex short_option("(^|[ \\[|])-([A-Za-z])(?=[ ,\\]|\\n])");
  std::vector<char> letters;
  for (auto at = std::sregex_iterator(help.begin(), help.end(), short_option);
       at != std::sregex_iterator(); ++at) {
    const char letter = (*at)[2].str()[0];
    if (letter != 'h' && letter != 'V' && letter != 'C') {
      letters.push_back(letter);
    }
  }
  std::vector<const OptionWord*> offered;
  for (const OptionWord& option : kOptionWords) {
    const bool named = std::find(names.begin(), names.end(), option.name) !=
                       names.end();
    if (named) offered.push_back(&option);
    std::erase(names, std::string(option.name));
    if (option.letter != 0) std::erase(letters, option.letter);
  }
  for (const std::string& name : names) {
    ADD_FAILURE() << "the help names --" << name << ", an option unknown here";
  }
  for (const char letter : letters) {
    ADD_FAILURE() << "the help names -" << letter << ", an option unknown here";
  }
  return offered;
}

bool Offers(const std::vector<const OptionWord*>& offered,
            const OptionWord& option) {
  return std::find(offered.begin(), offered.end(), &option) != offered.end();
}

// The switches of the shared option table that a program's help offers:
// the options the program passes to the decision.
AcceptedOptions AcceptedBy(std::string_view program) {
  AcceptedOptions accepted;
  for (const OptionWord* option : OptionsIn(HelpOf(program))) {
    accepted.*(option->switch_on) = true;
  }
  return accepted;
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  return upper;
}

// The words that put an option to use: the option as spelled, its file, and
// --check before it where the program has a --check that the option goes
// with.
std::vector<std::string> WordsFor(const OptionWord& option,
                                  const std::string& spelled,
                                  const AcceptedOptions& accepted,
                                  bool windows) {
  std::vector<std::string> words;
  const bool with_check =
      accepted.check &&
      (option.name == "show-passwords" || option.name == "verbose");
  if (with_check) words.push_back(windows ? "/check" : "--check");
  words.push_back(spelled);
  if (option.takes_file) words.emplace_back(kOptionFile);
  return words;
}

// Every option of every help, in every spelling each system takes: the long
// one, its short letter, and at a Windows prompt the slash in two letter
// cases (and /Y, as xcopy has it). An option that a program's help does not
// offer is refused by that program under its own name, in every spelling.
TEST(CommandLine, EveryOptionOfEachHelpIsTakenInEachSpelling) {
  for (const char* program : {"userexp", "userimp", "userview"}) {
    const std::vector<const OptionWord*> offered = OptionsIn(HelpOf(program));
    EXPECT_FALSE(offered.empty()) << program;
    const AcceptedOptions accepted = AcceptedBy(program);
    for (const OptionWord& option : kOptionWords) {
      std::vector<std::pair<bool, std::string>> spellings = {
          {false, "--" + std::string(option.name)},
          {true, "--" + std::string(option.name)},
          {true, "/" + std::string(option.name)},
          {true, "/" + Upper(option.name)},
      };
      if (option.letter != 0) {
        spellings.push_back({false, std::string("-") + option.letter});
        spellings.push_back({true, std::string("-") + option.letter});
      }
      if (option.letter == 'y') {
        spellings.push_back({true, "/y"});
        spellings.push_back({true, "/Y"});
      }
      for (const auto& [windows, spelled] : spellings) {
        const std::vector<std::string> words =
            WordsFor(option, spelled, accepted, windows);
        std::ostringstream trace;
        trace << program << (windows ? " (Windows)" : " (POSIX)");
        for (const std::string& word : words) trace << " [" << word << "]";
        SCOPED_TRACE(trace.str());
        const CommandDecision decision =
            DecideCommandLine(words, accepted, windows ? kWindows : kPosix);
        if (Offers(offered, option)) {
          EXPECT_NE(decision.action, CommandAction::kBadUsage)
              << decision.problem;
          EXPECT_TRUE(option.taken(decision));
          EXPECT_EQ(decision.files, std::vector<std::string>{});
        } else {
          EXPECT_EQ(decision.action, CommandAction::kBadUsage);
          EXPECT_EQ(decision.problem, "unknown option \"" + spelled + "\"");
        }
      }
    }
  }
}

// ---------------------------------------------------------------- words

TEST(WindowsWords, SplitAsCommandLineToArgvWSplits) {
  const struct {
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

struct DecisionCase {
  const char* program;
  bool windows;
  std::vector<std::string> words;
  CommandAction action;
  std::vector<std::string> files;
  bool quiet;
  std::string problem;  // kBadUsage only
};

TEST(CommandLine, WordsDecideAsEachSystemReadsThem) {
  using enum CommandAction;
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
    std::ostringstream trace;
    trace << c.program << (c.windows ? " (Windows)" : " (POSIX)");
    for (const std::string& word : c.words) trace << " [" << word << "]";
    SCOPED_TRACE(trace.str());
    const CommandDecision decision = DecideCommandLine(
        c.words, AcceptedBy(c.program), c.windows ? kWindows : kPosix);
    EXPECT_EQ(decision.action, c.action);
    EXPECT_EQ(decision.problem, c.problem);
    if (c.action != kBadUsage) {
      EXPECT_EQ(decision.files, c.files);
      EXPECT_EQ(decision.quiet, c.quiet);
    }
  }
}

// The answer to the import's question, given beforehand: /Y at a Windows
// prompt as xcopy takes it, and nowhere that asks nothing.
TEST(CommandLine, YesGoesWithAnImportOnly) {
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
    const bool slash_is_a_file = !c.windows && c.words[0] == "/Y";
    EXPECT_EQ(decision.yes,
              c.action != CommandAction::kBadUsage && !slash_is_a_file);
  }
}

TEST(CommandLine, HelpPointsToWhatTheSystemHas) {
  for (UsageText usage : {ExporterUsage, ImporterUsage, ViewerUsage}) {
    const std::string posix = usage(kPosix);
    const std::string windows = usage(kWindows);
    EXPECT_NE(posix.find("More in the manual: man user"), std::string::npos);
    EXPECT_EQ(windows.find("man "), std::string::npos) << windows;
    EXPECT_NE(windows.find("README.txt"), std::string::npos) << windows;
    EXPECT_NE(windows.find("/version"), std::string::npos) << windows;
  }
  // The Windows build reads no NG database, and its help offers none.
  EXPECT_NE(ExporterUsage(kPosix, true).find("--db"), std::string::npos);
  EXPECT_EQ(ExporterUsage(kWindows, false).find("--db"), std::string::npos)
      << ExporterUsage(kWindows, false);
  const CommandDecision bad =
      DecideCommandLine({"/x"}, AcceptedBy("userexp"), kWindows);
  EXPECT_EQ(BadUsageText("userexp", bad, kWindows),
            "userexp: unknown option \"/x\"; see \"userexp /?\"\n");
}

// ---------------------------------------------------------------- messages

TEST(Messages, LongLinesWrapAtBlanks) {
  const struct {
    std::string text;
    std::size_t indent;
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
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > kMessageWidth) wide.push_back(line);
  }
  return wide;
}

TEST(MessageWidths, HelpAndCommandLineMessagesFit) {
  std::vector<std::string> texts;
  for (const platform::Conventions& conventions : {kPosix, kWindows}) {
    for (UsageText usage : {ExporterUsage, ImporterUsage, ViewerUsage}) {
      texts.push_back(usage(conventions));
    }
    for (const char* program : {"userexp", "userimp", "userview"}) {
      texts.push_back(VersionText(program));
      for (const std::vector<std::string>& words :
           std::vector<std::vector<std::string>>{
               {"--show-passwords"},
               {"--an-option-long-enough-to-need-a-second-line-of-its-own"}}) {
        const CommandDecision decision =
            DecideCommandLine(words, AcceptedBy(program), conventions);
        if (decision.action != CommandAction::kBadUsage) continue;
        texts.push_back(BadUsageText(program, decision, conventions));
      }
    }
  }
  for (const std::string& text : texts) {
    EXPECT_EQ(TooWide(text), std::vector<std::string>{}) << text;
  }
}

#ifndef _WIN32
// ---------------------------------------------------------------- programs
// The real programs run through the pseudo-terminal harness, which only
// POSIX systems have.

using harness::RunOptions;
using harness::RunResult;
using harness::TempDir;
using testing::JohnDoe;
using testing::kJohnDoeLine;
using testing::MaximusVersion;
using testing::TakeSnapshot;
using testing::Unchanged;
using testing::UserFile;
using testing::export_files::kVersionLine;
using testing::export_screen::FinishedScreen;
using testing::export_screen::StoppedBeforeLoopScreen;
using testing::import_files::kOldIndex;
using testing::import_files::NameIn;
using testing::import_files::NumberedUsers;
using testing::import_files::OldPointerFile;
using testing::import_screen::NormalScreen;
using testing::runs::ScreenShows;
using userlog_fixture::TransferRow;

// The paths are kept apart from the short names in the cases below; Program() maps one to the
// other.
const std::string kUserexp = USEREXP_PATH;
const std::string kUserimp = USERIMP_PATH;
const std::string kUserview = USERVIEW_PATH;

const std::string kTransferFile = userlog_fixture::TransferFile(
    {userlog_fixture::TransferRow::Typical("JOHN DOE")});

// A Maximus directory and a TBBS directory in one, with the transfer file
// also under a name that holds a blank: a run that went ahead would change
// something here.
void PutBothSystems(const TempDir& dir) {
  auto john = JohnDoe();
  john.SetByte(testing::mx::kLengthCode, testing::mx::kLengthCodeMaximus2);
  dir.WriteFile("USER.BBS", john.str());
  dir.WriteFile("USERLOG.BBS", userlog_fixture::OldUserLog(
                                   userlog_fixture::PatternedHeader(), 1));
  dir.WriteFile("input.txt", kTransferFile);
  dir.WriteFile("My Users.txt", kTransferFile);
}

struct ArgumentCase {
  const char* name;
  std::string program;
  // The words; "{dir}" stands for the run's directory.
  std::vector<std::string> args;
  bool terminal;
  int exit_code;
  // Every line of the screen; nullptr: not looked at.
  const std::vector<std::string>* screen;
  // What the run must have left, checked after the screen; a case that ends
  // in a command-line error must have touched nothing.
  std::function<void(const TempDir&, const RunResult&)> check;
};

void Exported(const TempDir& dir, const std::string& name) {
  EXPECT_EQ(dir.ReadFile(name), "1.0\r\n" + std::string(kJohnDoeLine));
}

void Imported(const TempDir& dir) {
  EXPECT_TRUE(dir.Exists("ULOGBBS.BAK"));
  EXPECT_EQ(dir.ReadFile("USERLOG.BBS").size(), 2 * 512u);
}

TEST(Arguments, EachWordIsOneNameAndQuietShowsOnlyWhatMustBeSeen) {
  const std::vector<std::string> empty;
  const std::vector<std::string> exporter_too_many = {
      "Maximus USER.BBS Exporter, Version 1.0, 05/04/94",
      "",
      "Output file is: a.txt  (using output format 1.0)",
      "",
      "",
      "",
      "",
      "<< ERROR >> Too many parameters on command line"};
  const std::vector<std::string> importer_too_many = {
      "TBBS USERLOG.BBS Importer, Version 1.0, 13/04/94", "", "", "",
      "<< ERROR >> Too many parameters"};
  const std::vector<std::string> viewer_too_many = {
      "userview: more than one file; see \"userview --help\""};
  const std::vector<std::string> quiet_not_found = {
      "<< ERROR >> Input file \"missing.txt\" not found"};
  const std::vector<std::string> viewer_no_quiet = {
      "userview: unknown option \"-q\"; see \"userview --help\""};

  const ArgumentCase cases[] = {
      {"userexp, a name with a blank", kUserexp, {"My Out.txt"}, false, 0,
       nullptr,
       [](const TempDir& dir, const RunResult& result) {
         Exported(dir, "My Out.txt");
         EXPECT_NE(result.screen_raw.find("Output file is: My Out.txt  "),
                   std::string::npos);
       }},
      {"userimp, a name with a blank", kUserimp, {"My Users.txt"}, false, 0,
       nullptr,
       [](const TempDir& dir, const RunResult& result) {
         Imported(dir);
         EXPECT_NE(result.screen_raw.find("Input file is: My Users.txt\n"),
                   std::string::npos);
       }},
      {"userview, a name with a blank", kUserview, {"My Users.txt"}, false, 0,
       &empty,
       [](const TempDir&, const RunResult& result) {
         EXPECT_NE(result.stdout_bytes.find("JOHN DOE"), std::string::npos);
       }},
      {"userexp, two names", kUserexp, {"a.txt", "b.txt"}, false, 1,
       &exporter_too_many, nullptr},
      {"userimp, two names", kUserimp, {"a.txt", "b.txt"}, false, 1,
       &importer_too_many, nullptr},
      {"userview, two names", kUserview, {"a.txt", "b.txt"}, false, 1,
       &viewer_too_many, nullptr},
      {"userexp, a path that starts with a slash", kUserexp, {"{dir}/V"},
       false, 0, nullptr,
       [](const TempDir& dir, const RunResult&) { Exported(dir, "V"); }},
      {"userexp -q", kUserexp, {"-q", "OUT.TXT"}, false, 0, &empty,
       [](const TempDir& dir, const RunResult&) { Exported(dir, "OUT.TXT"); }},
      {"userexp --quiet at a terminal", kUserexp, {"--quiet", "OUT.TXT"}, true,
       0, &empty,
       [](const TempDir& dir, const RunResult& result) {
         Exported(dir, "OUT.TXT");
         EXPECT_EQ(result.screen_raw, "");
         EXPECT_TRUE(result.terminal_restored) << result.Summary();
       }},
      {"userimp --quiet", kUserimp, {"--quiet"}, false, 0, &empty,
       [](const TempDir& dir, const RunResult&) { Imported(dir); }},
      {"userimp -q, an error", kUserimp, {"-q", "missing.txt"}, false, 2,
       &quiet_not_found,
       [](const TempDir& dir, const RunResult&) {
         EXPECT_FALSE(dir.Exists("ULOGBBS.BAK"));
       }},
      {"userview -q", kUserview, {"-q", "USER.BBS"}, false, 1,
       &viewer_no_quiet, nullptr},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PutBothSystems(dir);
    const auto before = TakeSnapshot(dir);
    RunOptions options;
    for (std::string arg : c.args) {
      if (arg.starts_with("{dir}")) arg.replace(0, 5, dir.path());
      options.args.push_back(arg);
    }
    options.terminal = c.terminal;
    const RunResult result = harness::Run(c.program, dir, options);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    if (c.screen != nullptr) {
      EXPECT_EQ(result.screen, *c.screen) << result.Summary();
    }
    if (c.check) {
      c.check(dir, result);
    } else {
      EXPECT_TRUE(Unchanged(before, dir));
    }
  }
}

// The one line that asks the sysop to act stays in a quiet run.
TEST(Arguments, QuietExportStillTellsOfNewPasswords) {
  auto digest = JohnDoe(MaximusVersion::k3);
  digest.SetDigestPassword();
  TempDir dir;
  dir.WriteFile("USER.BBS", UserFile({digest}));
  RunOptions options;
  options.args = {"-q", "OUT.TXT"};
  const RunResult result = harness::Run(kUserexp, dir, options);
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(result.screen,
            (std::vector<std::string>{
                "<<1 new password (MD5 digest or only commas): see the "
                "transfer file>>",
                "<<userview --new-passwords USER.BBS OUT.TXT lists them>>"}))
      << result.Summary();
}

TEST(Arguments, ExportRefusesMoreThanOneParameterAfterTheBanner) {
  // Each argument is one parameter, blanks and all.
  const std::vector<std::vector<std::string>> command_lines = {
      {"a.txt", "b.txt"}, {"a.txt", "b.txt", "c.txt"}};
  for (const std::vector<std::string>& args : command_lines) {
    SCOPED_TRACE(harness::Printable(args[0]));
    TempDir dir;
    const std::string user_file = UserFile({JohnDoe()});
    dir.WriteFile("USER.BBS", user_file);
    RunOptions options;
    options.args = args;
    const RunResult result = harness::Run(kUserexp, dir, options);

    EXPECT_EQ(result.exit_code, 1) << result.Summary();
    EXPECT_EQ(result.screen,
              StoppedBeforeLoopScreen(
                  "a.txt", "<< ERROR >> Too many parameters on command line"))
        << result.Summary();
    EXPECT_EQ(dir.List(), std::vector<std::string>{"USER.BBS"});
    EXPECT_EQ(dir.ReadFile("USER.BBS"), user_file);
  }
}

// The name is used whole: a cut name could overwrite an unrelated file or
// land in the wrong directory.
TEST(Arguments, ExportUsesALongOutputNameWhole) {
  TempDir dir;
  dir.MakeDirectory("a-directory-with-a-long-name");
  dir.WriteFile("USER.BBS", UserFile({JohnDoe()}));
  dir.WriteFile("userlist-2024-01.txt", "unrelated\r\n");
  const std::string expected =
      std::string(kVersionLine) + std::string(kJohnDoeLine);
  for (const std::string& parameter : std::vector<std::string>{
           "userlist-2024-01.txt.new",
           "a-directory-with-a-long-name/" + std::string(230, 'u') + ".txt"}) {
    SCOPED_TRACE(parameter);
    RunOptions options;
    options.args = {parameter};
    const RunResult result = harness::Run(kUserexp, dir, options);
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    EXPECT_EQ(result.screen, FinishedScreen(parameter, 1)) << result.Summary();
    EXPECT_EQ(dir.ReadFile(parameter), expected);
  }
  EXPECT_EQ(dir.ReadFile("userlist-2024-01.txt"), "unrelated\r\n");
  EXPECT_EQ(dir.List(),
            (std::vector<std::string>{
                "USER.BBS", "a-directory-with-a-long-name",
                "userlist-2024-01.txt", "userlist-2024-01.txt.new"}));
}

// Each argument is one parameter, as given: blanks and tabs are part of the
// name, and only a second argument is too many.
TEST(Arguments, ImportTakesEachArgumentAsOneParameterAsGiven) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string input_line;  // or the error line
  } cases[] = {
      {{}, 0, "Input file is: input.txt"},
      {{"users.txt"}, 0, "Input file is: users.txt"},
      {{"users.txt input.txt"},
       2,
       "<< ERROR >> Input file \"users.txt input.txt\" not found"},
      {{""}, 2, "<< ERROR >> Input file \"\" not found"},
      {{"users.txt", "input.txt"}, 1, "<< ERROR >> Too many parameters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no argument" : c.args[0]);
    TempDir dir;
    dir.WriteFile("USERLOG.BBS", userlog_fixture::OldUserLog(
                                     userlog_fixture::PatternedHeader(), 1));
    dir.WriteFile("input.txt", userlog_fixture::TransferFile(NumberedUsers(1)));
    dir.WriteFile("users.txt", userlog_fixture::TransferFile(NumberedUsers(2)));
    RunOptions options;
    options.args = c.args;
    const RunResult result = harness::Run(kUserimp, dir, options);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    EXPECT_TRUE(ScreenShows(result, c.input_line)) << result.Summary();
  }
}

// The name is used whole: a cut name would import another file.
TEST(Arguments, ImportUsesALongParameterWhole) {
  const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  const std::string edited = forty + ".edited";
  ASSERT_EQ(forty.size(), 40u);
  TempDir dir;
  dir.WriteFile("USERLOG.BBS", userlog_fixture::OldUserLog(
                                   userlog_fixture::PatternedHeader(), 2));
  dir.WriteFile("USERLOG.PTR", OldPointerFile());
  dir.WriteFile("USERLOG.INX", kOldIndex);
  dir.WriteFile(
      forty, userlog_fixture::TransferFile({TransferRow::Typical("UNEDITED")}));
  dir.WriteFile(edited, userlog_fixture::TransferFile(NumberedUsers(2)));

  RunOptions options;
  options.args = {edited};
  const RunResult result = harness::Run(kUserimp, dir, options);
  ASSERT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(result.screen, NormalScreen(edited, 2));
  const std::string log = dir.ReadFile("USERLOG.BBS");
  ASSERT_EQ(log.size(), 3 * userlog_fixture::kRecordBytes);
  EXPECT_NE(NameIn(userlog_fixture::RecordOf(log, 1)), "UNEDITED");
}

// One command line and all that may be seen of it. Standard output is compared by its beginning,
// since help text is long, while the screen is compared whole.
struct OptionCase {
  const char* program;
  std::vector<std::string> args;
  int exit_code;
  // Standard output begins with this; empty: standard output is empty.
  std::string stdout_start;
  // The screen, line by line.
  std::vector<std::string> screen;
};

std::string Program(const OptionCase& c) {
  // Copied into a std::string so that == compares the text; on the bare const char* it would
  // compare addresses.
  const std::string name = c.program;
  // Any name other than the first two falls through to userview, so a misspelt program in a case
  // would run userview instead of failing here.
  return name == "userexp"   ? kUserexp
         : name == "userimp" ? kUserimp
                             : kUserview;
}

TEST(CommandLine, HelpVersionAndWrongOptionsTouchNothing) {
  const std::string version = USERKIT_VERSION;
  const OptionCase cases[] = {
      {"userexp", {"--help"}, 0, "Usage: userexp [-q] [--access CLASSES] [OUTFILE]\n", {}},
      {"userexp", {"-h"}, 0, "Usage: userexp [-q] [--access CLASSES] [OUTFILE]\n", {}},
      {"userexp", {"/?"}, 0, "Usage: userexp [-q] [--access CLASSES] [OUTFILE]\n", {}},
      {"userexp", {"OUT.TXT", "--help"}, 0, "Usage: userexp", {}},
      {"userexp", {"--version"}, 0, "userexp (userkit) " + version + "\n", {}},
      {"userexp", {"-V"}, 0, "userexp (userkit) " + version + "\n", {}},
      {"userexp",
       {"--bogus"},
       1,
       "",
       {"userexp: unknown option \"--bogus\"; see \"userexp --help\""}},
      {"userexp",
       {"-v", "--help"},
       1,
       "",
       {"userexp: unknown option \"-v\"; see \"userexp --help\""}},
      {"userexp",
       {"--check"},
       1,
       "",
       {"userexp: unknown option \"--check\"; see \"userexp --help\""}},
      {"userimp", {"--help"}, 0, "Usage: userimp [-q] [-y] [INFILE]\n", {}},
      {"userimp", {"/?"}, 0, "Usage: userimp [-q] [-y] [INFILE]\n", {}},
      {"userimp", {"--check", "-h"}, 0, "Usage: userimp", {}},
      {"userimp", {"-V"}, 0, "userimp (userkit) " + version + "\n", {}},
      {"userimp",
       {"input.txt", "--force"},
       1,
       "",
       {"userimp: unknown option \"--force\"; see \"userimp --help\""}},
      {"userimp",
       {"--show-passwords"},
       1,
       "",
       {"userimp: option \"--show-passwords\" goes only with --check; see "
        "\"userimp --help\""}},
      {"userview", {"--csv", "/?"}, 0, "Usage: userview [--csv | --csv-raw]", {}},
      {"userview",
       {"--version"},
       0,
       "userview (userkit) " + version + "\n",
       {}},
      {"userview",
       {"--check", "USER.BBS"},
       1,
       "",
       {"userview: unknown option \"--check\"; see \"userview --help\""}},
  };
  for (const OptionCase& c : cases) {
    std::string trace = c.program;
    for (const std::string& arg : c.args) trace += " " + arg;
    SCOPED_TRACE(trace);
    TempDir dir;
    PutBothSystems(dir);
    const auto before = TakeSnapshot(dir);
    RunOptions options;
    options.args = c.args;
    const RunResult result = harness::Run(Program(c), dir, options);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    if (c.stdout_start.empty()) {
      EXPECT_EQ(result.stdout_bytes, "");
    } else {
      EXPECT_EQ(result.stdout_bytes.substr(0, c.stdout_start.size()),
                c.stdout_start)
          << result.Summary();
    }
    EXPECT_EQ(result.screen, c.screen) << result.Summary();
    EXPECT_TRUE(Unchanged(before, dir));
  }
}

// The usage names the parameter, the files, the exit codes and the manual.
TEST(CommandLine, UsageSaysWhatASysopNeeds) {
  const struct {
    std::string program;
    std::vector<std::string> musts;
  } cases[] = {
      {kUserexp,
       {"OUTFILE", "USER.BBS", "standard output", "or - is given",
        "terminal: name a file or redirect", "Exit status: 0 finished",
        "4 file error", "man userexp"}},
      {kUserimp,
       {"INFILE", "input.txt", "USERLOG.BBS", "ULOGBBS.BAK", "--check",
        "3 transfer file version not supported", "9 stopped", "man userimp"}},
      {kUserview,
       {"OLD NEW [FILE | -]", "must be the terminal", "man userview"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    TempDir dir;
    RunOptions options;
    options.args = {"--help"};
    const RunResult result = harness::Run(c.program, dir, options);
    ASSERT_EQ(result.exit_code, 0) << result.Summary();
    for (const std::string& must : c.musts) {
      EXPECT_NE(result.stdout_bytes.find(must), std::string::npos)
          << "missing \"" << must << "\" in\n"
          << result.stdout_bytes;
    }
  }
}

// The usage lines at the top of each help name every option the help
// explains below them, on each system, so none is found only by reading on.
TEST(CommandLine, UsageLinesNameEveryOptionTheHelpOffers) {
  const struct {
    const char* what;
    std::string help;
  } helps[] = {
      {"userexp", ExporterUsage(kPosix, true)},
      {"userexp on Windows", ExporterUsage(kWindows, false)},
      {"userimp", ImporterUsage(kPosix)},
      {"userimp on Windows", ImporterUsage(kWindows)},
      {"userview", ViewerUsage(kPosix)},
      {"userview on Windows", ViewerUsage(kWindows)},
  };
  for (const auto& h : helps) {
    SCOPED_TRACE(h.what);
    const std::string usage = h.help.substr(0, h.help.find("\n\n"));
    ASSERT_TRUE(usage.starts_with("Usage: ")) << h.help;
    for (const OptionWord* option : OptionsIn(h.help)) {
      // Either spelling, whole: "--csv" is not found in "--csv-raw".
      std::string spellings = "--" + std::string(option->name);
      if (option->letter != 0) {
        spellings += "|-" + std::string(1, option->letter);
      }
      const std::regex named("(^|[ \\[|])(" + spellings + ")(?=[ \\]|\n])");
      EXPECT_TRUE(std::regex_search(usage, named))
          << "--" << option->name << " is missing from\n" << usage;
    }
  }
}

// At a terminal the help leaves the screen alone: no colours, no clearing,
// and the terminal's modes as they were.
TEST(CommandLine, HelpAtTerminalLeavesTheScreenAlone) {
  for (const std::string& program : {kUserexp, kUserimp}) {
    SCOPED_TRACE(program);
    TempDir dir;
    RunOptions options;
    options.args = {"--help"};
    // The run gets a terminal, where a program could clear the screen or change modes; the other
    // tests in this file leave this option at its default.
    options.terminal = true;
    const RunResult result = harness::Run(program, dir, options);
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    // The raw bytes are compared, so even a control sequence that leaves no visible text would
    // fail.
    EXPECT_EQ(result.screen_raw, "") << result.Summary();
    EXPECT_NE(result.stdout_bytes.find("Usage: "), std::string::npos);
    EXPECT_TRUE(result.terminal_restored) << result.Summary();
  }
}

// "./-name" and "-" are file names, handled exactly as before.
TEST(CommandLine, FileNamesStartingWithDashStayReachable) {
  {
    SCOPED_TRACE("userexp ./-name");
    TempDir dir;
    PutBothSystems(dir);
    RunOptions options;
    options.args = {"./-name"};
    const RunResult result = harness::Run(kUserexp, dir, options);
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    EXPECT_EQ(dir.ReadFile("-name"), "1.0\r\n" + std::string(kJohnDoeLine));
  }
  {
    // "-" is standard output; "./-" is the file.
    SCOPED_TRACE("userexp - and userexp ./-");
    TempDir dir;
    PutBothSystems(dir);
    RunOptions options;
    options.args = {"-"};
    RunResult result = harness::Run(kUserexp, dir, options);
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    EXPECT_EQ(result.stdout_bytes, "1.0\r\n" + std::string(kJohnDoeLine));
    EXPECT_FALSE(dir.Exists("-"));
    options.args = {"./-"};
    result = harness::Run(kUserexp, dir, options);
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    EXPECT_EQ(dir.ReadFile("-"), "1.0\r\n" + std::string(kJohnDoeLine));
  }
  {
    // "--" ends the options, as everywhere; -C works elsewhere, as git's.
    SCOPED_TRACE("userexp -C DIR -- -x");
    TempDir dir;
    dir.MakeDirectory("max");
    dir.WriteFile("max/USER.BBS", UserFile({JohnDoe()}));
    RunOptions options;
    options.args = {"-C", "max", "--", "-x"};
    RunResult result = harness::Run(kUserexp, dir, options);
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    EXPECT_EQ(dir.ReadFile("max/-x"), "1.0\r\n" + std::string(kJohnDoeLine));
    options.args = {"-C", "nowhere", "out.txt"};
    result = harness::Run(kUserexp, dir, options);
    EXPECT_EQ(result.exit_code, 1) << result.Summary();
    EXPECT_EQ(result.screen,
              std::vector<std::string>{"userexp: cannot work in \"nowhere\": "
                                       "there is no such directory"})
        << result.Summary();
    EXPECT_EQ(dir.List(), std::vector<std::string>{"max"});
    options.args = {"-C", "max/USER.BBS", "out.txt"};
    result = harness::Run(kUserexp, dir, options);
    EXPECT_EQ(result.exit_code, 1) << result.Summary();
    EXPECT_EQ(result.screen,
              std::vector<std::string>{"userexp: cannot work in "
                                       "\"max/USER.BBS\": it is not a "
                                       "directory"})
        << result.Summary();
  }
  {
    SCOPED_TRACE("userimp ./-name");
    TempDir dir;
    PutBothSystems(dir);
    dir.WriteFile("-name", dir.ReadFile("input.txt"));
    RunOptions options;
    options.args = {"./-name"};
    const RunResult result = harness::Run(kUserimp, dir, options);
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    EXPECT_TRUE(dir.Exists("ULOGBBS.BAK"));
    EXPECT_EQ(dir.ReadFile("USERLOG.BBS").size(), 2 * 512u);
    EXPECT_NE(result.screen_raw.find("Input file is: ./-name"),
              std::string::npos)
        << result.Summary();
  }
}

// The Windows package's README.txt names every switch the Windows programs'
// help offers, so a sysop who reads one finds it in the other.
TEST(CommandLine, WindowsReadmeNamesEverySwitchOfTheHelp) {
  std::ifstream file(std::string(USERKIT_SOURCE_DIR) +
                     "/docs/windows/README.txt");
  ASSERT_TRUE(file) << "docs/windows/README.txt";
  const std::string readme((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
  const platform::Conventions windows{.slash_switches = true,
                                      .line_end = "\r\n"};
  const std::regex long_option("--([a-z][a-z-]*)");
  for (const std::string& help :
       {userkit::ExporterUsage(windows, false), userkit::ImporterUsage(windows),
        userkit::ViewerUsage(windows)}) {
    for (auto at = std::sregex_iterator(help.begin(), help.end(), long_option);
         at != std::sregex_iterator(); ++at) {
      const std::string option = (*at)[1];
      if (option == "help" || option == "version") continue;
      EXPECT_NE(readme.find("/" + option), std::string::npos)
          << "README.txt does not name /" << option;
    }
  }
}

// Each real program prints the help the tests above take its options from,
// takes every option that help offers, and refuses every other by name, as
// the decision does: so a program's own table of options agrees with its
// help.
TEST(CommandLine, EachProgramTakesExactlyWhatItsHelpOffers) {
  const struct {
    const char* name;
    std::string path;
    std::string help;
  } programs[] = {
      {"userexp", kUserexp, ExporterUsage(kPosix, ngdb::DatabaseSupported())},
      {"userimp", kUserimp, ImporterUsage(kPosix)},
      {"userview", kUserview, ViewerUsage(kPosix)},
  };
  for (const auto& program : programs) {
    SCOPED_TRACE(program.name);
    TempDir dir;
    RunOptions options;
    options.args = {"--help"};
    const RunResult help = harness::Run(program.path, dir, options);
    ASSERT_EQ(help.exit_code, 0) << help.Summary();
    ASSERT_EQ(help.stdout_bytes, program.help);
    const std::vector<const OptionWord*> offered = OptionsIn(program.help);
    const AcceptedOptions accepted = AcceptedBy(program.name);
    for (const OptionWord& option : kOptionWords) {
      const std::string spelled = "--" + std::string(option.name);
      options.args = WordsFor(option, spelled, accepted, false);
      SCOPED_TRACE(spelled);
      TempDir empty;
      const RunResult result = harness::Run(program.path, empty, options);
      const std::string refusal = std::string(program.name) +
                                  ": unknown option \"" + spelled +
                                  "\"; see \"" + program.name + " --help\"";
      if (Offers(offered, option)) {
        EXPECT_EQ(std::count(result.screen.begin(), result.screen.end(),
                             refusal),
                  0)
            << result.Summary();
      } else {
        EXPECT_EQ(result.exit_code, 1) << result.Summary();
        EXPECT_EQ(result.screen, std::vector<std::string>{refusal})
            << result.Summary();
      }
    }
  }
}

// 60 characters with blanks, the most of a name a message quotes.
const std::string kLongName =
    "Transfer file of the Main Street BBS from April, users A to Z";

std::string Maximus1File() {
  auto first = JohnDoe();
  first.SetByte(userkit::testing::mx::kLengthCode,
                userkit::testing::mx::kLengthCodeMaximus1);
  return first.str().substr(0, 180) + first.str().substr(0, 180);
}

void PutTbbsLog(const TempDir& dir) {
  dir.WriteFile("USERLOG.BBS", userlog_fixture::OldUserLog(
                                   userlog_fixture::PatternedHeader(), 1));
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

struct MessageCase {
  const char* what;
  std::string program;
  std::vector<std::string> args;
  std::function<void(const TempDir&)> setup;
  // A text the run must show, so the case is known to reach its message.
  std::string shown;
};

TEST(MessageWidths, KitMessagesFitTheScreen) {
  const TransferRow typical = TransferRow::Typical("JOHN DOE");
  const std::string faulty = userlog_fixture::TransferFile(
      {TransferRow::Typical(std::string(30, 'N'))
           .Set(2, std::string(30, 'C'))
           .Line(),
       TransferRow::Typical("A")
           .Set(23, std::string(40, 'a'))
           .Set(24, std::string(40, 'b'))
           .Set(25, std::string(40, 'c'))
           .Line(),
       TransferRow::Typical("A long name with blanks in it")
           .Set(4, "a level given in words, far too long for the column")
           .Line(),
       TransferRow::Typical("John Doe").Line(), typical.Line(),
       typical.Line().substr(0, typical.Line().size() - 1)});

  const MessageCase cases[] = {
      {"userexp on a Maximus 1.x file", kUserexp, {"OUT.TXT"},
       [](const TempDir& dir) { dir.WriteFile("USER.BBS", Maximus1File()); },
       "Maximus 1.x"},
      {"userexp, USER.BBS in two letter cases", kUserexp, {"OUT.TXT"},
       [](const TempDir& dir) {
         dir.WriteFile("USER.BBS", Maximus1File());
         dir.WriteFile("user.bbs", Maximus1File());
       },
       "letter case"},
      {"userexp, new passwords", kUserexp, {"OUT.TXT"},
       [](const TempDir& dir) {
         auto digest = JohnDoe(MaximusVersion::k3);
         digest.SetDigestPassword();
         dir.WriteFile("USER.BBS", UserFile({digest, digest}));
       },
       "new passwords"},
      {"userimp, USERLOG.BBS in two letter cases", kUserimp, {kLongName},
       [](const TempDir& dir) {
         PutTbbsLog(dir);
         dir.WriteFile("userlog.bbs", "");
         dir.WriteFile(kLongName, "1.0\r\n");
       },
       "letter case"},
      {"userimp, a pipe with a long name", kUserimp, {kLongName},
       [](const TempDir& dir) {
         PutTbbsLog(dir);
         ASSERT_EQ(mkfifo(dir.Path(kLongName).c_str(), 0600), 0);
       },
       "not a plain file"},
      {"userimp --check, every kind of warning", kUserimp,
       {"--check", "--show-passwords", kLongName},
       [&faulty](const TempDir& dir) {
         PutTbbsLog(dir);
         dir.WriteFile("ULOGBBS.BAK", "old backup", 0444);
         dir.WriteFile(kLongName, faulty);
       },
       "Summary: something looks wrong"},
      {"userimp --check, no users", kUserimp, {"--check"},
       [](const TempDir& dir) {
         PutTbbsLog(dir);
         dir.WriteFile("input.txt", "1.0\r\n");
       },
       "no user lines"},
      {"userimp, an unknown option", kUserimp,
       {"--an-option-long-enough-to-need-a-second-line"}, nullptr,
       "unknown option"},
      {"userimp, passwords without --check", kUserimp, {"--show-passwords"},
       nullptr, "goes only with"},
      {"userview on a Maximus 1.x file", kUserview, {kLongName},
       [](const TempDir& dir) { dir.WriteFile(kLongName, Maximus1File()); },
       "Maximus 1.x"},
      {"userview on some other file", kUserview, {kLongName},
       [](const TempDir& dir) { dir.WriteFile(kLongName, "notes\n"); },
       "is not a file of this migration"},
      {"userview, no file", kUserview, {}, nullptr, "no file named"},
      {"userview, a missing file", kUserview, {kLongName}, nullptr,
       "not found"},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.setup) c.setup(dir);
    RunOptions options;
    options.args = c.args;
    options.timeout_ms = 10000;
    const RunResult result = harness::Run(c.program, dir, options);
    const std::string shown = result.screen_raw + result.stdout_bytes;
    // The words as read, whatever line they wrapped onto.
    const std::string read = std::regex_replace(shown, std::regex("\\s+"), " ");
    ASSERT_NE(read.find(c.shown), std::string::npos) << result.Summary();
    for (const std::string& line : LinesOf(shown)) {
      EXPECT_LE(line.size(), userkit::kMessageWidth) << line;
    }
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace userkit
