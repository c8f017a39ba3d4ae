// A run stopped before its end: a stop signal at any moment of an export or
// an import, USER.BBS cut short by another process while the export reads
// it, the abort key typed during either run (and the other keys it must
// swallow), and a run stopped or signalled while it waits on a pipe.
// Whatever the fault and wherever it strikes, the same things must hold when
// the run is over: the exit code and the last message are the ones for that
// fault; a transfer file holds complete lines that begin the export;
// USERLOG.BBS holds whole records, the old header first; the user log from
// before the import is still on disk, byte for byte; and nothing else in the
// directory changed beyond the steps the run had taken when it stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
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
#include <thread>
#include <vector>

#include "shared/files.h"
#include "tests/fixtures/directory_snapshot.h"
#include "tests/fixtures/export_files.h"
#include "tests/fixtures/export_screen.h"
#include "tests/fixtures/import_files.h"
#include "tests/fixtures/import_screen.h"
#include "tests/fixtures/maximus_builder.h"
#include "tests/fixtures/migration_runs.h"
#include "tests/fixtures/process_hold.h"
#include "tests/fixtures/userlog_builder.h"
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
using testing::JohnDoe;
using testing::MaximusRecordBuilder;
using testing::UserFile;
using testing::export_files::ExpectCompleteLines;
using testing::export_files::MakeNumberedUsers;
using testing::export_files::NumberedUsers;
using testing::export_files::ZeroUserLine;
using testing::export_screen::ProgressLine;
using testing::export_screen::StoppedInLoopScreen;
using testing::import_files::HeaderAsWritten;
using testing::import_files::LargeFile;
using testing::import_files::NameIn;
using testing::import_files::NumberedTransferFile;
using testing::import_files::NumberedUser;
using testing::import_screen::NormalScreen;
using userlog_fixture::kRecordBytes;
using userlog_fixture::OldUserLog;
using userlog_fixture::PatternedHeader;
using userlog_fixture::RecordOf;
using userlog_fixture::SameBytes;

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
// of it: the blocks of a file, and 1.25 MiB more for the record loop to go
// through after the signal.
constexpr long long kStillToCome = kFileBlocks * kFileBlockSize + 1280 * 1024;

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

// ---------------------------------------------------------------- abort key

