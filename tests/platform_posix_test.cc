// Tests of the POSIX platform layer. Each test works in its own temporary
// directory, made the current directory for the test. Whatever needs
// StartProcess (signal handlers, a changed terminal, an exit) runs in a forked
// child in a session of its own, so it never has a terminal and the test
// program keeps its own signal handling.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- helpers

class ScratchDirectory : public ::testing::Test {
 protected:
  // GoogleTest runs TearDown even when SetUp fails, so the steps are ordered to be undone from any
  // point. directory_ is set only after mkdtemp has succeeded, and previous_ is saved before the
  // chdir, so a failed chdir still leaves enough to clean up.
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which then
    // holds the real directory name.
    std::string pattern =
        (fs::temp_directory_path() / "platform_posix_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    directory_ = pattern;
    previous_ = fs::current_path();
    ASSERT_EQ(chdir(directory_.c_str()), 0) << std::strerror(errno);
  }

  void TearDown() override {
    // An empty directory_ means mkdtemp failed. There is then nothing to remove, and previous_ was
    // not saved yet.
    if (directory_.empty()) return;
    // The test must step out of the directory before removing it, or the next test would start in
    // a current directory that no longer exists.
    EXPECT_EQ(chdir(previous_.c_str()), 0) << std::strerror(errno);
    // The error_code overload keeps remove_all from throwing, so leftovers in the temporary
    // directory do not fail a test that passed.
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }

  // Made with plain system calls, so the code under test builds none of the
  // state it is checked against.
  static void MakeFile(const std::string& name, const std::string& bytes,
                       mode_t mode = 0644) {
    // The mode given to open is filtered by the umask, so the file starts as 0600 and fchmod below
    // sets the exact mode. Doing that after the write also keeps the order right for 0444 files,
    // whose bytes must go in first.
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << name << ": " << std::strerror(errno);
    // A short write counts as a failure here. The ASSERT macros return from this helper alone, so
    // the calling test runs on with a failure recorded.
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(fchmod(fd, mode), 0);
    ASSERT_EQ(close(fd), 0);
  }

  static void MakeDirectory(const std::string& name) {
    ASSERT_EQ(mkdir(name.c_str(), 0755), 0)
        << name << ": " << std::strerror(errno);
  }

  // Opens the name exactly as spelled, without the letter-case folding of OpenFile, so it also
  // proves under which spelling a file is stored. A file that cannot be opened gives "<missing>",
  // which differs from the empty string of an empty file.
  static std::string Contents(const std::string& name) {
    const int fd = open(name.c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    std::string bytes;
    char buffer[256];
    ssize_t count;
    while ((count = read(fd, buffer, sizeof buffer)) > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
    }
    close(fd);
    return bytes;
  }

  // The names in the current directory, exactly as stored.
  static std::set<std::string> Entries() {
    std::set<std::string> names;
    // directory_iterator leaves out "." and "..", so an empty directory gives an empty set. The
    // set also removes any dependence on the order in which the system lists names.
    for (const auto& entry : fs::directory_iterator(".")) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Empty until mkdtemp has succeeded; TearDown relies on that.
  fs::path directory_;
  fs::path previous_;
};

// Opens, closes again on success, and gives the result. A failed open must
// leave the File closed.
IoResult OpenResult(const std::string& name, OpenMode mode) {
  // Starts with a handle already set, so the check after a failed open catches an OpenFile that
  // leaves the File as it found it.
  File file{12345};
  const IoResult result = OpenFile(name, mode, &file);
  if (result == io::kOk) {
    EXPECT_TRUE(file.IsOpen()) << name;
    // Closing here keeps the descriptors of successful opens from piling up over a long table of
    // cases.
    EXPECT_EQ(CloseFile(file), io::kOk) << name;
  } else {
    EXPECT_FALSE(file.IsOpen()) << name;
  }
  return result;
}

// Reads from the current position in a single call and leaves the file open for the caller.
// Contents beyond 4096 bytes would be cut, so it suits the short files of these tests.
std::string ReadAll(File file) {
  std::string bytes(4096, '\0');
  std::size_t got = 0;
  EXPECT_EQ(ReadFile(file, bytes.data(), bytes.size(), &got), io::kOk);
  bytes.resize(got);
  return bytes;
}

struct ChildOutcome {
  // The -1 stays when pipe or fork failed. Its low seven bits are not zero, so on Linux WIFEXITED
  // is false for it and a caller that checks for a normal exit fails.
  int status = -1;     // as waitpid gives it
  std::string report;  // what the child wrote to its report pipe
};

// Runs body in a forked child that has left the terminal's session. The child
// writes its findings to the report descriptor it is given and then exits 0,
// unless body ends the process itself.
ChildOutcome RunChild(const std::function<void(int report)>& body) {
  ChildOutcome outcome;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return outcome;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return outcome;
  }
  if (pid == 0) {
    // After the fork both processes hold both ends of the pipe. The child keeps the write end and
    // the parent the read end.
    close(pipe_fds[0]);
    // setsid fails for a process group leader, which a freshly forked child is not. Exit code 120
    // with an empty report marks that case.
    if (setsid() < 0) _exit(120);
    // An EXPECT that fails in the child is counted in the child's copy of the test program and is
    // lost with it. Findings therefore have to go through the pipe and be compared in the parent.
    body(pipe_fds[1]);
    // _exit skips the exit handlers and stdio buffers copied from the parent, and keeps the child
    // from running on into the remaining tests.
    _exit(0);
  }
  // Without this close the parent would itself hold a write end, and the loop below would never
  // see the end of the pipe.
  close(pipe_fds[1]);
  char buffer[512];
  ssize_t count;
  // The pipe is drained before waitpid. The other way round, a child whose report fills the pipe
  // would block in write while the parent waits for it to exit.
  while ((count = read(pipe_fds[0], buffer, sizeof buffer)) != 0) {
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) break;
    outcome.report.append(buffer, static_cast<std::size_t>(count));
  }
  close(pipe_fds[0]);
  // Only an interrupted wait is repeated; another error leaves the status as it was.
  while (waitpid(pid, &outcome.status, 0) < 0 && errno == EINTR) {
  }
  return outcome;
}

