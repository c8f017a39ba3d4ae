// Inputs that are not what they seem: pipes and devices, the importer's own
// files named as its input, names that exist twice in different letter case,
// closed standard descriptors, a run blocked on a pipe, and keys that only
// look like Esc. Every refusal must come before any file is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/directory_snapshot.h"
#include "tests/fixtures/maximus_builder.h"
#include "tests/fixtures/process_hold.h"
#include "tests/fixtures/userlog_builder.h"
#include "tests/harness/run.h"
#include "tests/harness/screen.h"
#include "tools/usergen.h"

namespace userkit {
namespace {

using harness::RunOptions;
using harness::RunResult;
using harness::Step;
using harness::TempDir;
using testing::JohnDoe;
using testing::UserFile;
using testing::files::SameDirectory;
using testing::files::Snapshot;
using testing::files::TakeSnapshot;
using userlog_fixture::OldUserLog;
using userlog_fixture::PatternedHeader;
using userlog_fixture::TransferFile;
using userlog_fixture::TransferRow;

const std::string kUserexp = USEREXP_PATH;
const std::string kUserimp = USERIMP_PATH;

// The last message, its wrapped lines joined again.
std::string LastLine(const RunResult& result) {
  const std::vector<std::string> lines = harness::Unwrapped(result.screen);
  return lines.empty() ? std::string() : lines.back();
}

void PutTbbsFiles(const TempDir& dir) {
  dir.WriteFile("USERLOG.BBS", OldUserLog(PatternedHeader(), 2));
  dir.WriteFile("USERLOG.PTR", usergen::MakeOldPointerFile());
  dir.WriteFile("USERLOG.INX", usergen::MakeOldIndexFile(2));
}

std::string TwoUsers() {
  return TransferFile(
      {TransferRow::Typical("ANN").Line(), TransferRow::Typical("BOB").Line()});
}

void MakeFifo(const TempDir& dir, const std::string& name) {
  ASSERT_EQ(::mkfifo(dir.Path(name).c_str(), 0644), 0);
}

void Link(const TempDir& dir, const std::string& target,
          const std::string& name) {
  ASSERT_EQ(::symlink(target.c_str(), dir.Path(name).c_str()), 0);
}

// ---------------------------------------------------------------- refusals

struct Refusal {
  const char* what;
  const std::string& program;
  std::vector<std::string> args;
  std::function<void(const TempDir&, RunOptions&)> prepare;
  int exit_code;
  std::string message;  // the screen's last line
};

TEST(Refusals, NothingIsTouchedAndTheMessageSaysWhy) {
  const auto maximus = [](const TempDir& dir) {
    dir.WriteFile("USER.BBS", UserFile({JohnDoe()}));
  };
  const auto tbbs = [](const TempDir& dir) {
    PutTbbsFiles(dir);
    dir.WriteFile("ULOGBBS.BAK", OldUserLog(PatternedHeader(1), 1));
    dir.WriteFile("ULOGPTR.BAK", usergen::MakeOldPointerFile());
    dir.WriteFile("users.txt", TwoUsers());
  };
  const std::vector<Refusal> cases = {
      {"USER.BBS a named pipe",
       kUserexp,
       {"OUT.TXT"},
       [](const TempDir& dir, RunOptions&) { MakeFifo(dir, "USER.BBS"); },
       4,
       "<< ERROR >> File: USER.BBS is a pipe or a device, not a plain file"},
      {"USER.BBS a link to a device",
       kUserexp,
       {"OUT.TXT"},
       [](const TempDir& dir, RunOptions&) {
         Link(dir, "/dev/zero", "user.bbs");
       },
       4,
       "<< ERROR >> File: USER.BBS is a pipe or a device, not a plain file"},
      {"USER.BBS twice, in two letter cases",
       kUserexp,
       {"OUT.TXT"},
       [&](const TempDir& dir, RunOptions&) {
         maximus(dir);
         dir.WriteFile("user.bbs", UserFile({JohnDoe(), JohnDoe()}));
       },
       4,
       "<< ERROR >> Names differ only in letter case: USER.BBS, user.bbs "
       "(keep only one)"},
      {"transfer file from a pipe",
       kUserimp,
       {"/dev/stdin"},
       [&](const TempDir& dir, RunOptions& options) {
         tbbs(dir);
         options.stdin_from_pipe = true;
         options.stdin_bytes = TwoUsers();
       },
       4,
       "<< ERROR >> File: /dev/stdin is a pipe or a device, not a plain file"},
      {"transfer file a named pipe",
       kUserimp,
       {"users.fifo"},
       [&](const TempDir& dir, RunOptions&) {
         tbbs(dir);
         MakeFifo(dir, "users.fifo");
       },
       4,
       "<< ERROR >> File: users.fifo is a pipe or a device, not a plain file"},
      {"transfer file USERLOG.BBS",
       kUserimp,
       {"USERLOG.BBS"},
       [&](const TempDir& dir, RunOptions&) { tbbs(dir); },
       1,
       "<< ERROR >> Input file may NOT be USERLOG.BBS"},
      {"transfer file userlog.ptr",
       kUserimp,
       {"userlog.ptr"},
       [&](const TempDir& dir, RunOptions&) { tbbs(dir); },
       1,
       "<< ERROR >> Input file may NOT be USERLOG.PTR"},
      {"transfer file UserLog.Inx",
       kUserimp,
       {"UserLog.Inx"},
       [&](const TempDir& dir, RunOptions&) { tbbs(dir); },
       1,
       "<< ERROR >> Input file may NOT be USERLOG.INX"},
      {"transfer file ULOGBBS.BAK",
       kUserimp,
       {"ULOGBBS.BAK"},
       [&](const TempDir& dir, RunOptions&) { tbbs(dir); },
       1,
       "<< ERROR >> Input file may NOT be ULOGBBS.BAK"},
      {"transfer file ./ulogptr.bak",
       kUserimp,
       {"./ulogptr.bak"},
       [&](const TempDir& dir, RunOptions&) { tbbs(dir); },
       1,
       "<< ERROR >> Input file may NOT be ULOGPTR.BAK"},
      {"transfer file a link to the old backup",
       kUserimp,
       {"edited.txt"},
       [&](const TempDir& dir, RunOptions&) {
         tbbs(dir);
         Link(dir, "ULOGBBS.BAK", "edited.txt");
       },
       1,
       "<< ERROR >> Input file may NOT be ULOGBBS.BAK"},
      {"USERLOG.BBS twice, in two letter cases",
       kUserimp,
       {"users.txt"},
       [&](const TempDir& dir, RunOptions&) {
         tbbs(dir);
         dir.WriteFile("userlog.bbs", OldUserLog(PatternedHeader(2), 7));
       },
       4,
       "<< ERROR >> Names differ only in letter case: USERLOG.BBS, "
       "userlog.bbs (keep only one)"},
      {"ULOGPTR.BAK twice",
       kUserimp,
       {"users.txt"},
       [&](const TempDir& dir, RunOptions&) {
         tbbs(dir);
         dir.WriteFile("UlogPtr.Bak", usergen::MakeOldPointerFile());
       },
       4,
       "<< ERROR >> Names differ only in letter case: ULOGPTR.BAK, "
       "UlogPtr.Bak (keep only one)"},
      {"the default input.txt twice",
       kUserimp,
       {},
       [&](const TempDir& dir, RunOptions&) {
         tbbs(dir);
         dir.WriteFile("input.txt", TwoUsers());
         dir.WriteFile("INPUT.TXT", TwoUsers());
       },
       4,
       "<< ERROR >> Names differ only in letter case: INPUT.TXT, input.txt "
       "(keep only one)"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    RunOptions options;
    options.args = c.args;
    options.timeout_ms = 10000;
    c.prepare(dir, options);
    const Snapshot before = TakeSnapshot(dir);
    const RunResult result = harness::Run(c.program, dir, options);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    EXPECT_EQ(LastLine(result), c.message) << result.Summary();
    EXPECT_EQ(result.stdout_bytes, "");
    EXPECT_TRUE(SameDirectory(before, TakeSnapshot(dir)));
  }
}

// /dev/stdin redirected from a file is a plain file, and is imported.
TEST(Refusals, StandardInputFromAFileIsImported) {
  TempDir dir;
  PutTbbsFiles(dir);
  dir.WriteFile("users.txt", TwoUsers());
  RunOptions options;
  options.args = {"/dev/stdin"};
  options.stdin_path = "users.txt";
  const RunResult result = harness::Run(kUserimp, dir, options);
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(LastLine(result), "<<Finished converting 2 records>>");
  EXPECT_EQ(dir.ReadFile("USERLOG.BBS").size(), 3 * 512u);
}

// ---------------------------------------------------------------- descriptors

// Started with standard output and error closed and no terminal, the screen
// has nowhere to go; it must not go into the first file opened.
TEST(ClosedDescriptors, DataFilesStayClean) {
  const std::string user_file = UserFile({JohnDoe(), JohnDoe()});
  TempDir closed;
  TempDir normal;
  for (const TempDir* dir : {&closed, &normal}) {
    dir->WriteFile("USER.BBS", user_file);
    PutTbbsFiles(*dir);
    RunOptions options;
    options.close_stdout_and_stderr = dir == &closed;
    options.args = {"users.txt"};
    EXPECT_EQ(harness::Run(kUserexp, *dir, options).exit_code, 0);
    EXPECT_EQ(harness::Run(kUserimp, *dir, options).exit_code, 0);
  }
  EXPECT_TRUE(SameDirectory(TakeSnapshot(normal), TakeSnapshot(closed)));

  // A failure after the old log was opened: its message must not land in it.
  TempDir failing;
  const std::string short_log = OldUserLog(PatternedHeader(), 0).substr(0, 511);
  failing.WriteFile("USERLOG.BBS", short_log);
  failing.WriteFile("input.txt", TwoUsers());
  const Snapshot before = TakeSnapshot(failing);
  RunOptions options;
  options.close_stdout_and_stderr = true;
  EXPECT_EQ(harness::Run(kUserimp, failing, options).exit_code, 4);
  EXPECT_TRUE(SameDirectory(before, TakeSnapshot(failing)));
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
    MakeFifo(dir, "out.fifo");
    RunOptions options;
    options.terminal = true;
    options.args = {"out.fifo"};
    options.timeout_ms = 10000;
    options.steps = {{.wait_for = "Output file is: out.fifo",
                      .signal = signal_number,
                      .ready = testing::hold::WaitsForPipePartner}};
    const RunResult result = harness::Run(kUserexp, dir, options);
    EXPECT_EQ(result.exit_code, 2) << result.Summary();
    EXPECT_EQ(LastLine(result), "User requested program abort......")
        << result.Summary();
    EXPECT_TRUE(result.terminal_restored) << result.Summary();
  }
}

// A job-control stop puts the terminal back as it was found; on continue the
// program takes its single-key mode again, so Esc aborts and is not echoed.
TEST(Stopping, KeyboardModeComesBackAfterStopAndContinue) {
  TempDir dir;
  dir.WriteFile("USER.BBS", UserFile({JohnDoe(), JohnDoe()}));
  MakeFifo(dir, "out.fifo");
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
  EXPECT_EQ(LastLine(result), "User requested program abort......")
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

// ---------------------------------------------------------------- keys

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
    EXPECT_EQ(LastLine(result).rfind("<<Finished conversion, ", 0), 0u)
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
  EXPECT_EQ(LastLine(result), "User requested program abort......");
}

}  // namespace
}  // namespace userkit
