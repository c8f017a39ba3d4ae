// The options of the three programs as a sysop types them: help, version and a
// wrong option are answered without a banner, a cleared screen or any file
// touched; a file whose name starts with '-' is still reachable.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/fixtures/directory_snapshot.h"
#include "tests/fixtures/maximus_builder.h"
#include "tests/fixtures/userlog_builder.h"
#include "tests/harness/run.h"
#include "shared/command_line.h"
#include "userkit_version.h"

namespace {

using harness::RunOptions;
using harness::RunResult;
using harness::TempDir;
using userkit::testing::JohnDoe;
using userkit::testing::kJohnDoeLine;
using userkit::testing::UserFile;
using userkit::testing::TakeSnapshot;
using userkit::testing::Unchanged;

const std::string kUserexp = USEREXP_PATH;
const std::string kUserimp = USERIMP_PATH;
const std::string kUserview = USERVIEW_PATH;

// A Maximus directory and a TBBS directory in one: a run that went ahead
// would change something here.
void PutBothSystems(const TempDir& dir) {
  auto john = JohnDoe();
  john.SetByte(userkit::testing::mx::kLengthCode,
               userkit::testing::mx::kLengthCodeMaximus2);
  dir.WriteFile("USER.BBS", john.str());
  dir.WriteFile("USERLOG.BBS", userlog_fixture::OldUserLog(
                                   userlog_fixture::PatternedHeader(), 1));
  dir.WriteFile("input.txt",
                userlog_fixture::TransferFile(
                    {userlog_fixture::TransferRow::Typical("JOHN DOE")}));
}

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
  const std::string name = c.program;
  return name == "userexp"   ? kUserexp
         : name == "userimp" ? kUserimp
                             : kUserview;
}

TEST(CommandLine, HelpVersionAndWrongOptionsTouchNothing) {
  const std::string version = USERKIT_VERSION;
  const OptionCase cases[] = {
      {"userexp", {"--help"}, 0, "Usage: userexp [-q] [OUTFILE]\n", {}},
      {"userexp", {"-h"}, 0, "Usage: userexp [-q] [OUTFILE]\n", {}},
      {"userexp", {"/?"}, 0, "Usage: userexp [-q] [OUTFILE]\n", {}},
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
       {"OUTFILE", "USER.BBS", "standard output", "Exit status: 0 finished",
        "4 file error", "man userexp"}},
      {kUserimp,
       {"INFILE", "input.txt", "USERLOG.BBS", "ULOGBBS.BAK", "--check",
        "3 transfer file version not supported", "9 stopped", "man userimp"}},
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

// At a terminal the help leaves the screen alone: no colours, no clearing,
// and the terminal's modes as they were.
TEST(CommandLine, HelpAtTerminalLeavesTheScreenAlone) {
  for (const std::string& program : {kUserexp, kUserimp}) {
    SCOPED_TRACE(program);
    TempDir dir;
    RunOptions options;
    options.args = {"--help"};
    options.terminal = true;
    const RunResult result = harness::Run(program, dir, options);
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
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

}  // namespace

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