// write may take just part of the text, so the loop goes on from the first byte not yet taken. On
// an error it gives up quietly, and the parent then sees a report that does not match.
void Report(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t count = write(fd, text.data() + done, text.size() - done);
    if (count <= 0) return;
    done += static_cast<std::size_t>(count);
  }
}

void StartWithArguments(std::vector<std::string> arguments) {
  // StartProcess keeps copies, but the strings must be writable like a real
  // argv and outlive the call.
  static std::vector<std::string> storage;
  // Points into storage, so the two are kept together and both outlive the call.
  static std::vector<char*> argv;
  // storage is filled before any pointer is taken: a short string may keep its characters inside
  // the string object, so moving it afterwards would leave argv pointing at the old place.
  storage = std::move(arguments);
  argv.clear();
  for (std::string& argument : storage) argv.push_back(argument.data());
  // argv ends with a null pointer as the C standard requires, while the count passed below comes
  // from storage and leaves it out.
  argv.push_back(nullptr);
  StartProcess(static_cast<int>(storage.size()), argv.data());
}

// Joins result and byte count into one text the child can report, so that result 29 with nothing
// written becomes "29 0".
std::string Describe(IoResult result, std::size_t count) {
  return std::to_string(result) + " " + std::to_string(count);
}

// ---------------------------------------------------------------- results

using PlatformResults = ScratchDirectory;

