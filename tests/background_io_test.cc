// Files whose blocks move on a thread beside the program: a write that fails
// there is reported for the block that failed, with the file cut back; and a
// stop signal never hands a pipe's reader a cut line, nor waits for ever on a
// reader that stopped reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "shared/files.h"
#include "tests/fixtures/scratch_directory.h"
#include "tests/harness/screen.h"
#include "tools/usergen.h"

namespace userkit {
namespace {

namespace io = platform::io;

using BackgroundWriteTest = userkit::testing::ScratchDirectoryTest;

constexpr std::size_t kRecord = 240;

std::string RecordBytes(std::size_t number) {
  std::string record(kRecord, char('a' + number % 26));
  std::snprintf(record.data(), kRecord, "%zu", number);
  return record;
}

// The writer fills block after block while its thread writes the ones
// before; the file may not grow past the second block. The failure must come
// back to the caller once the writer needs the failed block's place again,
// with the failed block's own result, and the file must keep exactly the
// whole records that fitted: no record of a later block is written after the
// cut-back, and the close gives the same result.
TEST_F(BackgroundWriteTest, FailedBlockIsReportedAndTheFileCutBack) {
  const std::size_t per_block = kFileBlockSize / kRecord;
  const std::size_t block_bytes = per_block * kRecord;
  const std::size_t total = 12 * per_block;
  for (const std::size_t limit :
       {block_bytes + 100 * kRecord + 17, block_bytes + 3 * kRecord,
        2 * block_bytes - 1}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    std::remove("OUT.BBS");
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit size_limit{limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &size_limit) != 0) _exit(250);
      RecordWriter writer;
      IoResult result = writer.Create("OUT.BBS", kRecord);
      std::size_t failed_at = 0;
      for (; failed_at < total && result == io::kOk; ++failed_at) {
        result = writer.Write(
            reinterpret_cast<const std::uint8_t*>(RecordBytes(failed_at).data()));
      }
      const IoResult closed = writer.Close();
      const std::string line = std::to_string(result) + " " +
                               std::to_string(failed_at) + " " +
                               std::to_string(closed);
      if (write(report[1], line.data(), line.size()) < 0) _exit(251);
      _exit(0);
    }
    close(report[1]);
    char buffer[100] = {};
    const ssize_t got = read(report[0], buffer, sizeof buffer - 1);
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_GT(got, 0);
    unsigned result = 0;
    std::size_t failed_at = 0;
    unsigned closed = 0;
    ASSERT_EQ(std::sscanf(buffer, "%u %zu %u", &result, &failed_at, &closed),
              3)
        << buffer;

    EXPECT_EQ(result, io::kDiskFull);
    EXPECT_EQ(closed, io::kDiskFull);
    // The second block failed. Its place comes round again when the block
    // kFileBlocks after it is filled: the record that needs a new block
    // then is the last one the writer may take.
    EXPECT_GT(failed_at, 2 * per_block) << "reported before the block failed";
    EXPECT_LE(failed_at, (2 + kFileBlocks) * per_block)
        << "reported late, or not for its block";
    std::ifstream in("OUT.BBS", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)),
                           std::istreambuf_iterator<char>());
    std::string expected;
    for (std::size_t i = 0; i < limit / kRecord; ++i) {
      expected += RecordBytes(i);
    }
    EXPECT_EQ(file.size(), expected.size());
    EXPECT_TRUE(file == expected) << "not the whole records that fitted";
  }
}

// ---------------------------------------------------------------- pipes

std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

std::string FileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// userexp in the current directory, in a session of its own (no terminal),
// its standard output the given descriptor and its screen a file.
pid_t StartExport(int output, const char* screen, const char* argument) {
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int null = open("/dev/null", O_RDONLY);
    const int errors = open(screen, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null < 0 || errors < 0 || dup2(null, 0) < 0 || dup2(output, 1) < 0 ||
        dup2(errors, 2) < 0) {
      _exit(120);
    }
    execl(USEREXP_PATH, "userexp", argument, static_cast<char*>(nullptr));
    _exit(121);
  }
  return child;
}

// The process sleeps in a write to a full pipe.
bool BlockedOnPipe(pid_t pid) {
  const std::string wchan =
      FileBytes("/proc/" + std::to_string(pid) + "/wchan");
  // pipe_write, anon_pipe_write or pipe_wait, as kernels name it.
  return wchan.ends_with("pipe_write") || wchan == "pipe_wait";
}

