// The three real programs given their words as a sysop types them: a name
// with a blank is one name, two names are too many, a POSIX path may start
// with a slash, and -q leaves only errors and the lines that ask for action.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "formats/maximus_record.h"
#include "tests/fixtures/directory_snapshot.h"
#include "tests/fixtures/maximus_builder.h"
#include "tests/fixtures/userlog_builder.h"
#include "tests/harness/run.h"

namespace {

using harness::RunOptions;
using harness::RunResult;
using harness::TempDir;
using userkit::testing::JohnDoe;
using userkit::testing::kJohnDoeLine;
using userkit::testing::MaximusVersion;
using userkit::testing::TakeSnapshot;
using userkit::testing::Unchanged;
using userkit::testing::UserFile;

const std::string kUserexp = USEREXP_PATH;
const std::string kUserimp = USERIMP_PATH;
const std::string kUserview = USERVIEW_PATH;

// One user only, so that an import has a single row to add.
const std::string kTransferFile = userlog_fixture::TransferFile(
    {userlog_fixture::TransferRow::Typical("JOHN DOE")});

// A Maximus directory and a TBBS directory in one, with the transfer file
// also under a name that holds a blank.
void PutBothSystems(const TempDir& dir) {
  // One directory serves all three programs: the exporter reads USER.BBS, and the importer changes
  // USERLOG.BBS.
  auto john = JohnDoe();
  john.SetByte(userkit::testing::mx::kLengthCode,
               userkit::testing::mx::kLengthCodeMaximus2);
  dir.WriteFile("USER.BBS", john.str());
  dir.WriteFile("USERLOG.BBS", userlog_fixture::OldUserLog(
                                   userlog_fixture::PatternedHeader(), 1));
  // No case passes this name; it is there for the importer run that gives only --quiet.
  dir.WriteFile("input.txt", kTransferFile);
  // Split at the blank, this name would become two words and end in the error for too many
  // parameters.
  dir.WriteFile("My Users.txt", kTransferFile);
}

struct ArgumentCase {
  const char* name;
  std::string program;
  // The words; "{dir}" stands for the run's directory.
  std::vector<std::string> args;
  // Whether the program is run at a terminal.
  bool terminal;
  // In the cases below 0 is success, 1 a command-line error and 2 an input file that is not there.
  int exit_code;
  // Every line of the screen; nullptr: not looked at.
  const std::vector<std::string>* screen;
  // What the run must have left, checked after the screen; a case that ends
  // in a command-line error must have touched nothing.
  std::function<void(const TempDir&, const RunResult&)> check;
};

// The whole file is compared: the version line, then the one user's line and nothing after it.
void Exported(const TempDir& dir, const std::string& name) {
  EXPECT_EQ(dir.ReadFile(name), "1.0\r\n" + std::string(kJohnDoeLine));
}

// An import must leave a backup as well as the new log. Of the log only the size is looked at,
// 1024 bytes.
void Imported(const TempDir& dir) {
  EXPECT_TRUE(dir.Exists("ULOGBBS.BAK"));
  EXPECT_EQ(dir.ReadFile("USERLOG.BBS").size(), 2 * 512u);
}

TEST(Arguments, EachWordIsOneNameAndQuietShowsOnlyWhatMustBeSeen) {
  // A pointer to this empty list demands a screen without lines, while nullptr skips the check.
  // The cases keep pointers to this and the lists after it, so all of them must outlive the cases.
  const std::vector<std::string> empty;
  // The first name is already accepted and shown when the second one is refused.
  const std::vector<std::string> exporter_too_many = {
      "Maximus USER.BBS Exporter, Version 1.0, 05/04/94",
      "",
      "Output file is: a.txt  (using output format 1.0)",
      "",
      "",
      "",
      "",
      "<< ERROR >> Too many parameters on command line"};
  // Unlike the exporter, the importer shows no file name before this error, and its wording is
  // shorter.
  const std::vector<std::string> importer_too_many = {
      "TBBS USERLOG.BBS Importer, Version 1.0, 13/04/94", "", "", "",
      "<< ERROR >> Too many parameters"};
  const std::vector<std::string> viewer_too_many = {
      "userview: more than one file; see \"userview --help\""};
  // The error stands alone: a quiet run drops the program's title and the blank lines that come
  // before an error otherwise.
  const std::vector<std::string> quiet_not_found = {
      "<< ERROR >> Input file \"missing.txt\" not found"};
  const std::vector<std::string> viewer_no_quiet = {
      "userview: unknown option \"-q\"; see \"userview --help\""};

  // A case without a check function is one that must leave the directory as it was. The viewer is
  // given -q to show that it does not share this option with the other two programs.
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
         // The users go to standard output, which is looked at apart from the screen; the screen
         // itself must stay empty.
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
         // Stricter than the empty list of lines: control sequences that leave no text behind
         // would show up in the raw bytes.
         EXPECT_EQ(result.screen_raw, "");
         EXPECT_TRUE(result.terminal_restored) << result.Summary();
       }},
      {"userimp --quiet", kUserimp, {"--quiet"}, false, 0, &empty,
       [](const TempDir& dir, const RunResult&) { Imported(dir); }},
      {"userimp -q, an error", kUserimp, {"-q", "missing.txt"}, false, 2,
       &quiet_not_found,
       [](const TempDir& dir, const RunResult&) {
         // The missing input must be noticed before the log is backed up.
         EXPECT_FALSE(dir.Exists("ULOGBBS.BAK"));
       }},
      {"userview -q", kUserview, {"-q", "USER.BBS"}, false, 1,
       &viewer_no_quiet, nullptr},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that an OUT.TXT or a backup from one run cannot satisfy
    // the next.
    TempDir dir;
    PutBothSystems(dir);
    // Taken after the files are put in place and before the run, so that only what the program
    // does counts as a change.
    const auto before = TakeSnapshot(dir);
    RunOptions options;
    // Copied, because the cases are const and the word may be rewritten.
    for (std::string arg : c.args) {
      // The 5 is the length of "{dir}", which is replaced only at the start of a word: with a
      // directory /tmp/x, "{dir}/V" becomes "/tmp/x/V".
      if (arg.starts_with("{dir}")) arg.replace(0, 5, dir.path());
      options.args.push_back(arg);
    }
    options.terminal = c.terminal;
    const RunResult result = harness::Run(c.program, dir, options);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    if (c.screen != nullptr) {
      EXPECT_EQ(result.screen, *c.screen) << result.Summary();
    }
    // An empty std::function tests false, which is what nullptr in a case gives.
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
  // Has to come before UserFile takes the record, or the file would hold the ordinary password.
  digest.SetDigestPassword();
  TempDir dir;
  dir.WriteFile("USER.BBS", UserFile({digest}));
  RunOptions options;
  options.args = {"-q", "OUT.TXT"};
  const RunResult result = harness::Run(kUserexp, dir, options);
  // New passwords are a notice, not an error, so the run still succeeds.
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  // The full screen is compared, so nothing else may appear. The second line repeats this run's
  // own file names. The extra parentheses keep the commas in the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(result.screen,
            (std::vector<std::string>{
                "<<1 new password (MD5 digest or only commas): see the "
                "transfer file>>",
                "<<userview --new-passwords USER.BBS OUT.TXT lists them>>"}))
      << result.Summary();
}

}  // namespace