// Sets up one file or descriptor for each kind of failure, then runs a table of calls against
// them. The entries share these files and run in order, so a call that wrongly succeeded could
// also upset later entries; the checks after the loop look for such damage.
TEST_F(PlatformResults, SystemFailuresGiveDosResults) {
  MakeFile("present.dat", "data");
  MakeFile("locked.dat", "keep", 0444);
  MakeFile("taken.dat", "taken");
  MakeFile("wild*.dat", "literal");
  MakeDirectory("folder");
  ASSERT_EQ(symlink("loop", "loop"), 0);

  // A socket file cannot be opened: the system says ENXIO.
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a small fixed array, and the path of the temporary directory might not fit. The
  // short relative name works because the fixture has made that directory current.
  std::strcpy(address.sun_path, "socket");
  ASSERT_EQ(
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);

  File write_only;
  // kCreate empties present.dat, so its "data" is gone from here on. The handle serves the case
  // below that reads from a file open only for writing.
  ASSERT_EQ(OpenFile("present.dat", OpenMode::kCreate, &write_only), io::kOk);
  // Closed at a number far above the lowest free one, so no descriptor opened
  // later in this test is given it again.
  File closed{fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 900)};
  // The duplication fails when the process may not have a descriptor as high as 900. The handle is
  // then -1, and the test stops here instead of testing the wrong thing.
  ASSERT_GE(closed.handle, 900);
  ASSERT_EQ(CloseFile(closed), io::kOk);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);

  struct Case {
    const char* what;
    // Called only in the loop below, not while the table is built. The lambdas that capture by
    // reference need write_only, closed, pipe_fds and too_long to be alive until then, so the
    // cleanup comes after the loop.
    std::function<IoResult()> run;
    IoResult expected;
  };
  // One character more than a single name may have, so the system refuses it for its length before
  // it matters whether the file exists.
  const std::string too_long(NAME_MAX + 1, 'n');
  const std::vector<Case> cases = {
      {"open a missing file",
       [] { return OpenResult("absent.dat", OpenMode::kRead); },
       io::kFileNotFound},
      {"open a missing file read-write",
       [] { return OpenResult("absent.dat", OpenMode::kReadWrite); },
       io::kFileNotFound},
      {"open in a missing directory",
       [] { return OpenResult("nowhere/absent.dat", OpenMode::kRead); },
       io::kPathNotFound},
      {"create in a missing directory",
       [] { return OpenResult("nowhere/new.dat", OpenMode::kCreate); },
       io::kPathNotFound},
      {"a file used as a directory",
       [] { return OpenResult("present.dat/inner", OpenMode::kRead); },
       io::kPathNotFound},
      {"a name too long",
       [&] { return OpenResult(too_long, OpenMode::kCreate); },
       io::kPathNotFound},
      {"a symbolic link loop",
       [] { return OpenResult("loop", OpenMode::kRead); }, io::kPathNotFound},
      {"a name with a wildcard, even one that exists",
       [] { return OpenResult("wild*.dat", OpenMode::kRead); },
       io::kFileNotFound},
      {"a name with '?'",
       [] { return OpenResult("present.da?", OpenMode::kCreate); },
       io::kFileNotFound},
      {"a read-only file opened read-write",
       [] { return OpenResult("locked.dat", OpenMode::kReadWrite); },
       io::kAccessDenied},
      {"a read-only file created over",
       [] { return OpenResult("locked.dat", OpenMode::kCreate); },
       io::kAccessDenied},
      {"a directory opened to read",
       [] { return OpenResult("folder", OpenMode::kRead); }, io::kAccessDenied},
      {"a directory opened read-write",
       [] { return OpenResult("folder", OpenMode::kReadWrite); },
       io::kAccessDenied},
      {"a directory created over",
       [] { return OpenResult("folder", OpenMode::kCreate); },
       io::kAccessDenied},
      {"a socket opened", [] { return OpenResult("socket", OpenMode::kRead); },
       io::kInvalidDrive},
      {"delete a read-only file", [] { return DeleteFile("locked.dat"); },
       io::kAccessDenied},
      {"delete a directory", [] { return DeleteFile("folder"); },
       io::kAccessDenied},
      {"delete a missing file", [] { return DeleteFile("absent.dat"); },
       io::kFileNotFound},
      {"delete in a missing directory",
       [] { return DeleteFile("nowhere/absent.dat"); }, io::kPathNotFound},
      {"delete a literal wildcard name", [] { return DeleteFile("wild*.dat"); },
       io::kFileNotFound},
      {"rename onto an existing file",
       [] { return RenameFile("present.dat", "taken.dat"); },
       io::kAccessDenied},
      {"rename onto an existing file in another case",
       [] { return RenameFile("present.dat", "TAKEN.DAT"); },
       io::kAccessDenied},
      {"rename onto a read-only file",
       [] { return RenameFile("present.dat", "locked.dat"); },
       io::kAccessDenied},
      {"rename a missing file",
       [] { return RenameFile("absent.dat", "new.dat"); }, io::kFileNotFound},
      {"rename from a missing directory",
       [] { return RenameFile("nowhere/absent.dat", "new.dat"); },
       io::kPathNotFound},
      {"rename into a missing directory",
       [] { return RenameFile("present.dat", "nowhere/new.dat"); },
       io::kPathNotFound},
      {"write to a full device",
       [] {
         // Linux lets /dev/full be opened as usual and fails writes to it with ENOSPC, which gives
         // a full disk without filling one. written starts at 99 so that the 0 expected below must
         // come from WriteFile.
         File full;
         EXPECT_EQ(OpenFile("/dev/full", OpenMode::kCreate, &full), io::kOk);
         std::size_t written = 99;
         const IoResult result = WriteFile(full, "abc", 3, &written);
         EXPECT_EQ(written, 0u);
         CloseFile(full);
         return result;
       },
       io::kDiskFull},
      {"an empty write to a full device",
       [] {
         // An empty write passes neither data nor a place for the count, and the device's error is
         // still expected. A length of zero must therefore not be a shortcut to kOk inside
         // WriteFile.
         File full;
         EXPECT_EQ(OpenFile("/dev/full", OpenMode::kReadWrite, &full), io::kOk);
         const IoResult result = WriteFile(full, nullptr, 0, nullptr);
         CloseFile(full);
         return result;
       },
       io::kDiskFull},
      {"read from a file open only for writing",
       [&] {
         char byte;
         std::size_t got = 0;
         return ReadFile(write_only, &byte, 1, &got);
       },
       io::kInvalidHandle},
      {"write to a closed handle",
       [&] { return WriteFile(closed, "x", 1, nullptr); }, io::kInvalidHandle},
      {"close a closed handle", [&] { return CloseFile(closed); },
       io::kInvalidHandle},
      {"a handle beyond any descriptor",
       [] {
         // The low 32 bits of 1 << 40 are all zero, so a handle merely cast to int would become
         // descriptor 0, standard input. The expected result requires a range check before the
         // handle is narrowed.
         std::uint64_t length;
         return FileLength(File{std::intptr_t{1} << 40}, &length);
       },
       io::kInvalidHandle},
      {"the position of a pipe, an error without a row of its own",
       [&] {
         // A pipe has no position, so lseek fails on it with ESPIPE. This case pins the result
         // given to a system error that the mapping does not list.
         std::uint64_t position;
         return FilePosition(File{pipe_fds[0]}, &position);
       },
       io::kInvalidFunction},
  };
  for (const Case& test_case : cases) {
    // Adds the case's description to the failures reported inside the loop body, including those
    // from OpenResult, which cannot name the case itself.
    SCOPED_TRACE(test_case.what);
    EXPECT_EQ(test_case.run(), test_case.expected);
  }

  // The refusals changed nothing.
  EXPECT_EQ(Contents("locked.dat"), "keep");
  EXPECT_EQ(Contents("taken.dat"), "taken");
  EXPECT_TRUE(fs::is_directory("folder"));
  // Only its existence is checked, because opening it with kCreate above had already emptied it.
  // It was the source of several refused renames and must still be there.
  EXPECT_TRUE(fs::exists("present.dat"));
  EXPECT_EQ(Contents("wild*.dat"), "literal");

  CloseFile(write_only);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  close(listener);
}