// The exit status, or -1 when the process has not ended within the limit
// (it is then killed).
int WaitWithin(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

using StopOnPipeTest = userkit::testing::ScratchDirectoryTest;

// The last number a screen line that starts with label shows; -1 when no
// line does.
long LastNumberAfter(const std::vector<std::string>& screen,
                     const std::string& label) {
  long number = -1;
  for (const std::string& line : screen) {
    if (line.starts_with(label)) number = std::stol(line.substr(label.size()));
  }
  return number;
}

// SIGTERM while the export writes to a pipe: its reader reading all along,
// stopped for a while (the export waits on the full pipe) and then reading
// again, or never reading again. A reader still reading gets every line the
// screen's count includes, whole, and the run ends as an abort does; when
// it never comes back, the run ends all the same within a few seconds,
// saying on the screen that the output was cut and how many lines got
// through.
TEST_F(StopOnPipeTest, SigtermLeavesTheReaderTheCountedLinesOrSaysHowMany) {
  Put("USER.BBS", usergen::MakeUserFile(20000, 7, usergen::Shape::kRealistic));
  {
    const int out = open("/dev/null", O_WRONLY);
    const pid_t whole = StartExport(out, "screen.txt", "whole.txt");
    close(out);
    ASSERT_EQ(WaitWithin(whole, std::chrono::seconds(60)), 0);
  }
  const std::string transfer = FileBytes("whole.txt");
  ASSERT_GT(transfer.size(), 1000000u);

  enum class Reader { kKeepsReading, kComesBack, kNeverComesBack };
  for (const Reader reader : {Reader::kKeepsReading, Reader::kComesBack,
                              Reader::kNeverComesBack}) {
    SCOPED_TRACE(reader == Reader::kKeepsReading ? "the reader keeps reading"
                 : reader == Reader::kComesBack  ? "the reader comes back"
                                                 : "the reader never comes back");
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t pid = StartExport(pipe_ends[1], "screen.txt", nullptr);
    close(pipe_ends[1]);
    std::string got;
    char buffer[4096];
    while (got.size() < 300000) {
      const ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
      ASSERT_GT(n, 0);
      got.append(buffer, static_cast<std::size_t>(n));
    }
    if (reader != Reader::kKeepsReading) {
      // Nothing more is read: the export fills the pipe and waits.
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!BlockedOnPipe(pid) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_TRUE(BlockedOnPipe(pid)) << "the export never waited on the pipe";
    }
    ASSERT_EQ(kill(pid, SIGTERM), 0);

    int status;
    if (reader != Reader::kNeverComesBack) {
      got += ReadAll(pipe_ends[0]);
      status = WaitWithin(pid, std::chrono::seconds(30));
    } else {
      status = WaitWithin(pid, std::chrono::seconds(30));
      got += ReadAll(pipe_ends[0]);
    }
    close(pipe_ends[0]);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string raw_screen = FileBytes("screen.txt");
    const std::vector<std::string> screen = harness::InterpretScreen(raw_screen);
    const std::string shown = harness::JoinLines(screen);
    EXPECT_NE(std::find(screen.begin(), screen.end(),
                        "User requested program abort......"),
              screen.end())
        << shown;
    EXPECT_LT(got.size(), transfer.size());
    EXPECT_TRUE(transfer.starts_with(got)) << "not the start of the export";

    // The version line comes before the users the count counts.
    long whole_lines = 0;
    for (std::size_t at = 0; (at = got.find("\r\n", at)) != std::string::npos;
         at += 2) {
      ++whole_lines;
    }
    const long counted =
        LastNumberAfter(screen, "Currently converting record # ");
    const long reached = LastNumberAfter(screen, "Lines that reached it whole: ");
    const bool cut_notice =
        shown.find("Output cut short: its reader took nothing for 3 seconds") !=
        std::string::npos;
    ASSERT_GT(counted, 0) << shown;
    if (reader == Reader::kNeverComesBack) {
      // Cut, unless the signal met the write just after the last line the
      // count includes: then there is nothing to finish and nothing to say.
      if (cut_notice) {
        EXPECT_EQ(reached, whole_lines) << shown;
      } else {
        EXPECT_EQ(whole_lines - 1, counted) << shown;
      }
    } else {
      EXPECT_FALSE(cut_notice) << shown;
      EXPECT_EQ(reached, -1) << shown;
      EXPECT_TRUE(got.ends_with("\r\n")) << "the reader got a cut line";
      EXPECT_EQ(whole_lines - 1, counted) << shown;
    }
  }
}

}  // namespace
}  // namespace userkit
