// The transfer file and the user log hold every password: the exporter makes
// the transfer file its owner's alone, named or written to standard output,
// and the importer gives the new log and pointer file no wider access than
// the files they replace. The platform call that makes a file private only
// ever takes permissions away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "tests/fixtures/maximus_builder.h"
#include "tests/fixtures/scratch_directory.h"
#include "tests/fixtures/userlog_builder.h"
#include "tests/harness/run.h"
#include "tools/usergen.h"

namespace userkit {
namespace {

using harness::RunOptions;
using harness::RunResult;
using harness::TempDir;

const std::string kUserexp = USEREXP_PATH;
const std::string kUserimp = USERIMP_PATH;

// The mask drops the file type and keeps the twelve mode bits, so setuid, setgid and sticky bits
// would show up in a comparison too. If stat fails, the expectation is recorded and the zeroed
// struct gives mode 0.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

mode_t ModeOf(const TempDir& dir, const std::string& name) {
  return ModeOf(dir.Path(name));
}

// Under umask 022 a file created with 0666 comes out 0644, readable by everyone, so a 0600 result
// cannot be the umask's doing.
RunResult RunWithUmask(const std::string& program, const TempDir& dir,
                       std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  options.umask = 022;
  return harness::Run(program, dir, options);
}

TEST(Privacy, NewOrExistingTransferFileEndsTheOwnersAlone) {
  TempDir dir;
  dir.WriteFile("USER.BBS", testing::UserFile({testing::JohnDoe()}));
  // A creation mode has no effect on a file that already exists, so this case covers more than the
  // mode passed at open.
  dir.WriteFile("OLD.TXT", "old\r\n", 0644);
  EXPECT_EQ(RunWithUmask(kUserexp, dir, {"NEW.TXT"}).exit_code, 0);
  EXPECT_EQ(RunWithUmask(kUserexp, dir, {"OLD.TXT"}).exit_code, 0);
  EXPECT_EQ(ModeOf(dir, "NEW.TXT"), 0600u);
  EXPECT_EQ(ModeOf(dir, "OLD.TXT"), 0600u);
  // Equal contents also show that the old text was not kept in front of the new.
  EXPECT_EQ(dir.ReadFile("NEW.TXT"), dir.ReadFile("OLD.TXT"));
}

TEST(Privacy, NewLogAndPointerFileTakeTheOldFilesModes) {
  const struct {
    const char* what;
    mode_t log;
    bool pointer_present;
    mode_t pointer;
    mode_t new_pointer;
  } cases[] = {
      {"log for the group, pointer file private", 0640, true, 0600, 0600},
      {"private log, pointer file for all", 0600, true, 0644, 0644},
      {"no pointer file: the log's mode", 0660, false, 0, 0660},
  };
  const std::string transfer = userlog_fixture::TransferFile(
      {userlog_fixture::TransferRow::Typical("ANN").Line()});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.WriteFile("USERLOG.BBS", usergen::MakeUserLog(2, 1), c.log);
    if (c.pointer_present) {
      dir.WriteFile("USERLOG.PTR", usergen::MakeOldPointerFile(), c.pointer);
    }
    dir.WriteFile("input.txt", transfer);
    const RunResult result = RunWithUmask(kUserimp, dir, {});
    ASSERT_EQ(result.exit_code, 0) << result.Summary();
    EXPECT_EQ(ModeOf(dir, "USERLOG.BBS"), c.log);
    // The backup holds the same passwords as the log it was, so it must not end up with a wider
    // mode either.
    EXPECT_EQ(ModeOf(dir, "ULOGBBS.BAK"), c.log);
    EXPECT_EQ(ModeOf(dir, "USERLOG.PTR"), c.new_pointer);
  }
}

// "userexp > USERS.TXT" from a shell whose umask leaves new files readable
// by everyone.
TEST(PrivateOutput, RedirectedStandardOutputEndsTheOwnersAlone) {
  TempDir dir;
  dir.WriteFile("USER.BBS", testing::UserFile({testing::JohnDoe()}));
  // Stands in for the shell, which creates the target as 0644 before the program starts; the
  // exporter is given no file name and has only its standard output to work on.
  dir.WriteFile("USERS.TXT", "", 0644);
  RunOptions options;
  options.umask = 022;
  options.stdout_path = "USERS.TXT";
  const RunResult result = harness::Run(kUserexp, dir, options);
  ASSERT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(ModeOf(dir.Path("USERS.TXT")), 0600u);
  // An empty file could pass the mode check alone, so this makes sure that users were really
  // written.
  EXPECT_NE(dir.ReadFile("USERS.TXT").find("JOHN DOE"), std::string::npos)
      << "no users in the redirected output";
}

class MakePrivateTest : public testing::ScratchDirectoryTest {};

// Each expected mode is the old one with the group's and others' bits cleared: 0755 & 0700 gives
// 0700, and 0444 gives 0400, not 0600, because the owner gains nothing.
TEST_F(MakePrivateTest, TakesTheGroupsAndOthersPermissionsAndAddsNone) {
  const struct {
    mode_t before;
    mode_t after;
  } cases[] = {
      {0644, 0600}, {0666, 0600}, {0640, 0600}, {0604, 0600},
      {0600, 0600}, {0755, 0700}, {0444, 0400}, {0200, 0200},
  };
  for (const auto& c : cases) {
    // Octal makes the trace match the table: 0644 would otherwise print as 420.
    SCOPED_TRACE(::testing::Message() << std::oct << c.before);
    Put("file", "bytes");
    // Set explicitly, since the mode of a newly made file depends on the umask of whoever runs the
    // tests.
    ASSERT_EQ(::chmod("file", c.before), 0);
    platform::File file;
    ASSERT_EQ(platform::OpenFile("file", platform::OpenMode::kRead, &file),
              platform::io::kOk);
    EXPECT_EQ(platform::MakePrivate(file), platform::io::kOk);
    platform::CloseFile(file);
    EXPECT_EQ(ModeOf("file"), c.after);
    EXPECT_EQ(Get("file"), "bytes");
  }
}

// A pipe's mode is the pipe's own business; nothing is changed, nothing fails.
TEST_F(MakePrivateTest, LeavesANamedPipeAlone) {
  ASSERT_EQ(::mkfifo("pipe", 0644), 0);
  // mkfifo applies the umask, so the exact mode that the last check expects is set here.
  ASSERT_EQ(::chmod("pipe", 0644), 0);
  // Opening for both reading and writing gives the pipe its own peer: on Linux a plain read-only
  // open would wait for a writer, and a non-blocking write-only one would fail without a reader.
  const int fd = ::open("pipe", O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(platform::MakePrivate(platform::File{fd}), platform::io::kOk);
  ::close(fd);
  EXPECT_EQ(ModeOf("pipe"), 0644u);
}

}  // namespace
}  // namespace userkit