TEST_F(PlatformResults, RenameAcrossFileSystemsIsNotSameDevice) {
  struct stat here;
  struct stat shm;
  ASSERT_EQ(stat(".", &here), 0);
  // The order of the two conditions matters: shm is not filled in when stat fails, so st_dev may
  // be compared only after it has succeeded.
  if (stat("/dev/shm", &shm) != 0 || shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  MakeFile("moving.dat", "x");
  // The process number keeps test programs running at the same time from using the same name in
  // the shared directory.
  const std::string target =
      "/dev/shm/platform_posix_test_" + std::to_string(getpid());
  EXPECT_EQ(RenameFile("moving.dat", target), io::kNotSameDevice);
  // The source must stay where it was: RenameFile is expected to report the different file system,
  // not to copy the file and delete the original.
  EXPECT_TRUE(fs::exists("moving.dat"));
  // Normally there is nothing to remove and this fails unnoticed. It clears the shared directory
  // should the rename have left a file there.
  unlink(target.c_str());
}

// Lowered limits last for the life of a process, so each case runs in a child that ends with them.
// The expected texts are the literal result numbers, followed where useful by the count written
// and the file length.
TEST_F(PlatformResults, LimitsReachedInAChildGiveDosResults) {
  struct Case {
    const char* what;
    std::function<void(int report)> body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a write past the file size limit stops at the limit",
       [](int report) {
         StartWithArguments({"prog"});
         rlimit limit;
         getrlimit(RLIMIT_FSIZE, &limit);
         // Of the 1500 bytes the system accepts 1000, and a further write at the limit fails with
         // EFBIG and raises SIGXFSZ, which by default ends the process. The body does not handle
         // that signal itself, so the platform layer must, or the parent reports a child ended by
         // a signal.
         limit.rlim_cur = 1000;
         setrlimit(RLIMIT_FSIZE, &limit);
         File file;
         OpenFile("big.dat", OpenMode::kCreate, &file);
         const std::string data(1500, 'x');
         std::size_t written = 0;
         const IoResult result =
             WriteFile(file, data.data(), data.size(), &written);
         std::uint64_t length = 0;
         FileLength(file, &length);
         Report(report,
                Describe(result, written) + " " + std::to_string(length));
       },
       "101 1000 1000"},
      {"a write to a pipe nobody reads",
       [](int report) {
         StartWithArguments({"prog"});
         int fds[2];
         if (pipe(fds) != 0) return;
         // With its only read end closed, a write to the pipe fails with EPIPE and raises SIGPIPE,
         // whose default action would also end the child. The 99 set below must come back as 0.
         close(fds[0]);
         std::size_t written = 99;
         const IoResult result = WriteFile(File{fds[1]}, "abc", 3, &written);
         Report(report, Describe(result, written));
       },
       "29 0"},
      {"too many open files",
       [](int report) {
         StartWithArguments({"prog"});
         rlimit limit;
         getrlimit(RLIMIT_NOFILE, &limit);
         // The limit applies to new descriptors, so the report pipe opened earlier still works.
         // Descriptors the child inherited count too, which is why the number of successful opens
         // is not checked.
         limit.rlim_cur = 16;
         setrlimit(RLIMIT_NOFILE, &limit);
         IoResult result = io::kOk;
         // The files are left open on purpose, each holding a descriptor, until an open fails. The
         // bound of 64 ends the loop if the limit has no effect, and the report is then 0 instead
         // of 4.
         for (int i = 0; i < 64 && result == io::kOk; ++i) {
           File file;
           result = OpenFile("/dev/null", OpenMode::kRead, &file);
         }
         Report(report, std::to_string(result));
       },
       "4"},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.what);
    const ChildOutcome outcome = RunChild(test_case.body);
    // The signal number is printed because a child killed by a signal is the likely failure here,
    // and its report alone would not show the cause.
    ASSERT_TRUE(WIFEXITED(outcome.status))
        << "child ended by signal "
        << (WIFSIGNALED(outcome.status) ? WTERMSIG(outcome.status) : 0);
    EXPECT_EQ(WEXITSTATUS(outcome.status), 0);
    EXPECT_EQ(outcome.report, test_case.expected);
  }
}

