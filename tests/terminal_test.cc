// The console and keyboard layer seen from outside: the probe program runs
// the programs' record loop at a pseudo-terminal and without one, and these
// tests read what the user would see, type keys and send signals; then the
// real userexp given keys that start with ESC but are not the abort key.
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
#include "tools/usergen.h"

namespace {

using harness::RunOptions;
using harness::RunResult;
using harness::Step;
using harness::TempDir;

const std::string kProbe = CONSOLE_PROBE_PATH;
const std::string kUserexp = USEREXP_PATH;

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

// ---------------------------------------------------------------- userexp

// Alt with a key, and cursor keys arriving faster than they are read (key
// repeat over a slow link), start with ESC but are not the abort key. The
// run is long enough for the keyboard to be read many times.
TEST(Keys, EscapeSequencesInOneBurstDoNotAbort) {
  TempDir dir;
  const std::size_t users = 40000;
  dir.WriteFile("USER.BBS",
                usergen::MakeUserFile(users, 5, usergen::Shape::kRealistic));
  std::string arrows;
  for (int i = 0; i < 30; ++i) arrows += "\x1b[A";
  for (const std::string& keys : {std::string("\x1bx"), arrows}) {
    SCOPED_TRACE(harness::Printable(keys));
    RunOptions options;
    options.terminal = true;
    options.args = {"out.txt"};
    options.typed_ahead = keys;
    const RunResult result = harness::Run(kUserexp, dir, options);
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    EXPECT_EQ(
        harness::LastMessage(result.screen).rfind("<<Finished conversion, ", 0),
        0u)
        << result.Summary();
  }
}

// The same burst followed by a lone Esc still aborts.
TEST(Keys, LoneEscapeAfterABurstAborts) {
  TempDir dir;
  dir.WriteFile("USER.BBS",
                usergen::MakeUserFile(40000, 5, usergen::Shape::kRealistic));
  std::string keys = "\x1bx";
  for (int i = 0; i < 30; ++i) keys += "\x1b[A";
  keys += "\x1b";
  RunOptions options;
  options.terminal = true;
  options.args = {"out.txt"};
  options.typed_ahead = keys;
  const RunResult result = harness::Run(kUserexp, dir, options);
  EXPECT_EQ(result.exit_code, 2) << result.Summary();
  EXPECT_EQ(harness::LastMessage(result.screen),
            "User requested program abort......");
}

}  // namespace