// Esc or Ctrl-C in the middle of a long export: the run ends with exit code 2
// and the transfer file holds only whole lines, the first ones of the export.
// The transfer file is a named pipe (or standard output is one) that the test
// stops reading after 64 KiB; the key is typed while the export waits on it,
// so it always lands inside the record loop, with most of the export still to
// come.
TEST(AbortKey, ExportLeavesOnlyCompleteLines) {
  constexpr long kUsers = 200000;
  constexpr std::size_t kReadUpTo = 65536;
  const NumberedUsers users = MakeNumberedUsers(kUsers);
  struct Case {
    const char* what;
    std::string key;
    bool named;  // otherwise standard output
  };
  const std::vector<Case> cases = {
      {"Esc", "\x1b", true},
      {"Ctrl-C", "\x03", true},
      {"Esc, transfer file on standard output", "\x1b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.WriteFile("USER.BBS", users.user_file);
    const std::string pipe_name = c.named ? "out.txt" : "out.fifo";
    testing::hold::FifoReader reader(dir.Path(pipe_name), kReadUpTo);
    RunOptions options;
    options.terminal = true;
    options.steps = {{.keys = c.key,
                      .ready = [&](pid_t) { return reader.Held(); },
                      .action = [&](pid_t, int) { reader.Release(); }}};
    options.timeout_ms = 120000;
    std::vector<std::string> args;
    if (c.named) {
      args.push_back(pipe_name);
    } else {
      options.stdout_path = pipe_name;
    }
    options.args = args;
    const RunResult result = harness::Run(kUserexp, dir, options);
    const std::string file = reader.Finish();

    EXPECT_TRUE(result.terminal_restored)
        << harness::DescribeTerminalDifference(result.terminal_before,
                                               result.terminal_after);
    const long lines = ExpectCompleteLines(file);
    EXPECT_TRUE(users.transfer_file.starts_with(file))
        << "the lines written are not the first lines of the export";
    EXPECT_EQ(result.exit_code, 2) << result.Summary();
    EXPECT_GE(file.size(), kReadUpTo);
    EXPECT_LT(lines, kUsers);
    EXPECT_EQ(result.screen, StoppedInLoopScreen(c.named ? pipe_name : "",
                                                 lines, kExportAbort))
        << result.Summary();
  }
}

// Keys typed before the run waits in the keyboard queue; each poll takes one.
// The exporter polls twice per record, before reading it and before
// converting it, deleted users included, so an Esc behind n other keys is
// taken by poll n + 1. The user file: ANNA, BERT (deleted), CARL (deleted),
// DORA, EMIL, FRED.
TEST(AbortKey, ExportPollsTwicePerRecordDeletedUsersIncluded) {
  MaximusRecordBuilder anna, bert, carl, dora, emil, fred;
  anna.SetText(mx::kName, "ANNA");
  bert.SetText(mx::kName, "BERT").SetDeleted();
  carl.SetText(mx::kName, "CARL").SetDeleted();
  dora.SetText(mx::kName, "DORA");
  emil.SetText(mx::kName, "EMIL");
  fred.SetText(mx::kName, "FRED");
  const std::string user_file = UserFile({anna, bert, carl, dora, emil, fred});
  struct Case {
    int keys_before_esc;
    std::vector<std::string> written;
  };
  const std::vector<Case> cases = {
      {0, {}},                // before reading ANNA
      {1, {}},                // before converting ANNA
      {2, {"ANNA"}},          // before reading BERT
      {3, {"ANNA"}},          // before converting BERT
      {6, {"ANNA"}},          // before reading DORA
      {8, {"ANNA", "DORA"}},  // before reading EMIL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.keys_before_esc) + " keys before Esc");
    TempDir dir;
    dir.WriteFile("USER.BBS", user_file);
    const int null_output = ::open("/dev/null", O_WRONLY);
    const std::string keys = std::string(c.keys_before_esc, 'x') + "\x1b";
    const harness::Spawned result =
        harness::Spawn(kUserexp, dir, {"out.txt"}, null_output, &keys);
    ::close(null_output);

    EXPECT_EQ(result.exit_code, 2)
        << harness::Printable(result.screen_raw, 2000);
    std::string expected(kVersionLine);
    for (const std::string& name : c.written) expected += ZeroUserLine(name);
    EXPECT_EQ(dir.ReadFile("out.txt"), expected);
    const std::vector<std::string> screen =
        harness::InterpretScreen(result.screen_raw);
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen.back(), kExportAbort);
  }
}