// ---------------------------------------------------------------- names

using PlatformNames = ScratchDirectory;

// Takes one file through open, write, search, rename and delete, each time in a spelling other
// than the stored one. Contents and Entries use exact names, so they show that the stored file was
// used and no second one appeared beside it.
TEST_F(PlatformNames, BareNamesAreFoundInAnyLetterCase) {
  MakeFile("userlog.inx", "index");

  File file;
  ASSERT_EQ(OpenFile("USERLOG.INX", OpenMode::kRead, &file), io::kOk);
  EXPECT_EQ(ReadAll(file), "index");
  EXPECT_TRUE(SameFile(file, "UserLog.Inx"));
  EXPECT_EQ(CloseFile(file), io::kOk);

  // kReadWrite keeps the contents and starts at the beginning, so the five new bytes replace
  // exactly the five old ones.
  ASSERT_EQ(OpenFile("UserLog.Inx", OpenMode::kReadWrite, &file), io::kOk);
  ASSERT_EQ(WriteFile(file, "INDEX", 5, nullptr), io::kOk);
  EXPECT_EQ(CloseFile(file), io::kOk);
  EXPECT_EQ(Contents("userlog.inx"), "INDEX");

  EXPECT_TRUE(FindFirst("USERLOG.INX"));
  EXPECT_TRUE(SameFile("USERLOG.INX", "userlog.inx"));
  EXPECT_EQ(Entries(), std::set<std::string>{"userlog.inx"});

  // The old name is matched in any letter case, while the new name is stored as given.
  ASSERT_EQ(RenameFile("USERLOG.INX", "moved.inx"), io::kOk);
  EXPECT_EQ(Entries(), std::set<std::string>{"moved.inx"});
  EXPECT_EQ(Contents("moved.inx"), "INDEX");

  ASSERT_EQ(DeleteFile("MOVED.INX"), io::kOk);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(PlatformNames, CreatingOverAnotherCaseReusesTheFile) {
  MakeFile("userlog.bbs", "old contents");
  File file;
  // The new contents are shorter than the old, 3 bytes against 12, so a file that was reused but
  // not emptied would show up as "new contents".
  ASSERT_EQ(OpenFile("USERLOG.BBS", OpenMode::kCreate, &file), io::kOk);
  ASSERT_EQ(WriteFile(file, "new", 3, nullptr), io::kOk);
  EXPECT_EQ(CloseFile(file), io::kOk);
  EXPECT_EQ(Entries(), std::set<std::string>{"userlog.bbs"});
  EXPECT_EQ(Contents("userlog.bbs"), "new");

  // A read-only file in another case is still refused, and kept.
  MakeFile("config.dat", "settings", 0444);
  EXPECT_EQ(OpenResult("CONFIG.DAT", OpenMode::kCreate), io::kAccessDenied);
  EXPECT_EQ(OpenResult("CONFIG.DAT", OpenMode::kReadWrite), io::kAccessDenied);
  EXPECT_EQ(DeleteFile("Config.Dat"), io::kAccessDenied);
  EXPECT_EQ(Contents("config.dat"), "settings");
}

TEST_F(PlatformNames, NewFilesAreCreatedAsSpelled) {
  File file;
  ASSERT_EQ(OpenFile("NewFile.Dat", OpenMode::kCreate, &file), io::kOk);
  EXPECT_EQ(CloseFile(file), io::kOk);
  // Folding finds NewFile.Dat as the source. The target matches no existing file and keeps its
  // mixed case.
  ASSERT_EQ(RenameFile("newfile.dat", "Renamed.TXT"), io::kOk);
  EXPECT_EQ(Entries(), std::set<std::string>{"Renamed.TXT"});
}

TEST_F(PlatformNames, ExactSpellingWinsAndOnlyTheLastPartFolds) {
  // The two names differ only in case, so the test needs a file system that tells them apart. In
  // byte order DATA.TXT comes first, since 'D' is 0x44 and 'd' is 0x64, which decides the Data.Txt
  // case below.
  MakeFile("DATA.TXT", "upper");
  MakeFile("data.txt", "lower");
  MakeDirectory("sub");
  MakeFile("sub/inner.dat", "inner");

  struct Case {
    const char* name;
    std::string expected;  // contents read, or the result number
  };
  const std::vector<Case> cases = {
      {"DATA.TXT", "upper"},
      {"data.txt", "lower"},
      // Neither spelled so: the lowest in byte order, the same every run.
      {"Data.Txt", "upper"},
      {"sub/inner.dat", "inner"},
      {"sub/INNER.DAT", "inner"},
      {"./DATA.TXT", "upper"},
      {"SUB/inner.dat", std::to_string(io::kPathNotFound)},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    File file;
    const IoResult result = OpenFile(test_case.name, OpenMode::kRead, &file);
    // The failing case compares the result number as text, so one expected field serves both
    // outcomes. A case that should open but does not also fails here, as its contents are no such
    // number.
    if (result != io::kOk) {
      EXPECT_EQ(std::to_string(result), test_case.expected);
      continue;
    }
    EXPECT_EQ(ReadAll(file), test_case.expected);
    CloseFile(file);
  }
  EXPECT_TRUE(FindFirst("sub/INNER.DAT"));
  EXPECT_FALSE(FindFirst("SUB/inner.dat"));
  EXPECT_EQ(DeleteFile("SUB/inner.dat"), io::kPathNotFound);
  EXPECT_EQ(DeleteFile("sub/INNER.DAT"), io::kOk);
  EXPECT_EQ(Entries(), (std::set<std::string>{"DATA.TXT", "data.txt", "sub"}));
}

TEST_F(PlatformNames, SameFileComparesTheFilesNotTheNames) {
  MakeFile("one.dat", "same bytes");
  MakeFile("two.dat", "same bytes");
  // A hard link gives one file a second name, whereas two.dat is a separate file with equal bytes.
  // Comparing contents would therefore give the wrong answer for two.dat, and comparing names the
  // wrong one for alias.dat.
  ASSERT_EQ(link("one.dat", "alias.dat"), 0);

  EXPECT_TRUE(SameFile("ONE.DAT", "alias.dat"));
  EXPECT_TRUE(SameFile("./one.dat", "one.dat"));
  EXPECT_FALSE(SameFile("one.dat", "two.dat"));
  EXPECT_FALSE(SameFile("one.dat", "absent.dat"));
  // A missing file is not the same as anything, not even itself, so equal names must not be a
  // shortcut to true.
  EXPECT_FALSE(SameFile("absent.dat", "absent.dat"));

  File file;
  ASSERT_EQ(OpenFile("two.dat", OpenMode::kRead, &file), io::kOk);
  EXPECT_TRUE(SameFile(file, "TWO.DAT"));
  EXPECT_FALSE(SameFile(file, "one.dat"));
  EXPECT_FALSE(SameFile(file, "absent.dat"));
  EXPECT_EQ(CloseFile(file), io::kOk);
}

TEST_F(PlatformNames, FindFirstSearchesLikeADirectorySearch) {
  MakeFile("present.dat", "x");
  // This is the file that "[ab].dat" would find if the brackets were taken as a set of characters.
  // The next file, with brackets in its real name, shows that they match themselves.
  MakeFile("a.dat", "x");
  MakeFile("[x].dat", "x");
  MakeDirectory("folder");
  MakeFile("folder/inner.txt", "x");
  MakeDirectory("plain");
  // Has no dot, so it shows that "*.*" and "*." match such names, and that "*.txt" does not.
  MakeFile("plain/README", "x");
  MakeDirectory("empty");

  struct Case {
    const char* name;
    bool found;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"present.dat", true},
      {"PRESENT.DAT", true},
      {"absent.dat", false},
      {"folder", true},
      {"FOLDER", true},
      {"folder/inner.txt", true},
      {"*.dat", true},
      {"*.DAT", true},
      {"pres?nt.*", true},
      {"*.xyz", false},
      {"folder/*.txt", true},
      {"FOLDER/*.TXT", false},  // directories are taken as spelled
      {"folder/*.zip", false},
      {"nowhere/*.dat", false},
      {"nowhere/file.dat", false},
      {"empty/*", false},  // "." and ".." are not entries
      {"empty/*.*", false},
      {"empty/?", false},
      {"plain/*.*", true},  // a name without a dot has an empty extension
      {"plain/readme.*", true},
      {"plain/*.", true},
      {"plain/*.txt", false},
      {"[ab].dat", false},  // brackets are plain characters
      {"[x].*", true},
      {"/", true},
  };
  for (const Case& test_case : cases) {
    EXPECT_EQ(FindFirst(test_case.name), test_case.found)
        << "FindFirst(\"" << test_case.name << "\")";
  }
}

