// What a run sends a terminal beside its text, on every way out: the colours
// it changed are reset before it ends, NO_COLOR keeps colour off, and a
// terminal without a TERM, or a dumb one, gets no escape sequence at all.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/harness/run.h"

namespace {

using harness::RunOptions;
using harness::RunResult;
using harness::Step;
using harness::TempDir;

const std::string kProbe = CONSOLE_PROBE_PATH;
const std::string kUserexp = USEREXP_PATH;

constexpr char kReset[] = "\x1b[0m";
const std::regex kColour("\x1b\\[[0-9;]*m");

struct Ending {
  const char* name;
  std::vector<std::string> args;
  int exit_code;
  Step step;  // the key or signal that ends the run early, if any
};

const Ending kEndings[] = {
    {"normal end", {"200"}, 0, {}},
    {"fatal error", {"200", "fatal"}, 4, {}},
    {"generic stop", {"200", "runtime"}, 101, {}},
    {"Esc", {"1000000"}, 2, {"Currently converting record # ", "\x1b", 0}},
    {"SIGTERM", {"1000000"}, 2, {"Currently converting record # ", "", SIGTERM}},
};

RunResult RunProbe(const Ending& ending,
                   const std::vector<std::string>& environment) {
  TempDir dir;
  RunOptions options;
  options.args = ending.args;
  options.terminal = true;
  options.environment = environment;
  if (!ending.step.wait_for.empty()) options.steps = {ending.step};
  options.timeout_ms = 20000;
  return harness::Run(kProbe, dir, options);
}

TEST(ScreenEscapes, ColoursAreResetBeforeEveryWayOut) {
  for (const Ending& ending : kEndings) {
    SCOPED_TRACE(ending.name);
    const RunResult result = RunProbe(ending, {});
    EXPECT_EQ(result.exit_code, ending.exit_code) << result.Summary();
    const std::string& raw = result.screen_raw;
    ASSERT_TRUE(std::regex_search(raw, kColour)) << result.Summary();
    // The last sequence sent is the reset.
    const std::size_t reset = raw.rfind(kReset);
    ASSERT_NE(reset, std::string::npos) << result.Summary();
    EXPECT_EQ(raw.find('\x1b', reset + 1), std::string::npos)
        << result.Summary();
    EXPECT_TRUE(result.terminal_restored) << result.Summary();
  }
}

TEST(ScreenEscapes, NoColourWithNoColorAndNoEscapeAtADumbTerminal) {
  const struct {
    const char* name;
    std::vector<std::string> environment;
    bool clear_allowed;
  } terminals[] = {
      {"NO_COLOR", {"NO_COLOR=1"}, true},
      {"TERM=dumb", {"TERM=dumb"}, false},
      {"no TERM", {"TERM"}, false},
      // An empty NO_COLOR does not count (no-color.org); the dumb TERM wins.
      {"TERM=dumb, empty NO_COLOR", {"TERM=dumb", "NO_COLOR="}, false},
  };
  for (const auto& terminal : terminals) {
    for (const Ending& ending : kEndings) {
      SCOPED_TRACE(std::string(terminal.name) + ", " + ending.name);
      const RunResult result = RunProbe(ending, terminal.environment);
      EXPECT_EQ(result.exit_code, ending.exit_code) << result.Summary();
      const std::string& raw = result.screen_raw;
      EXPECT_FALSE(std::regex_search(raw, kColour)) << result.Summary();
      if (terminal.clear_allowed) {
        EXPECT_NE(raw.find("\x1b[2J"), std::string::npos) << result.Summary();
      } else {
        EXPECT_EQ(raw.find('\x1b'), std::string::npos) << result.Summary();
      }
      EXPECT_TRUE(result.terminal_restored) << result.Summary();
    }
  }
}

// The real program, not only the probe: its banner's colour is reset at the
// end, and with NO_COLOR it sends none.
TEST(ScreenEscapes, ExporterResetsWhatItSets) {
  for (const bool no_color : {false, true}) {
    SCOPED_TRACE(no_color ? "NO_COLOR" : "colour");
    TempDir dir;
    RunOptions options;
    options.args = {"OUT.TXT"};
    options.terminal = true;
    if (no_color) options.environment = {"NO_COLOR=yes"};
    const RunResult result = harness::Run(kUserexp, dir, options);
    EXPECT_EQ(result.exit_code, 4) << result.Summary();  // no USER.BBS
    const std::string& raw = result.screen_raw;
    if (no_color) {
      EXPECT_FALSE(std::regex_search(raw, kColour)) << result.Summary();
    } else {
      EXPECT_NE(raw.find("\x1b[40m"), std::string::npos) << result.Summary();
      EXPECT_TRUE(raw.ends_with(kReset)) << result.Summary();
    }
  }
}

}  // namespace
