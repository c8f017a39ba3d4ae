// userimp --check on whole user bases: the exit code a script acts on, the
// summary a sysop reads at the end, the cap on lines of one kind, and the
// passwords a shifted line must not give away.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/userlog_builder.h"
#include "tests/harness/run.h"

namespace {

using harness::RunOptions;
using harness::RunResult;
using harness::TempDir;
using userlog_fixture::OldUserLog;
using userlog_fixture::PatternedHeader;
using userlog_fixture::TransferFile;
using userlog_fixture::TransferRow;

const std::string kUserimp = USERIMP_PATH;

bool Holds(const std::string& text, const std::string& part) {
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

RunResult Check(const std::vector<TransferRow>& rows,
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
  const RunResult result = Check(LongPasswordBase());
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  const std::string& report = result.stdout_bytes;
  EXPECT_TRUE(
      Holds(report, "Note: password longer than 8 characters: TBBS keeps 8\n"))
      << report;
  // Ten of the twelve, then how many more.
  EXPECT_EQ(Occurrences(report, ": password cut to 8 characters\n"), 10u)
      << report;
  EXPECT_TRUE(Holds(report, "  line 11: password cut to 8 characters\n"));
  EXPECT_FALSE(Holds(report, "  line 12: password")) << report;
  EXPECT_TRUE(Holds(report, "  and 2 more; --verbose lists every line\n"))
      << report;
  const std::string summary =
      "Summary: nothing looks wrong; notes on what the conversion does:\n"
      "  note     12  password longer than 8 characters: TBBS keeps 8\n";
  EXPECT_EQ(
      report.substr(report.size() - std::min(report.size(), summary.size())),
      summary)
      << "the report must end with the summary:\n"
      << report;
  EXPECT_FALSE(Holds(report, "longpass")) << report;
  EXPECT_EQ(WideLines(report), std::vector<std::string>());

  const RunResult verbose = Check(LongPasswordBase(), {"--verbose"});
  EXPECT_EQ(verbose.exit_code, 0) << verbose.Summary();
  EXPECT_EQ(Occurrences(verbose.stdout_bytes, ": password cut to 8"), 12u)
      << verbose.stdout_bytes;
  EXPECT_TRUE(Holds(verbose.stdout_bytes, "  line 13: password cut to 8"));
  EXPECT_FALSE(Holds(verbose.stdout_bytes, "more; --verbose"));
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
    const RunResult result = Check(rows);
    EXPECT_EQ(result.exit_code, 1) << result.Summary();
    const std::string& report = result.stdout_bytes;
    EXPECT_TRUE(
        Holds(report, "Summary: something looks wrong.\n" + c.summary_line))
        << report;
    EXPECT_TRUE(Holds(report,
                      "  note     12  password longer than 8 "
                      "characters: TBBS keeps 8\n"))
        << report;
    EXPECT_EQ(WideLines(report), std::vector<std::string>());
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
    const RunResult hidden = Check({TransferRow::Typical("FIRST"), c.row});
    EXPECT_EQ(hidden.exit_code, 1) << hidden.Summary();
    EXPECT_TRUE(Holds(hidden.stdout_bytes, c.named)) << hidden.stdout_bytes;
    EXPECT_FALSE(Holds(hidden.stdout_bytes, c.password))
        << "the password was shown:\n"
        << hidden.stdout_bytes;
    EXPECT_FALSE(Holds(hidden.screen_raw, c.password)) << hidden.Summary();

    // The same report with the passwords asked for does hold it, so the
    // line above did reach a finding that would quote it.
    const RunResult shown =
        Check({TransferRow::Typical("FIRST"), c.row}, {"--show-passwords"});
    EXPECT_TRUE(Holds(shown.stdout_bytes, c.password)) << shown.stdout_bytes;
  }
}

TEST(CheckSummary, VerboseGoesOnlyWithCheck) {
  TempDir dir;
  RunOptions run;
  run.args = {"--verbose"};
  const RunResult result = harness::Run(kUserimp, dir, run);
  EXPECT_EQ(result.exit_code, 1) << result.Summary();
  EXPECT_TRUE(Holds(result.screen_raw,
                    "userimp: option \"--verbose\" goes only with --check"))
      << result.Summary();
  EXPECT_EQ(dir.List(), std::vector<std::string>());
}

}  // namespace