// ---------------------------------------------------------------- data

using PlatformData = ScratchDirectory;

TEST_F(PlatformData, LengthPositionAndTruncation) {
  File file;
  ASSERT_EQ(OpenFile("records.dat", OpenMode::kCreate, &file), io::kOk);
  const std::string data(100, 'r');
  std::size_t written = 0;
  ASSERT_EQ(WriteFile(file, data.data(), data.size(), &written), io::kOk);
  EXPECT_EQ(written, 100u);
  std::uint64_t value = 0;
  EXPECT_EQ(FilePosition(file, &value), io::kOk);
  EXPECT_EQ(value, 100u);
  EXPECT_EQ(FileLength(file, &value), io::kOk);
  EXPECT_EQ(value, 100u);
  // The position is 100 before the cut and has to move to 40 with it. Left at 100, the next write
  // would put a gap of 60 zero bytes after the kept ones and make the file 103 bytes long instead
  // of 43.
  ASSERT_EQ(TruncateFile(file, 40), io::kOk);
  EXPECT_EQ(FileLength(file, &value), io::kOk);
  EXPECT_EQ(value, 40u);
  // The next write follows on at the cut, leaving no gap.
  ASSERT_EQ(WriteFile(file, "end", 3, &written), io::kOk);
  EXPECT_EQ(CloseFile(file), io::kOk);
  EXPECT_EQ(Contents("records.dat"), std::string(40, 'r') + "end");

  // Reopened for reading and writing: the contents stay, the position is at
  // the start.
  ASSERT_EQ(OpenFile("records.dat", OpenMode::kReadWrite, &file), io::kOk);
  EXPECT_EQ(FilePosition(file, &value), io::kOk);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(FileLength(file, &value), io::kOk);
  EXPECT_EQ(value, 43u);
  EXPECT_EQ(CloseFile(file), io::kOk);

  EXPECT_EQ(StandardOutput().handle, STDOUT_FILENO);
}