// Keys typed ahead wait in the keyboard queue, and each poll (one per record,
// after the record is written) takes one of them: an Esc or Ctrl-C behind n
// other keys ends the run after record n + 1, with exit code 9, the header
// and exactly those records. Ctrl-C typed before the program has its
// keyboard would be the terminal's interrupt character, so it is typed while
// the program waits to write its first screen to a terminal stopped by
// Ctrl-S, and Ctrl-Q lets it go on.
TEST(AbortKey, ImportLeavesTheHeaderAndWholeRecords) {
  constexpr std::size_t kUsers = 50000;
  const std::string transfer = NumberedTransferFile(kUsers);
  struct Case {
    const char* what;
    std::string typed_ahead;
    std::string keys;  // once the program waits on the stopped terminal
    std::size_t records;
  } cases[] = {
      {"Esc", "\x1b", "", 1},
      {"Ctrl-C", "\x13", "\x03\x11", 1},
      {"Esc behind 40 other keys", std::string(40, 'x') + "\x1b", "", 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string header = PatternedHeader(3);
    dir.WriteFile("USERLOG.BBS", OldUserLog(header, 2));
    dir.WriteFile("input.txt", transfer);
    RunOptions options;
    options.terminal = true;
    options.typed_ahead = c.typed_ahead;
    if (!c.keys.empty()) {
      options.steps = {
          {.keys = c.keys, .ready = userkit::testing::hold::BlockedWriting}};
    }
    const RunResult result = harness::Run(kUserimp, dir, options);

    EXPECT_TRUE(result.terminal_restored) << result.Summary();
    EXPECT_EQ(result.exit_code, 9) << result.Summary();
    ASSERT_GE(result.screen.size(), 3u);
    EXPECT_EQ(result.screen.back(), "Abort requested by user......");
    EXPECT_EQ(result.screen[result.screen.size() - 2], "");
    EXPECT_EQ(result.screen[result.screen.size() - 3],
              "Converting record #: " + std::to_string(c.records))
        << "the count shown is the number of records in the file";
    EXPECT_FALSE(ScreenShows(result, "<< ERROR >>"));
    EXPECT_FALSE(ScreenShows(result, "<<Finished"));
    const std::string log = LargeFile(dir, "USERLOG.BBS");
    ASSERT_EQ(log.size(), (c.records + 1) * kRecordBytes);
    EXPECT_TRUE(SameBytes(HeaderAsWritten(header), RecordOf(log, 0)));
    // Every record there is whole: its user's name and the same other bytes
    // as the first.
    const std::string first = RecordOf(log, 1);
    for (std::size_t r = 1; r <= c.records; ++r) {
      const std::string record = RecordOf(log, r);
      if (NameIn(record) != NumberedUser(r) ||
          record.substr(50) != first.substr(50)) {
        ADD_FAILURE() << "record " << r << " is not " << NumberedUser(r);
        break;
      }
    }
  }
}

// Letters, a blank, a tab and a cursor key (which reaches the terminal as
// ESC [ A but is one key, not Esc) are taken by the polls and swallowed: alone
// they leave the run to finish; with an Esc behind them, the Esc still ends
// the run, once the polls have taken the keys in front of it.
TEST(AbortKey, ImportSwallowsOtherKeys) {
  constexpr std::size_t kUsers = 50000;
  const std::string other_keys = "x q\t\x1b[A";
  for (const bool esc_behind : {false, true}) {
    SCOPED_TRACE(esc_behind ? "Esc behind them" : "other keys alone");
    TempDir dir;
    dir.WriteFile("USERLOG.BBS", OldUserLog(PatternedHeader(), 2));
    dir.WriteFile("input.txt", NumberedTransferFile(kUsers));
    RunOptions options;
    options.terminal = true;
    options.typed_ahead = other_keys + (esc_behind ? "\x1b" : "");
    const RunResult result = harness::Run(kUserimp, dir, options);
    EXPECT_TRUE(result.terminal_restored);
    const std::size_t records =
        LargeFile(dir, "USERLOG.BBS").size() / kRecordBytes - 1;
    if (!esc_behind) {
      EXPECT_EQ(result.exit_code, 0) << result.Summary();
      EXPECT_EQ(result.screen, NormalScreen("input.txt", kUsers));
      EXPECT_EQ(records, kUsers);
      continue;
    }
    EXPECT_EQ(result.exit_code, 9) << result.Summary();
    // Five keys in front of the Esc, the cursor key one of them.
    EXPECT_EQ(records, 6u) << result.Summary();
  }
}

// ---------------------------------------------------------------- stopping

// Nothing reads the named pipe, so opening it waits for ever; a stop signal
// sent while the program waits there (read from /proc) must end the run as
// the abort key does, with the terminal put back.
TEST(Stopping, SignalBreaksAWaitOnAPipe) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    dir.WriteFile("USER.BBS", UserFile({JohnDoe()}));
    ASSERT_EQ(::mkfifo(dir.Path("out.fifo").c_str(), 0644), 0);
    RunOptions options;
    options.terminal = true;
    options.args = {"out.fifo"};
    options.timeout_ms = 10000;
    options.steps = {{.wait_for = "Output file is: out.fifo",
                      .signal = signal_number,
                      .ready = testing::hold::WaitsForPipePartner}};
    const RunResult result = harness::Run(kUserexp, dir, options);
    EXPECT_EQ(result.exit_code, 2) << result.Summary();
    EXPECT_EQ(harness::LastMessage(result.screen),
              "User requested program abort......")
        << result.Summary();
    EXPECT_TRUE(result.terminal_restored) << result.Summary();
  }
}

