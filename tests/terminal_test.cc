// The console and keyboard layer seen from outside: the probe program runs
// the programs' record loop at a pseudo-terminal and without one, and these
// tests read what the user would see, type keys and send signals.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/harness/run.h"
#include "tests/harness/screen.h"

namespace {

using harness::RunOptions;
using harness::RunResult;
using harness::Step;
using harness::TempDir;

const std::string kProbe = CONSOLE_PROBE_PATH;
const std::string kShell = "/bin/sh";

constexpr std::string_view kProgressLabel = "Currently converting record # ";
constexpr std::string_view kAbortMessage = "User requested program abort......";
// Far more records than any run that is to be interrupted can reach, so the
// key or signal always meets the loop still running.
const std::string kEndlessCount = "1000000";
constexpr int kInterruptedTimeoutMs = 20000;

RunOptions Options(std::vector<std::string> args, bool terminal) {
  RunOptions options;
  options.args = std::move(args);
  options.terminal = terminal;
  return options;
}

// Options for a run that is to be interrupted once counting has begun.
RunOptions Interrupted(bool terminal, Step step) {
  RunOptions options = Options({kEndlessCount}, terminal);
  // Replaces whatever wait_for the caller passed, so callers leave it empty and name only the key
  // or the signal.
  step.wait_for = kProgressLabel;
  options.steps = {std::move(step)};
  options.timeout_ms = kInterruptedTimeoutMs;
  return options;
}

// For 200 the lines are the banner, "Currently converting record # 200" and "<<Finished, 200>>".
// Only the last count is expected, because the counts are written over one another on one line.
std::vector<std::string> FinishedScreen(int count) {
  return {"Probe banner", std::string(kProgressLabel) + std::to_string(count),
          "<<Finished, " + std::to_string(count) + ">>"};
}

// rfind with position 0 can match only at the start, so this is a prefix test. What follows the
// label must be digits alone: "57" passes, "57 x" does not. An empty rest is refused separately,
// since find_first_not_of finds nothing in it and would let a bare label pass.
bool IsProgressLine(const std::string& line) {
  if (line.rfind(kProgressLabel, 0) != 0) return false;
  const std::string count = line.substr(kProgressLabel.size());
  return !count.empty() &&
         count.find_first_not_of("0123456789") == std::string::npos;
}

// An interrupted run: the count where it stopped, one blank line, then the
// abort text with nothing in front of it.
void ExpectAbortScreen(const RunResult& result) {
  // The lines are indexed below, so a wrong number of them must stop here. The ASSERT leaves only
  // this helper; the calling test still runs its remaining checks.
  ASSERT_EQ(result.screen.size(), 4u) << result.Summary();
  EXPECT_EQ(result.screen[0], "Probe banner");
  // Where the run stops depends on timing, so the form of the line is checked and not its number.
  EXPECT_TRUE(IsProgressLine(result.screen[1])) << result.Summary();
  EXPECT_EQ(result.screen[2], "");
  EXPECT_EQ(result.screen[3], kAbortMessage);
  EXPECT_EQ(result.screen_raw.find("<< ERROR >>"), std::string::npos);
}

// ---------------------------------------------------------------- screen

struct ScreenCase {
  const char* name;
  std::string_view raw;
  std::vector<std::string> lines;
  // Zero-based cursor column after the last byte. It need not be the length of the last line:
  // after "# 2" and its backspaces the line has three characters and the cursor is at 2.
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

// In the first count case "# 1" and seven spaces reach column 10, eight backspaces return to 2,
// and "2" lands on "1". In the next, "7" and seven spaces cover all of "1000". Cursor sequences
// count from 1, so "3;5" puts x on the third line at zero-based column 4 and leaves the cursor at
// 5. The lone escape's literal is split because "7b" would be read as more digits of the hex
// escape.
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
      harness::Run(kShell, dir, Options({"-c", "stty raw -echo"}, true));
  ASSERT_EQ(changed.exit_code, 0) << changed.Summary();
  EXPECT_FALSE(changed.terminal_restored);
  ASSERT_TRUE(changed.terminal_checked);
  EXPECT_EQ(changed.terminal_after.c_lflag & (ICANON | ECHO), 0u);

  const RunResult restored = harness::Run(
      kShell, dir,
      Options({"-c", "saved=$(stty -g); stty raw -echo; stty \"$saved\""},
              true));
  ASSERT_EQ(restored.exit_code, 0) << restored.Summary();
  EXPECT_TRUE(restored.terminal_restored) << restored.Summary();
  // The terminal started in line mode, so stty raw had something to change and the restored result
  // is not trivially true.
  EXPECT_NE(restored.terminal_before.c_lflag & ICANON, 0u);
}

// Run under EXPECT_NONFATAL_FAILURE, which wants exactly one failure. The harness's own timeout
// report is that one, so both checks here must hold: a failed one would add a second and fail the
// test.
void RunForever() {
  TempDir dir;
  RunOptions options = Options({"-c", "sleep 600"}, true);
  options.timeout_ms = 300;
  const RunResult result = harness::Run(kShell, dir, options);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.term_signal, SIGKILL);
}