TEST_F(PlatformData, ReadStopsShortOnlyAtTheEnd) {
  MakeFile("short.dat", "0123456789");
  File file;
  ASSERT_EQ(OpenFile("short.dat", OpenMode::kRead, &file), io::kOk);
  char buffer[64];
  // A value no read here can give, so that the count must have been set by ReadFile.
  std::size_t got = 99;
  EXPECT_EQ(ReadFile(file, buffer, 4, &got), io::kOk);
  EXPECT_EQ(std::string(buffer, got), "0123");
  EXPECT_EQ(ReadFile(file, buffer, sizeof buffer, &got), io::kOk);
  EXPECT_EQ(std::string(buffer, got), "456789");
  // At the end of the file a read gives kOk and a count of 0, so callers must tell the end by the
  // count and not by the result.
  EXPECT_EQ(ReadFile(file, buffer, sizeof buffer, &got), io::kOk);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(CloseFile(file), io::kOk);

  // A pipe delivers what has been written so far; the read waits for the rest.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  // Each write comes once /proc shows the reading thread waiting in read().
  const std::string reader_syscall =
      "/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/syscall";
  // The first field of this /proc file is the number of the system call in which the thread is
  // blocked. While the thread runs, the file holds a word instead, so reading a number fails and
  // the loop tries again. The path is built outside the lambda because the writer thread would
  // otherwise look up its own thread number.
  auto wait_for_reader = [&] {
    for (;;) {
      // Opened afresh on each round, because a stream already read would not show the thread's new
      // state.
      std::ifstream in(reader_syscall);
      long number = -1;
      if ((in >> number) && number == SYS_read) return;
    }
  };
  std::thread writer([&] {
    wait_for_reader();
    (void)!write(fds[1], "def", 3);
    wait_for_reader();
    (void)!write(fds[1], "gh", 2);
    // Closing the write end is what ends the second ReadFile below. It asks for 64 bytes, gets
    // "gh", and would otherwise wait forever for more.
    close(fds[1]);
  });
  // Asks for exactly the six bytes of "abc" and "def", so it must return before "gh" is written.
  // EXPECT is used up to the join because returning early would destroy a thread that can still be
  // joined, which ends the whole program.
  EXPECT_EQ(ReadFile(File{fds[0]}, buffer, 6, &got), io::kOk);
  EXPECT_EQ(std::string(buffer, got), "abcdef");
  EXPECT_EQ(ReadFile(File{fds[0]}, buffer, sizeof buffer, &got), io::kOk);
  EXPECT_EQ(std::string(buffer, got), "gh");
  writer.join();
  close(fds[0]);
}

// ---------------------------------------------------------------- process

TEST(PlatformProcess, CommandWordsAreTheArgumentsAsGiven) {
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::vector<std::string> words;
  };
  // The literals with \x01 are split because a hexadecimal escape takes in all the hex digits that
  // follow, so "\x01c" would be one character.
  const std::vector<Case> cases = {
      {"no arguments", {"prog"}, {}},
      {"plain words", {"prog", "EXPORT", "users.dat"}, {"EXPORT", "users.dat"}},
      {"a blank inside an argument", {"prog", "two words"}, {"two words"}},
      {"a tab and control characters",
       {"prog",
        "a\tb\x01"
        "c\rd"},
       {"a\tb\x01"
        "c\rd"}},
      {"empty arguments stay", {"prog", "", "x"}, {"", "x"}},
      {"leading and trailing blanks stay",
       {"prog", "  lead", "trail  "},
       {"  lead", "trail  "}},
      {"bytes above 127 and DEL", {"prog", "caf\xe9", "\x7f\xff"},
       {"caf\xe9", "\x7f\xff"}},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.what);
    const std::vector<std::string> argv = test_case.argv;
    const ChildOutcome outcome = RunChild([&argv](int report) {
      StartWithArguments(argv);
      // Each word is followed by a newline, so empty words stay visible: "" and "x" are reported
      // as "\nx\n", and no arguments at all as an empty text.
      std::string text;
      // A newline cannot occur inside a word, so it separates them here.
      for (const std::string& word : CommandWords()) text += word + "\n";
      Report(report, text);
    });
    std::string expected;
    for (const std::string& word : test_case.words) expected += word + "\n";
    EXPECT_EQ(outcome.report, expected);
  }
}

