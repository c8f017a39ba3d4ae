// Faults that strike while a run is inside its record loop: a stop signal at
// any moment of an export or an import, and USER.BBS cut short by another
// process while the export reads it.
// Whatever the fault and wherever it strikes, the same things must hold when
// the run is over: the exit code and the last message are the ones for that
// fault; a transfer file holds complete lines that begin the export;
// USERLOG.BBS holds whole records, the old header first; the user log from
// before the import is still on disk, byte for byte; and nothing else in the
// directory changed beyond the steps the run had taken when it stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fixtures/directory_snapshot.h"
#include "tests/fixtures/export_screen.h"
#include "tests/fixtures/maximus_builder.h"
#include "tests/fixtures/process_hold.h"
#include "tests/fixtures/migration_runs.h"
#include "tests/harness/run.h"
#include "tests/harness/screen.h"

namespace userkit {
namespace {

namespace mx = testing::mx;

using namespace userkit::testing::files;  // NOLINT: test helpers
using namespace userkit::testing::runs;   // NOLINT: test helpers

using harness::RunOptions;
using harness::RunResult;
using harness::Step;
using harness::TempDir;
using testing::export_screen::ProgressLine;

const std::string kUserexp = USEREXP_PATH;
const std::string kUserimp = USERIMP_PATH;

const std::pair<int, const char*> kStopSignals[] = {
    {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};

// The transfer file is a named pipe that the test stops reading after this
// much: the export then waits inside its record loop, far from its end.
constexpr std::size_t kHoldAt = 256 * 1024;

// Steps that send a stop signal to a run inside its record loop: the run is
// stopped (SIGSTOP) once the screen shows loop_text, which it writes just
// before the loop; the signal goes only when /proc shows it stopped and
// far_from_the_end(pid) holds (at least a few blocks of records still to
// come, whatever it keeps in memory); then it is continued. *inside tells
// whether the signal went. A run that got too far before the stop took hold
// (or ended first) is continued without it.
std::vector<Step> SignalInsideTheLoop(
    const std::string& loop_text, std::function<bool(pid_t)> far_from_the_end,
    int signal, bool* inside) {
  auto held = std::make_shared<pid_t>(0);
  return {{.wait_for = loop_text, .signal = SIGSTOP},
          {.ready =
               [=](pid_t pid) {
                 const char state = testing::hold::ProcessState(pid);
                 if (state == 'Z' || state == 0) {
                   *inside = false;  // over before the stop came
                   return true;
                 }
                 if (state != 'T') return false;
                 *inside = far_from_the_end(pid);
                 *held = pid;
                 return true;
               },
           .action =
               [=](pid_t, int) {
                 if (*held == 0) return;
                 if (*inside) ::kill(*held, signal);
                 ::kill(*held, SIGCONT);
               }}};
}

// Room for what a run may hold in memory beyond what /proc and the disk show
// of it: several of its 256 KiB blocks.
constexpr long long kStillToCome = 2 * 1024 * 1024;

// A stop signal inside the record loop of an export ends the run as the
// abort key does: exit code 2, the abort message, the count of the lines
// kept, complete lines that begin the export, the terminal as it was. A stop
// that came too late to be inside the loop is not counted, and the run is
// tried again. Sent once the total shows, after the loop, the signal changes
// nothing: the run ends normally.
TEST(FaultStopSignal, ExportEndsWithCompleteLinesWheneverTheSignalComes) {
  const Migration& m = HugeExport();
  ASSERT_GT(static_cast<long long>(m.user_file.size()), 4 * kStillToCome);
  constexpr int kAttempts = 20;
  for (const auto& [signal, signal_name] : kStopSignals) {
    for (const bool in_loop : {true, false}) {
      SCOPED_TRACE(std::string(signal_name) +
                   (in_loop ? " inside the record loop" : " after the total"));
      int counted = 0;
      for (int attempt = 0; attempt < kAttempts && counted == 0; ++attempt) {
        TempDir dir;
        dir.WriteFile("USER.BBS", m.user_file);
        bool inside = false;
        RunOptions options;
        options.args = {"out.txt"};
        options.terminal = true;
        options.timeout_ms = 120000;
        if (in_loop) {
          const std::string user_file_path = dir.Path("USER.BBS");
          options.steps = SignalInsideTheLoop(
              "Currently converting record #",
              [&m, user_file_path](pid_t pid) {
                const long long read =
                    testing::hold::OpenFilePosition(pid, user_file_path);
                return read >= 0 &&
                       read + kStillToCome <
                           static_cast<long long>(m.user_file.size());
              },
              signal, &inside);
        } else {
          options.steps = {
              {.wait_for = "<<Finished conversion", .signal = signal}};
        }
        const RunResult result = harness::Run(kUserexp, dir, options);

        EXPECT_EQ(result.term_signal, 0) << result.Summary();
        EXPECT_TRUE(result.terminal_restored)
            << harness::DescribeTerminalDifference(result.terminal_before,
                                                   result.terminal_after);
        const std::string file = ReadOrFail(dir.Path("out.txt"));
        const std::size_t lines = ExpectWholeLinesOfTheExport(m, file);
        EXPECT_TRUE(SameBytes(m.user_file, ReadOrFail(dir.Path("USER.BBS"))));
        if (!inside) {
          if (in_loop) continue;  // stopped too late: not counted
          ++counted;
          EXPECT_EQ(result.exit_code, 0) << result.Summary();
          EXPECT_EQ(file.size(), m.transfer.size());
          EXPECT_EQ(LastLine(result), "<<Finished conversion, " +
                                          std::to_string(m.lines) +
                                          " records output>>")
              << result.Summary();
          continue;
        }
        ++counted;
        EXPECT_EQ(result.exit_code, 2) << result.Summary();
        EXPECT_LT(lines, m.lines);
        EXPECT_EQ(ScreenTail(result, 3),
                  (std::vector<std::string>{ProgressLine(lines), "",
                                            kExportAbort}))
            << result.Summary();
        EXPECT_FALSE(ScreenShows(result, "<< ERROR >>")) << result.Summary();
      }
      EXPECT_EQ(counted, 1) << "no run was stopped inside the record loop in "
                            << kAttempts << " attempts";
    }
  }
}

// The same for an import: a stop signal inside the record loop ends it as
// the abort key does (exit code 9, the abort message, the count of the
// records kept; the first poll comes after the first record), at a terminal
// and without one; sent once the total shows, it changes nothing. Wherever
// it stopped, the replacement of the TBBS files is complete, USERLOG.BBS
// holds whole records that begin the import, and the old user log is
// ULOGBBS.BAK.
TEST(FaultStopSignal, ImportEndsWithWholeRecordsWheneverTheSignalComes) {
  const Migration& m = LargeMigration();
  ASSERT_GT(static_cast<long long>(m.new_log.size()), 3 * kStillToCome);
  constexpr int kAttempts = 20;
  for (const bool terminal : {true, false}) {
    for (const auto& [signal, signal_name] : kStopSignals) {
      for (const bool in_loop : {true, false}) {
        SCOPED_TRACE(std::string(signal_name) +
                     (terminal ? " at a terminal" : " without a terminal") +
                     (in_loop ? " inside the record loop" : " after the total"));
        int counted = 0;
        for (int attempt = 0; attempt < kAttempts && counted == 0; ++attempt) {
          TempDir dir;
          WriteTbbsDirectory(dir, m);
          const Snapshot before = TakeSnapshot(dir);
          bool inside = false;
          RunOptions options;
          options.terminal = terminal;
          options.timeout_ms = 120000;
          if (in_loop) {
            const std::string log_path = dir.Path("USERLOG.BBS");
            options.steps = SignalInsideTheLoop(
                "Converting record #:",
                [&m, log_path](pid_t) {
                  struct stat info;
                  return ::stat(log_path.c_str(), &info) == 0 &&
                         info.st_size + kStillToCome <
                             static_cast<long long>(m.new_log.size());
                },
                signal, &inside);
          } else {
            options.steps = {
                {.wait_for = "<<Finished converting", .signal = signal}};
          }
          const RunResult result = harness::Run(kUserimp, dir, options);

          EXPECT_EQ(result.term_signal, 0) << result.Summary();
          if (terminal) {
            EXPECT_TRUE(result.terminal_restored)
                << harness::DescribeTerminalDifference(result.terminal_before,
                                                       result.terminal_after);
          }
          EXPECT_TRUE(OldUserLogSurvives(dir, m));
          const std::string log = ReadOrFail(dir.Path("USERLOG.BBS"));
          const std::size_t records = ExpectWholeRecordsOfTheImport(m, log);
          EXPECT_TRUE(SameDirectory(AfterImportStages(before, kEveryStage, log),
                                    TakeSnapshot(dir)));
          if (!inside) {
            if (in_loop) continue;  // stopped too late: not counted
            ++counted;
            EXPECT_EQ(result.exit_code, 0) << result.Summary();
            EXPECT_EQ(records, m.lines);
            EXPECT_EQ(LastLine(result), "<<Finished converting " +
                                            std::to_string(m.lines) +
                                            " records>>")
                << result.Summary();
            continue;
          }
          ++counted;
          EXPECT_EQ(result.exit_code, 9) << result.Summary();
          EXPECT_GE(records, 1u);
          EXPECT_LT(records, m.lines);
          EXPECT_EQ(ScreenTail(result, 3),
                    (std::vector<std::string>{ImportCountLine(records), "",
                                              kImportAbort}))
              << result.Summary();
          EXPECT_FALSE(ScreenShows(result, "<< ERROR >>")) << result.Summary();
        }
        EXPECT_EQ(counted, 1) << "no run was stopped inside the record loop in "
                              << kAttempts << " attempts";
      }
    }
  }
}

// Another process cuts USER.BBS short, to a length that ends inside a
// record, while the export waits inside its record loop (its transfer file a
// named pipe the test stops reading, the export then stopped with SIGSTOP so
// that /proc shows how far it has read). The export reads on to the new end
// and stops there with "Tried to read beyond eof", keeping the complete lines
// of every whole record before the cut.
TEST(FaultShortenedUserFile, ExportStopsAtTheNewEndWithCompleteLines) {
  const Migration& m = LargeMigration();
  const std::size_t whole = m.user_file.size();
  // Past the point the export has read when it is held: inside the next
  // record, a hundred records on, and one byte short of the end.
  const std::vector<std::size_t> beyond_read = {7, 100 * kMaximusRecord + 123};
  std::vector<std::size_t> cases = beyond_read;
  cases.push_back(SIZE_MAX);
  for (const std::size_t beyond : cases) {
    SCOPED_TRACE(beyond == SIZE_MAX ? std::string("cut one byte short")
                                    : "cut " + std::to_string(beyond) +
                                          " bytes past what was read");
    TempDir dir;
    dir.WriteFile("USER.BBS", m.user_file);
    const std::string user_file_path = dir.Path("USER.BBS");
    testing::hold::FifoReader reader(dir.Path("out.txt"), kHoldAt);
    long long read_so_far = -1;
    std::size_t length = 0;
    bool truncated = false;
    pid_t held_pid = 0;
    RunOptions options;
    options.args = {"out.txt"};
    options.terminal = true;
    options.timeout_ms = 120000;
    options.steps = {
        {.signal = SIGSTOP, .ready = [&](pid_t) { return reader.Held(); }},
        {.ready =
             [&](pid_t pid) {
               if (testing::hold::ProcessState(pid) != 'T') return false;
               held_pid = pid;
               read_so_far = testing::hold::OpenFilePosition(pid, user_file_path);
               return true;
             },
         .action =
             [&](pid_t, int) {
               length = beyond == SIZE_MAX
                            ? whole - 1
                            : static_cast<std::size_t>(read_so_far) + beyond;
               if (read_so_far >= 0 && length < whole) {
                 truncated = ::truncate(user_file_path.c_str(),
                                        static_cast<off_t>(length)) == 0;
               }
               ::kill(held_pid, SIGCONT);
               reader.Release();
             }}};
    const RunResult result = harness::Run(kUserexp, dir, options);
    const std::string file = reader.Finish();

    ASSERT_GE(read_so_far, 0) << "USER.BBS was not open when held";
    ASSERT_LT(length, whole) << "the export had read " << read_so_far
                             << " of " << whole << " bytes when held";
    EXPECT_TRUE(truncated);
    EXPECT_EQ(result.term_signal, 0) << result.Summary();
    EXPECT_TRUE(result.terminal_restored)
        << harness::DescribeTerminalDifference(result.terminal_before,
                                               result.terminal_after);
    const std::size_t lines = ExpectWholeLinesOfTheExport(m, file);
    EXPECT_TRUE(
        SameBytes(m.user_file.substr(0, length), ReadOrFail(user_file_path)))
        << "USER.BBS changed beyond the cut";
    EXPECT_EQ(result.exit_code, 4) << result.Summary();
    EXPECT_EQ(
        ScreenTail(result, 3),
        (std::vector<std::string>{ProgressLine(lines), "", kReadBeyondEof}))
        << result.Summary();
    EXPECT_EQ(lines, m.lines_before[length / kMaximusRecord])
        << "not every whole record before the cut was exported";
  }
}

}  // namespace
}  // namespace userkit