void WaitForTextNeverShown() {
  TempDir dir;
  RunOptions options = Options({"-c", "echo shown >&2"}, true);
  // The first step only waits, with no key and no signal. The second can never be met because the
  // shell exits after its one line, so steps_done stays at 1.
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
    // Opening /dev/tty works only in a process with a controlling terminal; otherwise the
    // redirection fails and the shell returns a non-zero status.
    const RunResult result =
        harness::Run(kShell, dir, Options({"-c", "true </dev/tty"}, terminal));
    EXPECT_EQ(result.exit_code == 0, terminal) << result.Summary();
  }
}

TEST(HarnessTest, StandardOutputStaysApartFromTheScreen) {
  TempDir dir;
  // Standard error is the screen here, so each printf marks one stream. The later runs copy these
  // options and change only where standard output goes.
  const RunOptions base =
      Options({"-c", "printf out; printf screen >&2"}, true);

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

// ---------------------------------------------------------------- probe

TEST(ConsoleTest, RunAtTerminalShowsFinalCountAndPutsTerminalBack) {
  TempDir dir;
  const RunResult result = harness::Run(kProbe, dir, Options({"200"}, true));
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(result.screen, FinishedScreen(200)) << result.Summary();
  EXPECT_NE(result.screen_raw.find("\x1b[2J\x1b[H"), std::string::npos);
  EXPECT_NE(result.screen_raw.find("\x1b[40m"), std::string::npos);
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_TRUE(result.terminal_restored) << result.Summary();
}

TEST(ConsoleTest, KeyboardGivesSingleUnechoedKeysAndOthersAreDropped) {
  TempDir dir;
  RunOptions options = Options({"400"}, true);
  options.steps = {{std::string(kProgressLabel), "x", 0}};
  const RunResult result = harness::Run(kProbe, dir, options);
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(result.screen, FinishedScreen(400)) << result.Summary();
  // None of the expected lines contains an x, so one in the raw bytes points to an echo of the
  // typed key.
  EXPECT_EQ(result.screen_raw.find('x'), std::string::npos)
      << "the key was echoed";
  EXPECT_TRUE(result.terminal_restored) << result.Summary();

  ASSERT_EQ(result.terminal_at_step.size(), 1u);
  const termios& during = result.terminal_at_step[0];
  EXPECT_EQ(during.c_lflag & ICANON, 0u) << "keys wait for a line end";
  EXPECT_EQ(during.c_lflag & ECHO, 0u) << "keys are echoed";
  EXPECT_EQ(during.c_lflag & ISIG, 0u) << "Ctrl-C raises a signal";
  // With line mode off and both values 0, read returns at once with nothing when no key waits, so
  // polling the keyboard does not hold up the record loop.
  EXPECT_EQ(during.c_cc[VMIN], 0) << "a read waits for a key";
  EXPECT_EQ(during.c_cc[VTIME], 0) << "a read waits for a key";
  // Output processing has to stay on for "\n" to reach the screen as "\r\n"; without it each new
  // line would begin below the end of the last.
  EXPECT_NE(during.c_oflag & OPOST, 0u) << "output processing was turned off";
  EXPECT_NE(during.c_oflag & ONLCR, 0u) << "output processing was turned off";
}

TEST(ConsoleTest, CursorAndFunctionKeysAreDroppedNotTakenForEsc) {
  // Each sequence begins with 0x1b, the byte the Esc key sends by itself. The program has to tell
  // the lone byte, which aborts, from one with more behind it; reaching 400 shows that it did.
  for (const char* key : {"\x1b[A", "\x1b[15~", "\x1bOP"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(key)));
    TempDir dir;
    RunOptions options = Options({"400"}, true);
    options.steps = {{std::string(kProgressLabel), key, 0}};
    const RunResult result = harness::Run(kProbe, dir, options);
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    EXPECT_EQ(result.screen, FinishedScreen(400)) << result.Summary();
  }
}

struct AbortKey {
  const char* name;
  const char* key;
};

void PrintTo(const AbortKey& k, std::ostream* out) { *out << k.name; }

class AbortKeyTest : public testing::TestWithParam<AbortKey> {};

TEST_P(AbortKeyTest, EndsRunWithAbortMessage) {
  TempDir dir;
  const RunResult result =
      harness::Run(kProbe, dir, Interrupted(true, {"", GetParam().key, 0}));
  EXPECT_EQ(result.exit_code, 2) << result.Summary();
  ExpectAbortScreen(result);
  EXPECT_TRUE(result.terminal_restored) << result.Summary();
  EXPECT_TRUE(dir.Exists("files.closed"));
}

// Ctrl-C arrives as the plain byte 0x03 because ISIG is off while the program runs, so it takes
// the keyboard's path. SIGINT as a signal is covered by StopSignalTest.
INSTANTIATE_TEST_SUITE_P(Keys, AbortKeyTest,
                         testing::Values(AbortKey{"Esc", "\x1b"},
                                         AbortKey{"CtrlC", "\x03"}),
                         [](const testing::TestParamInfo<AbortKey>& param) {
                           return std::string(param.param.name);
                         });