TEST(PlatformProcess, EndProcessExitsWithTheCode) {
  // RunChild exits with 0 after the body returns, so the codes other than 0 are the ones that
  // prove EndProcess ended the child. 255 is the largest code a parent gets from waitpid, and 200
  // and 255 would show a code mistaken for a signed byte.
  for (const int code : {0, 7, 200, 255}) {
    const ChildOutcome outcome = RunChild([code](int) {
      StartWithArguments({"prog"});
      EndProcess(static_cast<std::uint8_t>(code));
    });
    ASSERT_TRUE(WIFEXITED(outcome.status)) << code;
    EXPECT_EQ(WEXITSTATUS(outcome.status), code);
  }
}

using PlatformConsole = ScratchDirectory;

TEST_F(PlatformConsole, WithoutATerminalTheScreenIsStandardError) {
  const ChildOutcome outcome = RunChild([](int report) {
    const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) return;
    // The redirection comes before StartWithArguments, so the platform layer sees these files from
    // the start. With its own session the child has no controlling terminal to fall back on.
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    StartWithArguments({"prog"});
    ConsoleWrite("line one\n");
    // The length is given because the text holds a NUL, at which a plain C string would end. The
    // 11 bytes here and the 9 of the first line make the 20 compared below.
    ConsoleWrite(std::string_view("nul\0inside\n", 11));
    Report(report, std::string(ConsoleIsTerminal() ? "terminal" : "none") +
                       " " + std::to_string(PollKey()));
  });
  EXPECT_EQ(outcome.report, "none -1");
  EXPECT_EQ(Contents("err.txt"), std::string("line one\nnul\0inside\n", 20));
  // An empty text, not "<missing>", shows that out.txt was created and that nothing was written to
  // standard output.
  EXPECT_EQ(Contents("out.txt"), "");
}

TEST(PlatformProcess, StopSignalsReadAsCtrlC) {
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal_number));
    const ChildOutcome outcome = RunChild([signal_number](int report) {
      StartWithArguments({"prog"});
      const int before = PollKey();
      // raise returns only after a handler has run in the calling thread, so the next PollKey must
      // already see the signal, with no waiting.
      raise(signal_number);
      // Every later poll sees it too, so a prompt on the way out cannot eat it.
      const int first = PollKey();
      const int second = PollKey();
      Report(report, std::to_string(before) + " " + std::to_string(first) +
                         " " + std::to_string(second));
    });
    // Left at its default action, each of these signals would end the child before it could
    // report.
    ASSERT_TRUE(WIFEXITED(outcome.status)) << "ended by the signal";
    // The -1 means that no key was waiting before the signal, and 3 is the character code of
    // Ctrl-C.
    EXPECT_EQ(outcome.report, "-1 3 3");
  }
}

TEST(PlatformProcess, ASignalIgnoredOnEntryStaysIgnored) {
  const ChildOutcome outcome = RunChild([](int report) {
    // Must come before StartWithArguments, which is where the inherited setting has to be noticed.
    // A handler installed regardless would make PollKey give 3, and the default action would end
    // the child.
    signal(SIGHUP, SIG_IGN);  // as nohup leaves it
    StartWithArguments({"prog"});
    raise(SIGHUP);
    Report(report, std::to_string(PollKey()));
  });
  ASSERT_TRUE(WIFEXITED(outcome.status));
  EXPECT_EQ(outcome.report, "-1");
}

// A stop signal must wake the main thread, whatever the moment: a thread
// that moves file blocks refuses every signal from its first instruction on,
// and the thread that made it keeps the mask it had.
TEST(PlatformProcess, BackgroundThreadsTakeNoSignal) {
  sigset_t before;
  // With a null set pthread_sigmask changes nothing and just returns the current mask, whatever
  // the first argument says.
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  sigset_t seen;
  // Starts empty, so the checks below fail unless the new thread really filled in its mask.
  sigemptyset(&seen);
  std::thread thread = StartBackgroundThread(
      [&seen] { pthread_sigmask(SIG_SETMASK, nullptr, &seen); });
  // The join makes it safe to read seen, which the other thread writes, and to let it go out of
  // scope.
  thread.join();
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT}) {
    EXPECT_EQ(sigismember(&seen, signal_number), 1) << strsignal(signal_number);
  }
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  // sigset_t has no comparison operator, so the two masks are compared signal by signal. NSIG is
  // one more than the highest signal number.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    EXPECT_EQ(sigismember(&after, signal_number),
              sigismember(&before, signal_number))
        << strsignal(signal_number);
  }
}

}  // namespace
}  // namespace platform