// A job-control stop puts the terminal back as it was found; on continue the
// program takes its single-key mode again, so Esc aborts and is not echoed.
TEST(Stopping, KeyboardModeComesBackAfterStopAndContinue) {
  TempDir dir;
  dir.WriteFile("USER.BBS", UserFile({JohnDoe(), JohnDoe()}));
  ASSERT_EQ(::mkfifo(dir.Path("out.fifo").c_str(), 0644), 0);
  // The run waits on the pipe while it is stopped and continued and Esc is
  // typed; only then a reader comes, and the first poll finds the Esc. Each
  // step waits for the state /proc shows: waiting on the pipe, stopped,
  // waiting on the pipe again once continued.
  std::thread reader;
  const auto read_the_pipe = [&](pid_t, int) {
    reader = std::thread([&] {
      const int fd = ::open(dir.Path("out.fifo").c_str(), O_RDONLY);
      char buffer[4096];
      while (fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0) {
      }
      if (fd >= 0) ::close(fd);
    });
  };
  const auto stopped = [](pid_t pid) {
    return testing::hold::ProcessState(pid) == 'T';
  };
  RunOptions options;
  options.terminal = true;
  options.args = {"out.fifo"};
  options.timeout_ms = 10000;
  options.steps = {{.wait_for = "Output file is: out.fifo",
                    .signal = SIGTSTP,
                    .ready = testing::hold::WaitsForPipePartner},
                   {.signal = SIGCONT, .ready = stopped},
                   {.keys = "\x1b",
                    .ready = testing::hold::WaitsForPipePartner,
                    .action = read_the_pipe}};
  const RunResult result = harness::Run(kUserexp, dir, options);
  if (reader.joinable()) reader.join();
  EXPECT_EQ(result.exit_code, 2) << result.Summary();
  EXPECT_EQ(harness::LastMessage(result.screen),
            "User requested program abort......")
      << result.Summary();
  ASSERT_EQ(result.terminal_at_step.size(), 3u);
  // While stopped: the modes as found. Continued: no echo, single keys.
  EXPECT_EQ(harness::DescribeTerminalDifference(result.terminal_before,
                                                result.terminal_at_step[1]),
            "");
  EXPECT_EQ(result.terminal_at_step[2].c_lflag & (ECHO | ICANON), 0u);
  EXPECT_EQ(result.screen_raw.find("^["), std::string::npos)
      << result.Summary();
  EXPECT_TRUE(result.terminal_restored) << result.Summary();
}

// Another program stops the run with SIGSTOP, which cannot be caught, and a
// shell puts the terminal back in line mode while it is stopped; on SIGCONT
// the program takes its keyboard mode again, so Esc is not echoed and
// aborts. The export waits on a pipe that nobody reads yet, so nothing but
// the Esc can end it: the reader comes once the keyboard mode is back and
// the Esc typed.
TEST(Stopping, EscAbortsAnExportAfterAnUncaughtStopAndALineModeReset) {
  TempDir dir;
  dir.WriteFile("USER.BBS", UserFile({JohnDoe(), JohnDoe()}));
  ASSERT_EQ(::mkfifo(dir.Path("out.fifo").c_str(), 0600), 0);
  int reader = -1;
  const auto stopped = [](pid_t program, int) {
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(program), &info,
             WSTOPPED | WEXITED | WNOWAIT);
  };
  int terminal_seen = -1;  // the terminal's master side, once a step gave it
  const auto to_line_mode = [&](pid_t program, int terminal) {
    terminal_seen = terminal;
    stopped(program, terminal);
    termios modes{};
    ASSERT_EQ(::tcgetattr(terminal, &modes), 0);
    modes.c_lflag |= ICANON | ECHO | ISIG;
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &modes), 0);
  };
  const auto keyboard_mode = [&](pid_t) {
    termios modes{};
    return ::tcgetattr(terminal_seen, &modes) == 0 &&
           (modes.c_lflag & (ICANON | ECHO)) == 0;
  };
  const auto come_to_read = [&](pid_t, int) {
    reader = ::open(dir.Path("out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
  };
  RunOptions options;
  options.terminal = true;
  options.args = {"out.fifo"};
  options.timeout_ms = 15000;
  Step stop{"Output file is: out.fifo", "", SIGSTOP};
  Step reset_and_continue{"", "", SIGCONT};
  reset_and_continue.action = to_line_mode;
  Step escape{"", "\x1b"};
  escape.ready = keyboard_mode;
  escape.action = come_to_read;
  options.steps = {stop, reset_and_continue, escape};
  const RunResult result = harness::Run(kUserexp, dir, options);

  EXPECT_EQ(result.exit_code, 2) << result.Summary();
  ASSERT_FALSE(result.screen.empty());
  EXPECT_EQ(result.screen.back(), "User requested program abort......")
      << result.Summary();
  EXPECT_EQ(result.screen_raw.find("^["), std::string::npos)
      << result.Summary();
  EXPECT_TRUE(result.terminal_restored) << harness::DescribeTerminalDifference(
      result.terminal_before, result.terminal_after);
  ASSERT_GE(reader, 0) << "the reader never came";
  char got[64] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 5);
  EXPECT_EQ(std::string(got), "1.0\r\n");
  ::close(reader);
}

}  // namespace
}  // namespace userkit
