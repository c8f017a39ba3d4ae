// userimp --check as a sysop runs it in a TBBS directory: the report on
// standard output, the exit code, and not one byte of the directory changed;
// then on whole user bases: the exit code a script acts on, the summary a
// sysop reads at the end, the cap on lines of one kind, and the passwords a
// shifted line must not give away.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "importer/check_transfer.h"
#include "tests/fixtures/directory_snapshot.h"
#include "tests/fixtures/userlog_builder.h"
#include "tests/harness/run.h"
#include "tools/usergen.h"

namespace {

using harness::RunOptions;
using harness::RunResult;
using harness::TempDir;
using userkit::testing::TakeSnapshot;
using userkit::testing::Unchanged;
using userlog_fixture::OldUserLog;
using userlog_fixture::PatternedHeader;
using userlog_fixture::TransferFile;
using userlog_fixture::TransferRow;

const std::string kUserimp = USERIMP_PATH;

// A finding that wraps goes on in lines indented by six blanks; the part is
// looked for with those lines joined again.
bool Holds(const std::string& text, const std::string& part) {
  const std::string joined =
      std::regex_replace(text, std::regex("\n      (?=[^ ])"), " ");
  return joined.find(part) != std::string::npos;
}

// A TBBS directory with a log of two users, its pointer file and index.
void PutTbbsFiles(const TempDir& dir) {
  dir.WriteFile("USERLOG.BBS", OldUserLog(PatternedHeader(), 2));
  dir.WriteFile("USERLOG.PTR", std::string(128, '\x07'));
  dir.WriteFile("USERLOG.INX", "an old index");
}

RunResult Check(const TempDir& dir, std::vector<std::string> args) {
  RunOptions options;
  options.args = {"--check"};
  options.args.insert(options.args.end(), args.begin(), args.end());
  return harness::Run(kUserimp, dir, options);
}

TEST(ImportCheck, CleanFileReportsTheRunAndExitsZero) {
  TempDir dir;
  PutTbbsFiles(dir);
  dir.WriteFile("USERS.TXT", TransferFile({TransferRow::Typical("JOHN DOE"),
                                           TransferRow::Typical("JANE ROE")}));
  const auto before = TakeSnapshot(dir);
  const RunResult result = Check(dir, {"USERS.TXT"});
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(result.screen, std::vector<std::string>()) << result.Summary();
  const std::string& report = result.stdout_bytes;
  for (const char* line :
       {"Transfer file:  USERS.TXT\n", "Version line:   1.0 (accepted)\n",
        "Users:          2\n", "  delete USERLOG.INX",
        "  rename USERLOG.BBS to ULOGBBS.BAK  (its header record and 2 "
        "users)\n",
        "  rename USERLOG.PTR to ULOGPTR.BAK\n", "  create USERLOG.PTR\n",
        "  create USERLOG.BBS    the old header record, then 2 users\n",
        "Every line looks right.\n", "Summary: nothing looks wrong.\n"}) {
    EXPECT_TRUE(Holds(report, line)) << "missing: " << line << "\n" << report;
  }
  EXPECT_FALSE(Holds(report, "ULOGBBS.BAK    WARNING")) << report;
  EXPECT_FALSE(Holds(report, "secret")) << "a password was shown:\n" << report;
  EXPECT_TRUE(Unchanged(before, dir));
}

// Problems end the check with 1; notes, what the conversion does to every
// such user, with 0.
TEST(ImportCheck, EachKindOfFindingIsReportedWithItsLine) {
  const std::string typical = TransferRow::Typical("JOHN DOE").Line();
  constexpr int kProblem = 1;
  constexpr int kNote = 0;
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string finding;
    int exit_code = kProblem;
  } cases[] = {
      {"missing last comma",
       {typical.substr(0, typical.size() - 1)},
       "line 2: 27 commas, not 28: the missing columns read as empty or 0"},
      {"empty line", {""}, "line 2: empty name"},
      {"empty name", {TransferRow::Typical("").Line()}, "line 2: empty name"},
      {"level not a number",
       {TransferRow::Typical("A").Set(4, "high").Line()},
       "line 2: column 4 (level) \"high\" is not a number: read as 0"},
      {"byte out of range",
       {TransferRow::Typical("A").Set(5, "300").Line()},
       "line 2: column 5 (keys 1) 300 is above 255: read as 255"},
      {"negative byte",
       {TransferRow::Typical("A").Set(7, "-1").Line()},
       "line 2: column 7 (nulls) -1 is below 0: read as 255"},
      {"word out of range",
       {TransferRow::Typical("A").Set(11, "70000").Line()},
       "line 2: column 11 (calls) 70000 is above 65535: held at 65535",
       kNote},
      {"credit out of range",
       {TransferRow::Typical("A").Set(19, "70000").Line()},
       "line 2: column 19 (credit) 70000 is above 65535: read as 65535"},
      {"negative byte count",
       {TransferRow::Typical("A").Set(15, "-5").Line()},
       "line 2: column 15 (bytes uploaded) -5 is below 0\n"},
      {"byte count held by the exporter",
       {TransferRow::Typical("A").Set(14, "2147482624").Line()},
       "line 2: column 14 (bytes downloaded) at 2147482624, the exporter's "
       "hold",
       kNote},
      // As the exporter writes the code 253 of Maximus: lost, as documented.
      {"protocol above 11",
       {TransferRow::Typical("A").Set(21, "12").Line()},
       "line 2: column 21 (protocol) 12 is above 11: read as 0",
       kNote},
      {"protocol above any byte",
       {TransferRow::Typical("A").Set(22, "256").Line()},
       "line 2: column 22 (protocol 2) 256 is above 11: read as 0"},
      {"level 0",
       {TransferRow::Typical("A").Set(4, "0").Line()},
       "line 2: level 0: barred on TBBS",
       kNote},
      {"empty number",
       {TransferRow::Typical("A").Set(17, "").Line()},
       "line 2: column 17 (screen length) is empty: read as 0"},
      {"flag word",
       {TransferRow::Typical("A").Set(8, "ansi").Line()},
       "line 2: column 8 \"ansi\" is neither ANSI nor NOANSI: read as "
       "NOANSI"},
      {"name too long",
       {TransferRow::Typical(std::string(38, 'N')).Line()},
       "line 2: column 1 (name) longer than 36 characters, cut"},
      {"name and city too long",
       {TransferRow::Typical(std::string(30, 'N'))
            .Set(2, std::string(30, 'C'))
            .Line()},
       "line 2: the city is cut to 18 characters",
       kNote},
      {"text list too long",
       {TransferRow::Typical("A")
            .Set(23, std::string(40, 'a'))
            .Set(24, std::string(40, 'b'))
            .Set(25, std::string(40, 'c'))
            .Line()},
       "line 2: column 28 (phone) cut to 1 character (columns 23-29 too "
       "long)"},
      {"password too long",
       {TransferRow::Typical("A").Set(3, "swordfish99").Line()},
       "line 2: password cut to 8 characters\n",
       kNote},
      {"name twice",
       {TransferRow::Typical("John Doe").Line(), typical},
       "line 3: name \"JOHN DOE\" also on line 2\n"},
      {"problem on a later line",
       {typical, TransferRow::Typical("B").Set(6, "x").Line()},
       "line 3: column 6 (keys 2) \"x\" is not a number: read as 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    PutTbbsFiles(dir);
    dir.WriteFile("input.txt", TransferFile(c.lines));
    const auto before = TakeSnapshot(dir);
    const RunResult result = Check(dir, {});
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    EXPECT_TRUE(Holds(result.stdout_bytes, "  " + c.finding))
        << result.stdout_bytes;
    EXPECT_TRUE(
        Holds(result.stdout_bytes, c.exit_code == kProblem
                                       ? "Summary: something looks wrong.\n"
                                       : "Summary: nothing looks wrong; notes"))
        << result.stdout_bytes;
    EXPECT_FALSE(Holds(result.stdout_bytes, "swordfish"))
        << "a password was shown";
    EXPECT_TRUE(Unchanged(before, dir));
  }
}

// A text column is judged by its whole length, past the 40 characters the
// reader keeps of any column, and a name by all of its characters.
TEST(ImportCheck, TextColumnsAreJudgedWhole) {
  const std::string x40(40, 'x');
  struct Case {
    const char* what;
    std::string line;
    std::vector<std::string> findings;  // every finding's text, in order
  } cases[] = {
      {"text 18 at 40 characters",
       TransferRow::Typical("A").Set(18, x40).Line(),
       {}},
      {"text 18 at 41 characters",
       TransferRow::Typical("A").Set(18, x40 + "y").Line(),
       {"column 18 (text 18) longer than 40 characters, cut"}},
      {"text 23 far longer than 40",
       TransferRow::Typical("A").Set(23, x40 + x40).Line(),
       {"column 23 (text 23) longer than 40 characters, cut"}},
      {"a name blank for 40 characters",
       TransferRow::Typical(std::string(40, ' ') + "Z").Line(),
       {"column 1 (name) longer than 36 characters, cut"}},
      {"a name of 41 blanks",
       TransferRow::Typical(std::string(41, ' ')).Line(),
       {"empty name", "column 1 (name) longer than 36 characters, cut"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> texts;
    for (const userkit::Finding& finding :
         userkit::CheckTransferLine(userkit::Text(c.line), false)) {
      texts.push_back(finding.text);
    }
    EXPECT_EQ(texts, c.findings);
  }
}

// What the exporter makes of real-looking Maximus files is never a problem:
// its notes are documented changes, and the check lets the import go on.
TEST(ImportCheck, AnExportOfARealBaseIsNoProblem) {
  for (const usergen::Version version :
       {usergen::Version::kMaximus2, usergen::Version::kMaximus3}) {
    SCOPED_TRACE(version == usergen::Version::kMaximus2 ? "2.x" : "3.x");
    TempDir dir;
    PutTbbsFiles(dir);
    // Maximus refuses a second user of a name, which the sample's small
    // pool of names does not: each name gets its number in front.
    std::string users =
        usergen::MakeUserFile(2000, 41, usergen::Shape::kRealistic, version);
    const std::size_t size = usergen::RecordSize(version);
    for (std::size_t at = 0, n = 0; at < users.size(); at += size, ++n) {
      const std::string name = users.substr(at, 36);
      const std::string numbered =
          (std::to_string(n) + " " + name.substr(0, name.find('\0')) +
           std::string(36, '\0'))
              .substr(0, 36);
      users.replace(at, 36, numbered);
    }
    dir.WriteFile("USER.BBS", users);
    RunOptions options;
    options.args = {"USERS.TXT"};
    ASSERT_EQ(harness::Run(USEREXP_PATH, dir, options).exit_code, 0);
    const RunResult result = Check(dir, {"USERS.TXT"});
    EXPECT_EQ(result.exit_code, 0) << result.stdout_bytes;
    // The sample shows the notes an export brings.
    for (const char* note :
         {"Note: arrives at level 0", "Note: password longer than 8",
          "Note: name and city over 48", "Note: protocol code above 11"}) {
      EXPECT_TRUE(Holds(result.stdout_bytes, note))
          << note << "\n" << result.stdout_bytes;
    }
    EXPECT_FALSE(Holds(result.stdout_bytes, "Problem:")) << result.stdout_bytes;
  }
}

TEST(ImportCheck, PasswordsAreShownOnlyWhenAskedFor) {
  TempDir dir;
  PutTbbsFiles(dir);
  dir.WriteFile(
      "input.txt",
      TransferFile({TransferRow::Typical("A").Set(3, "swordfish99")}));
  const RunResult result = Check(dir, {"--show-passwords"});
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_TRUE(Holds(result.stdout_bytes,
                    "line 2: password \"swordfish99\" cut to \"swordfis\""))
      << result.stdout_bytes;
}

// A second import would delete the saved original log: said plainly, and a
// reason to stop a script that runs the import after the check.
TEST(ImportCheck, ExistingBackupOfTheLogIsAWarning) {
  TempDir dir;
  PutTbbsFiles(dir);
  dir.WriteFile("ULOGBBS.BAK", OldUserLog(PatternedHeader(3), 5));
  dir.WriteFile("ULOGPTR.BAK", "old pointer");
  dir.WriteFile("input.txt", TransferFile({TransferRow::Typical("A")}));
  const auto before = TakeSnapshot(dir);
  const RunResult result = Check(dir, {});
  EXPECT_EQ(result.exit_code, 1) << result.Summary();
  const std::string& report = result.stdout_bytes;
  EXPECT_TRUE(Holds(report,
                    "  delete ULOGBBS.BAK    WARNING: it holds the log saved "
                    "by an earlier run."))
      << report;
  EXPECT_TRUE(Holds(report, "only\n                        copy of your original"))
      << report;
  EXPECT_TRUE(Holds(report, "  delete ULOGPTR.BAK\n")) << report;
  EXPECT_TRUE(Holds(report, "Every line looks right.\n")) << report;
  EXPECT_TRUE(Holds(report, "ULOGBBS.BAK exists: a real run deletes it\n"))
      << report;
  EXPECT_TRUE(Unchanged(before, dir));
}

// A file of the version line alone would leave TBBS without users.
TEST(ImportCheck, NoUsersIsAWarning) {
  TempDir dir;
  PutTbbsFiles(dir);
  dir.WriteFile("input.txt", "1.0\r\n");
  const RunResult result = Check(dir, {});
  EXPECT_EQ(result.exit_code, 1) << result.Summary();
  EXPECT_TRUE(Holds(result.stdout_bytes, "Users:          0\n"));
  EXPECT_TRUE(Holds(result.stdout_bytes,
                    "WARNING: the transfer file holds no user lines"))
      << result.stdout_bytes;
}

// A read-only backup stops a real run before its first deletion; the check
// says so without touching it.
TEST(ImportCheck, ReadOnlyBackupWouldStopARealRun) {
  TempDir dir;
  PutTbbsFiles(dir);
  dir.WriteFile("ULOGPTR.BAK", "old pointer", 0444);
  dir.WriteFile("input.txt", TransferFile({TransferRow::Typical("A")}));
  const auto before = TakeSnapshot(dir);
  const RunResult result = Check(dir, {});
  EXPECT_EQ(result.exit_code, 1) << result.Summary();
  EXPECT_TRUE(Holds(result.stdout_bytes,
                    "WARNING: ULOGPTR.BAK: read-only, so it cannot be "
                    "deleted.\nA real run would stop before changing "
                    "anything"))
      << result.stdout_bytes;
  EXPECT_TRUE(Unchanged(before, dir));
}

// The importer's own messages and exit codes, before any report.
TEST(ImportCheck, MissingFilesAndBadVersionEndAsARealRunDoes) {
  struct Case {
    const char* what;
    bool user_log;
    std::string transfer;  // empty: no input.txt
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  } cases[] = {
      {"no transfer file",
       true,
       "",
       {},
       2,
       "<< ERROR >> Input file \"input.txt\" not found"},
      {"no USERLOG.BBS",
       false,
       TransferFile({TransferRow::Typical("A")}),
       {},
       2,
       "<< ERROR >> Unable to find file \"USERLOG.BBS\""},
      {"version 2.0",
       true,
       "2.0\r\n",
       {},
       3,
       "<< ERROR >> Input file version 2.0 is not supported yet"},
      {"two names",
       true,
       TransferFile({TransferRow::Typical("A")}),
       {"input.txt", "other.txt"},
       1,
       "<< ERROR >> Too many parameters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.user_log)
      dir.WriteFile("USERLOG.BBS", OldUserLog(PatternedHeader(), 1));
    if (!c.transfer.empty()) dir.WriteFile("input.txt", c.transfer);
    const auto before = TakeSnapshot(dir);
    const RunResult result = Check(dir, c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    EXPECT_EQ(result.screen, (std::vector<std::string>{"", "", c.message}))
        << result.Summary();
    EXPECT_EQ(result.stdout_bytes, "");
    EXPECT_TRUE(Unchanged(before, dir));
  }
}

// ---------------------------------------------------------------- whole bases

// The part as it stands in the text, wrapped lines and all.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The report's lines wider than 79 columns, which an 80-column console
// would wrap.
std::vector<std::string> WideLines(const std::string& report) {
  std::vector<std::string> wide;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 79) wide.push_back(line);
  }
  return wide;
}

// --check on a transfer file of these users beside a log of two.
RunResult CheckUsers(const std::vector<TransferRow>& rows,
                std::vector<std::string> options = {}) {
  TempDir dir;
  dir.WriteFile("USERLOG.BBS", OldUserLog(PatternedHeader(), 2));
  dir.WriteFile("USERS.TXT", TransferFile(rows));
  RunOptions run;
  run.args = {"--check"};
  run.args.insert(run.args.end(), options.begin(), options.end());
  run.args.push_back("USERS.TXT");
  return harness::Run(kUserimp, dir, run);
}

// Twelve users, each with a password longer than TBBS keeps, as nearly every
// real user base has.
std::vector<TransferRow> LongPasswordBase() {
  std::vector<TransferRow> rows;
  for (int i = 0; i < 12; ++i) {
    rows.push_back(TransferRow::Typical("USER " + std::to_string(i))
                       .Set(3, "longpassword" + std::to_string(i)));
  }
  return rows;
}

TEST(CheckSummary, CutPasswordsAreNotesAndTheCheckPasses) {
  const RunResult result = CheckUsers(LongPasswordBase());
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  const std::string& report = result.stdout_bytes;
  EXPECT_TRUE(
      Contains(report,
               "Note: password longer than 8 characters: TBBS keeps 8\n"))
      << report;
  // Ten of the twelve, then how many more.
  EXPECT_EQ(Occurrences(report, ": password cut to 8 characters\n"), 10u)
      << report;
  EXPECT_TRUE(Contains(report, "  line 11: password cut to 8 characters\n"));
  EXPECT_FALSE(Contains(report, "  line 12: password")) << report;
  EXPECT_TRUE(Contains(report, "  and 2 more; --verbose lists every line\n"))
      << report;
  const std::string summary =
      "Summary: nothing looks wrong; notes on what the conversion does:\n"
      "  note     12  password longer than 8 characters: TBBS keeps 8\n";
  EXPECT_EQ(
      report.substr(report.size() - std::min(report.size(), summary.size())),
      summary)
      << "the report must end with the summary:\n"
      << report;
  EXPECT_FALSE(Contains(report, "longpass")) << report;
  EXPECT_EQ(WideLines(report), std::vector<std::string>());

  const RunResult verbose = CheckUsers(LongPasswordBase(), {"--verbose"});
  EXPECT_EQ(verbose.exit_code, 0) << verbose.Summary();
  EXPECT_EQ(Occurrences(verbose.stdout_bytes, ": password cut to 8"), 12u)
      << verbose.stdout_bytes;
  EXPECT_TRUE(Contains(verbose.stdout_bytes, "  line 13: password cut to 8"));
  EXPECT_FALSE(Contains(verbose.stdout_bytes, "more; --verbose"));
}

// Any user who would be lost or changed beyond the conversion fails the
// check, whatever notes come with it; the summary counts each kind.
TEST(CheckSummary, UsersLostOrChangedFailTheCheck) {
  struct Case {
    const char* what;
    TransferRow row;
    std::string summary_line;
  } cases[] = {
      {"a name taken twice: only one can log in",
       TransferRow::Typical("user 3"),
       "  problem   1  name already on an earlier line (letter case "
       "ignored)\n"},
      {"an empty name", TransferRow::Typical(""),
       "  problem   1  empty name\n"},
      {"a comma typed into the city",
       TransferRow::Typical("ANN").Set(2, "Portland, OR"),
       "  problem   1  not 28 commas: the columns after a stray comma "
       "shift\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TransferRow> rows = LongPasswordBase();
    rows.push_back(c.row);
    const RunResult result = CheckUsers(rows);
    EXPECT_EQ(result.exit_code, 1) << result.Summary();
    const std::string& report = result.stdout_bytes;
    EXPECT_TRUE(
        Contains(report, "Summary: something looks wrong.\n" + c.summary_line))
        << report;
    EXPECT_TRUE(Contains(report,
                      "  note     12  password longer than 8 "
                      "characters: TBBS keeps 8\n"))
        << report;
    EXPECT_EQ(WideLines(report), std::vector<std::string>());
  }
}

// The summary counts users, as a sysop sees to them; a user with the same
// kind in two columns is one. The lines of the kind are still every
// finding, and "and N more" says how many of those are not shown.
TEST(CheckSummary, EachKindCountsUsersNotColumns) {
  const auto many = [](int count, std::vector<std::pair<int, std::string>> set) {
    std::vector<TransferRow> rows;
    for (int i = 0; i < count; ++i) {
      TransferRow row = TransferRow::Typical("USER " + std::to_string(i));
      for (const auto& [column, text] : set) row.Set(column, text);
      rows.push_back(row);
    }
    return rows;
  };
  std::vector<TransferRow> one_each = many(1, {{21, "13"}});
  one_each.push_back(TransferRow::Typical("ANN").Set(22, "13"));
  one_each.push_back(TransferRow::Typical("BOB").Set(21, "12").Set(22, "12"));
  const struct {
    const char* what;
    std::vector<TransferRow> rows;
    std::string summary_line;
    std::string more;  // empty: every finding is shown
  } cases[] = {
      {"both protocol codes above 11", many(12, {{21, "253"}, {22, "253"}}),
       "  note     12  protocol code above 11: userimp reads it as 0\n",
       "  and 14 more; --verbose lists every line\n"},
      {"one code, the other, and both", one_each,
       "  note     3  protocol code above 11: userimp reads it as 0\n", ""},
      {"calls and both byte counts held",
       many(2, {{11, "65536"}, {14, "2147482624"}, {15, "2147482624"}}),
       "  note     2  count too large for its field: held at the largest\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult result = CheckUsers(c.rows);
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    const std::string& report = result.stdout_bytes;
    EXPECT_TRUE(Contains(report,
                         "Summary: nothing looks wrong; notes on what the "
                         "conversion does:\n" +
                             c.summary_line))
        << report;
    if (c.more.empty()) {
      EXPECT_FALSE(Contains(report, "more; --verbose")) << report;
    } else {
      EXPECT_TRUE(Contains(report, c.more)) << report;
    }
  }
}

// A comma typed into a name or a city moves the password into a column the
// check reads as a number or a flag. The line and the column are named;
// the text is not, unless the passwords were asked for.
TEST(CheckSummary, ShiftedLineNeverShowsThePassword) {
  struct Case {
    const char* what;
    TransferRow row;
    std::string password;
    std::string named;
  } cases[] = {
      {"comma in the name",
       TransferRow::Typical("Doe, John").Set(3, "TopSecret7"), "TopSecret7",
       "line 3: column 4 (level) is not a number: read as 0"},
      {"comma in the city, a password of digits",
       TransferRow::Typical("ANN").Set(2, "Portland, OR").Set(3, "31337000"),
       "31337000", "line 3: column 4 (level) is above 255: read as 255"},
      {"a password that is a negative number",
       TransferRow::Typical("ANN").Set(2, "Salem, OR").Set(3, "-4711"), "4711",
       "line 3: column 4 (level) is below 0: read as its low bits"},
      {"two commas, the password two columns on",
       TransferRow::Typical("Doe, John")
           .Set(2, "Portland, OR")
           .Set(3, "hunter22"),
       "hunter22", "line 3: column 5 (keys 1) is not a number: read as 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The row is line 3: the version line, then FIRST.
    const RunResult hidden = CheckUsers({TransferRow::Typical("FIRST"), c.row});
    EXPECT_EQ(hidden.exit_code, 1) << hidden.Summary();
    EXPECT_TRUE(Contains(hidden.stdout_bytes, c.named)) << hidden.stdout_bytes;
    EXPECT_FALSE(Contains(hidden.stdout_bytes, c.password))
        << "the password was shown:\n"
        << hidden.stdout_bytes;
    EXPECT_FALSE(Contains(hidden.screen_raw, c.password)) << hidden.Summary();

    // The same report with the passwords asked for does hold it, so the
    // line above did reach a finding that would quote it.
    const RunResult shown =
        CheckUsers({TransferRow::Typical("FIRST"), c.row}, {"--show-passwords"});
    EXPECT_TRUE(Contains(shown.stdout_bytes, c.password)) << shown.stdout_bytes;
  }
}

TEST(CheckSummary, VerboseGoesOnlyWithCheck) {
  TempDir dir;
  RunOptions run;
  run.args = {"--verbose"};
  const RunResult result = harness::Run(kUserimp, dir, run);
  EXPECT_EQ(result.exit_code, 1) << result.Summary();
  EXPECT_TRUE(Contains(result.screen_raw,
                    "userimp: option \"--verbose\" goes only with --check"))
      << result.Summary();
  EXPECT_EQ(dir.List(), std::vector<std::string>());
}

}  // namespace