class StopSignalTest : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(StopSignalTest, EndsRunLikeTheAbortKey) {
  const auto [signal_number, terminal] = GetParam();
  TempDir dir;
  const RunResult result =
      harness::Run(kProbe, dir, Interrupted(terminal, {"", "", signal_number}));
  EXPECT_EQ(result.exit_code, 2) << result.Summary();
  ExpectAbortScreen(result);
  if (terminal) {
    EXPECT_TRUE(result.terminal_restored) << result.Summary();
  }
  EXPECT_TRUE(dir.Exists("files.closed"));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopSignalTest,
    testing::Combine(testing::Values(SIGTERM, SIGHUP, SIGINT), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<int, bool>>& param) {
      const int signal_number = std::get<0>(param.param);
      // Whatever is not SIGTERM or SIGHUP is named Int, so a further signal in the list needs its
      // own branch, or its tests would share a name.
      const std::string name = signal_number == SIGTERM  ? "Term"
                               : signal_number == SIGHUP ? "Hup"
                                                         : "Int";
      return name + (std::get<1>(param.param) ? "AtTerminal" : "NoTerminal");
    });

// The ways out other than the abort, at a terminal and without one.
class EndingTest : public testing::TestWithParam<bool> {
 protected:
  // The test parameter decides whether the run has a terminal. An empty mode is still passed as an
  // argument, and the probe then runs to its normal end.
  RunResult RunProbe(const TempDir& dir, const char* mode) {
    return harness::Run(kProbe, dir, Options({"200", mode}, GetParam()));
  }
  // At a terminal its modes are back as found; without one, not a single
  // control sequence was written for a terminal that is not there.
  void ExpectTerminalLeftAsFound(const RunResult& result) {
    if (GetParam()) {
      EXPECT_TRUE(result.terminal_restored) << result.Summary();
    } else {
      EXPECT_EQ(result.screen_raw.find('\x1b'), std::string::npos)
          << "escape sequences without a terminal\n"
          << result.Summary();
    }
  }
};

TEST_P(EndingTest, NormalEndKeepsScreenOffStandardOutput) {
  TempDir dir;
  const RunResult result = RunProbe(dir, "");
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(result.screen, FinishedScreen(200)) << result.Summary();
  EXPECT_EQ(result.stdout_bytes, "");
  ExpectTerminalLeftAsFound(result);
}

TEST_P(EndingTest, FatalErrorShowsMessageClosesFilesAndResetsColour) {
  TempDir dir;
  const RunResult result = RunProbe(dir, "fatal");
  EXPECT_EQ(result.exit_code, 4) << result.Summary();
  // The error comes at record 100 of the 200. The count keeps its line, a blank line follows, and
  // the message stands on a line of its own.
  const std::vector<std::string> expected = {
      "Probe banner", std::string(kProgressLabel) + "100", "",
      "<< ERROR >> boom"};
  EXPECT_EQ(result.screen, expected) << result.Summary();
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_TRUE(dir.Exists("files.closed"));
  ExpectTerminalLeftAsFound(result);
  if (GetParam()) {
    const std::size_t message = result.screen_raw.find("boom");
    const std::size_t grey = result.screen_raw.rfind("\x1b[37m");
    // The separate npos test is needed because npos is the largest size_t, so a missing grey would
    // pass the comparison. rfind takes the last grey, which must come after the message.
    EXPECT_TRUE(grey != std::string::npos && grey > message)
        << "text colour not reset after the message\n"
        << result.Summary();
  }
}

// Standard output is captured here, not the screen: the operator must still
// see the line, once.
TEST_P(EndingTest, GenericStopLineGoesToStandardOutputAndToTheScreen) {
  TempDir dir;
  const RunResult result = RunProbe(dir, "runtime");
  EXPECT_EQ(result.exit_code, 101) << result.Summary();
  // regex_match has to cover the whole output, so a second line or anything around the first one
  // fails. Only the form of the address is fixed: four upper-case hex digits on each side of the
  // colon.
  EXPECT_TRUE(std::regex_match(
      result.stdout_bytes,
      std::regex("Runtime error 101 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
      << result.Summary();
  const std::size_t shown = result.screen_raw.find("Runtime error");
  ASSERT_NE(shown, std::string::npos) << result.Summary();
  EXPECT_EQ(result.screen_raw.find("Runtime error", shown + 1),
            std::string::npos);
  // back() on an empty vector is undefined, so the test must stop here first. The screen line has
  // lost its line end, which is put back for the comparison.
  ASSERT_FALSE(result.screen.empty());
  EXPECT_EQ(result.screen.back() + "\r\n", result.stdout_bytes);
  // Here the generic stop differs from the fatal error and the abort, which do leave this file
  // behind.
  EXPECT_FALSE(dir.Exists("files.closed")) << "the generic stop closed files";
  ExpectTerminalLeftAsFound(result);
}

INSTANTIATE_TEST_SUITE_P(Screens, EndingTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                           return param.param ? "AtTerminal" : "NoTerminal";
                         });

}  // namespace
