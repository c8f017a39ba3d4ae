// Inputs that are not what they seem: pipes and devices, the importer's own
// files named as its input, names that exist twice in different letter case,
// and closed standard descriptors. Every refusal must come before any file is
// touched. (A run stopped while it waits on a pipe: fault_mid_run_test.cc;
// keys that only look like Esc: terminal_test.cc.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/fixtures/directory_snapshot.h"
#include "tests/fixtures/maximus_builder.h"
#include "tests/fixtures/userlog_builder.h"
#include "tests/harness/run.h"
#include "tests/harness/screen.h"
#include "tools/usergen.h"

namespace userkit {
namespace {

using harness::RunOptions;
using harness::RunResult;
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

// Each test sets up a temporary directory, runs the real exporter or importer in it, and judges
// the run by its exit code, the last message on the screen and the files left behind. For
// refusals, a snapshot taken before the run must equal one taken after it. The tests with closed
// descriptors have no screen to read, so they rely on exit codes and on comparing directories.
const std::string kUserexp = USEREXP_PATH;
const std::string kUserimp = USERIMP_PATH;

// The index is made for the same count as the log's, 2; change both together.
void PutTbbsFiles(const TempDir& dir) {
  dir.WriteFile("USERLOG.BBS", OldUserLog(PatternedHeader(), 2));
  dir.WriteFile("USERLOG.PTR", usergen::MakeOldPointerFile());
  dir.WriteFile("USERLOG.INX", usergen::MakeOldIndexFile(2));
}

std::string TwoUsers() {
  return TransferFile(
      {TransferRow::Typical("ANN").Line(), TransferRow::Typical("BOB").Line()});
}

// Opening a named pipe to read waits until someone opens it to write, and nobody does here. A
// program that opened it before looking at its type would hang.
void MakeFifo(const TempDir& dir, const std::string& name) {
  ASSERT_EQ(::mkfifo(dir.Path(name).c_str(), 0644), 0);
}

// The target is stored as written, so a bare name such as ULOGBBS.BAK is looked up in the link's
// own directory.
void Link(const TempDir& dir, const std::string& target,
          const std::string& name) {
  ASSERT_EQ(::symlink(target.c_str(), dir.Path(name).c_str()), 0);
}

// ---------------------------------------------------------------- refusals

struct Refusal {
  const char* what;
  // A reference, so it must name a string that outlives the table, as the two program paths at the
  // top do.
  const std::string& program;
  std::vector<std::string> args;
  // Also gets the options, since a case may have to change how standard input is set up.
  std::function<void(const TempDir&, RunOptions&)> prepare;
  // In this table, 1 means that the transfer file is one of the importer's own files, and 4 stands
  // for the other refusals.
  int exit_code;
  std::string message;  // the screen's last line
};

TEST(Refusals, NothingIsTouchedAndTheMessageSaysWhy) {
  const auto maximus = [](const TempDir& dir) {
    dir.WriteFile("USER.BBS", UserFile({JohnDoe()}));
  };
  const auto tbbs = [](const TempDir& dir) {
    PutTbbsFiles(dir);
    // The backup differs from the current log in header and user count, so a run that moved the
    // log over it before refusing would show in the snapshot.
    dir.WriteFile("ULOGBBS.BAK", OldUserLog(PatternedHeader(1), 1));
    dir.WriteFile("ULOGPTR.BAK", usergen::MakeOldPointerFile());
    dir.WriteFile("users.txt", TwoUsers());
  };
  // The lambdas below hold maximus and tbbs by reference, so both must be declared before the
  // table and stay alive until the loop has run.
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
         // The type must be taken from what the link leads to, as the link itself is no device.
         // Reading /dev/zero would not come to an end. The file is found under its small letters,
         // yet the message gives the name in capitals.
         Link(dir, "/dev/zero", "user.bbs");
       },
       4,
       "<< ERROR >> File: USER.BBS is a pipe or a device, not a plain file"},
      {"USER.BBS twice, in two letter cases",
       kUserexp,
       {"OUT.TXT"},
       [&](const TempDir& dir, RunOptions&) {
         maximus(dir);
         // This needs a file system that tells letter case apart; on another one it would
         // overwrite the first file and leave nothing to refuse.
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
         // The text is a valid transfer file, so only the pipe can be the reason for the refusal.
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
         // The name given is harmless, so comparing names is not enough: the importer has to find
         // out which file the link leads to, and the message names that file.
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
         // A double name is refused for a backup too, although the log and the transfer file are
         // each there once.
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
         // Written second but named first in the message, so the order there does not follow the
         // order in which the files were made.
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
    // Turns a run that waits on a pipe into a failure after ten seconds.
    options.timeout_ms = 10000;
    c.prepare(dir, options);
    // Taken after prepare, so that the case's own files count as the starting state, and before
    // the run, so that any change by the program shows.
    const Snapshot before = TakeSnapshot(dir);
    const RunResult result = harness::Run(c.program, dir, options);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    EXPECT_EQ(harness::LastMessage(result.screen), c.message)
        << result.Summary();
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
  // The same argument is refused when a pipe is behind it; the decision rests on what /dev/stdin
  // leads to and not on its name.
  options.stdin_path = "users.txt";
  const RunResult result = harness::Run(kUserimp, dir, options);
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(harness::LastMessage(result.screen),
            "<<Finished converting 2 records>>");
  // One header record and one record for each of the two users, 1536 bytes.
  EXPECT_EQ(dir.ReadFile("USERLOG.BBS").size(), 3 * 512u);
}

// ---------------------------------------------------------------- descriptors

// Started with standard output and error closed and no terminal, the screen
// has nowhere to go; it must not go into the first file opened.
TEST(ClosedDescriptors, DataFilesStayClean) {
  // A newly opened file gets the lowest free descriptor, so with 1 and 2 closed a data file could
  // take their place and receive the screen text. Running the same work with the descriptors open
  // gives the bytes to compare with.
  const std::string user_file = UserFile({JohnDoe(), JohnDoe()});
  TempDir closed;
  TempDir normal;
  for (const TempDir* dir : {&closed, &normal}) {
    dir->WriteFile("USER.BBS", user_file);
    PutTbbsFiles(*dir);
    RunOptions options;
    options.close_stdout_and_stderr = dir == &closed;
    options.args = {"users.txt"};
    // The exporter must run first, because it writes the users.txt that the importer then reads.
    EXPECT_EQ(harness::Run(kUserexp, *dir, options).exit_code, 0);
    EXPECT_EQ(harness::Run(kUserimp, *dir, options).exit_code, 0);
  }
  EXPECT_TRUE(SameDirectory(TakeSnapshot(normal), TakeSnapshot(closed)));

  // A failure after the old log was opened: its message must not land in it.
  TempDir failing;
  // One byte short of a full 512-byte record. The importer has to open the log to find this out,
  // so the message comes at a time when the log may hold a low descriptor.
  const std::string short_log = OldUserLog(PatternedHeader(), 0).substr(0, 511);
  failing.WriteFile("USERLOG.BBS", short_log);
  failing.WriteFile("input.txt", TwoUsers());
  const Snapshot before = TakeSnapshot(failing);
  RunOptions options;
  options.close_stdout_and_stderr = true;
  // With no screen, the exit code is the only sign of the failure. No argument is given, so the
  // importer reads the default input.txt.
  EXPECT_EQ(harness::Run(kUserimp, failing, options).exit_code, 4);
  EXPECT_TRUE(SameDirectory(before, TakeSnapshot(failing)));
}

}  // namespace
}  // namespace userkit
