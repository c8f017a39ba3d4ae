// The test harness itself, for the other tests lean on it: the screen it
// reads back from a program's raw output, and that it sees a terminal left
// changed, a hung program, a step that never came, the controlling terminal
// and standard output apart from the screen. The program it runs here is the
// shell, so nothing of the kit is needed.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/harness/run.h"
#include "tests/harness/screen.h"

namespace {

using harness::RunOptions;
using harness::RunResult;
using harness::TempDir;

const std::string kShell = "/bin/sh";

// A run of the shell on script, at a pseudo-terminal or without one.
RunOptions Shell(std::string script, bool terminal) {
  RunOptions options;
  options.args = {"-c", std::move(script)};
  options.terminal = terminal;
  return options;
}

// ---------------------------------------------------------------- screen

struct ScreenCase {
  const char* name;
  std::string_view raw;
  std::vector<std::string> lines;
  std::size_t column;
};

void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.name; }

class InterpretScreenTest : public testing::TestWithParam<ScreenCase> {};

TEST_P(InterpretScreenTest, ShowsWhatTheUserReads) {
  const ScreenCase& c = GetParam();
  const harness::ScreenState state = harness::InterpretScreenState(c.raw);
  EXPECT_EQ(state.lines, c.lines);
  EXPECT_EQ(state.column, c.column);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterpretScreenTest,
    testing::Values(
        ScreenCase{"BackspaceThenOverwrite", "abc\bX", {"abX"}, 3},
        ScreenCase{"ProgressCountsOverwriteEachOther",
                   "# 1       \b\b\b\b\b\b\b\b2       \b\b\b\b\b\b\b\b",
                   {"# 2"},
                   2},
        ScreenCase{"ShorterCountHidesLongerOne",
                   "1000    \b\b\b\b\b\b\b\b7       \b\b\b\b\b\b\b\b",
                   {"7"},
                   0},
        ScreenCase{"BackspaceStopsAtFirstColumn", "\b\bab\b\b\bc", {"cb"}, 1},
        ScreenCase{
            "CarriageReturnOverwritesFromStart", "abcdef\rXY", {"XYcdef"}, 2},
        ScreenCase{"PtyAndPipeLineEndsReadTheSame",
                   "one\r\ntwo\nthree",
                   {"one", "two", "three"},
                   5},
        ScreenCase{"BlankLinesKeptTrailingOnesDropped",
                   "a  \n\n\nb\n\n",
                   {"a", "", "", "b"},
                   0},
        ScreenCase{
            "ColoursInvisible", "\x1b[40m\x1b[37mgrey\x1b[0m", {"grey"}, 4},
        ScreenCase{"ClearAndHomeForgetEarlierText",
                   "old\nolder\x1b[2J\x1b[Hnew",
                   {"new"},
                   3},
        ScreenCase{"CursorPositioning", "\x1b[3;5Hx", {"", "", "    x"}, 5},
        ScreenCase{"EraseToEndOfLine", "abcdef\r\x1b[K", {}, 0},
        ScreenCase{"LoneEscapeTakesOneByte",
                   "a\x1b"
                   "7b",
                   {"ab"},
                   2},
        ScreenCase{"TabToNextStop", "a\tb", {"a       b"}, 9},
        ScreenCase{"HighBytesArePrintable", "\xb0\xdb", {"\xb0\xdb"}, 2}),
    [](const testing::TestParamInfo<ScreenCase>& param) {
      return std::string(param.param.name);
    });

// ---------------------------------------------------------------- harness

// The terminal checks below are only worth something if the harness can see
// a terminal left changed.
TEST(HarnessTest, SeesWhetherTheTerminalWasPutBack) {
  TempDir dir;
  const RunResult changed =
      harness::Run(kShell, dir, Shell("stty raw -echo", true));
  ASSERT_EQ(changed.exit_code, 0) << changed.Summary();
  EXPECT_FALSE(changed.terminal_restored);
  ASSERT_TRUE(changed.terminal_checked);
  EXPECT_EQ(changed.terminal_after.c_lflag & (ICANON | ECHO), 0u);

  const RunResult restored = harness::Run(
      kShell, dir,
      Shell("saved=$(stty -g); stty raw -echo; stty \"$saved\"", true));
  ASSERT_EQ(restored.exit_code, 0) << restored.Summary();
  EXPECT_TRUE(restored.terminal_restored) << restored.Summary();
  EXPECT_NE(restored.terminal_before.c_lflag & ICANON, 0u);
}

void RunForever() {
  TempDir dir;
  RunOptions options = Shell("sleep 600", true);
  options.timeout_ms = 300;
  const RunResult result = harness::Run(kShell, dir, options);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.term_signal, SIGKILL);
}

void WaitForTextNeverShown() {
  TempDir dir;
  RunOptions options = Shell("echo shown >&2", true);
  options.steps = {{"shown", "", 0}, {"never", "x", 0}};
  const RunResult result = harness::Run(kShell, dir, options);
  EXPECT_EQ(result.steps_done, 1u);
}

// A hung program or a prompt that never came must fail the test that ran it,
// not hang the suite or pass unnoticed.
TEST(HarnessTest, ReportsHungProgramsAndMissedSteps) {
  EXPECT_NONFATAL_FAILURE(RunForever(), "did not end within 300 ms");
  EXPECT_NONFATAL_FAILURE(WaitForTextNeverShown(),
                          "ended before the screen showed \"never\" (step 2)");
}

TEST(HarnessTest, ControllingTerminalOnlyOnTerminalRuns) {
  TempDir dir;
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal run" : "run without terminal");
    const RunResult result =
        harness::Run(kShell, dir, Shell("true </dev/tty", terminal));
    EXPECT_EQ(result.exit_code == 0, terminal) << result.Summary();
  }
}

TEST(HarnessTest, StandardOutputStaysApartFromTheScreen) {
  TempDir dir;
  const RunOptions base = Shell("printf out; printf screen >&2", true);

  const RunResult captured = harness::Run(kShell, dir, base);
  EXPECT_EQ(captured.stdout_bytes, "out");
  EXPECT_EQ(captured.screen, std::vector<std::string>{"screen"});

  RunOptions to_file = base;
  to_file.stdout_path = "output.txt";
  const RunResult filed = harness::Run(kShell, dir, to_file);
  EXPECT_EQ(dir.ReadFile("output.txt"), "out");
  EXPECT_EQ(filed.stdout_bytes, "");

  RunOptions to_terminal = base;
  to_terminal.stdout_to_terminal = true;
  const RunResult shown = harness::Run(kShell, dir, to_terminal);
  EXPECT_EQ(shown.screen, std::vector<std::string>{"outscreen"});
}

}  // namespace
