// The transfer file written to standard output holds every password as well:
// a plain file there ends its owner's alone, as a named one does, and the
// platform call that does it only ever takes permissions away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "tests/fixtures/maximus_builder.h"
#include "tests/fixtures/scratch_directory.h"
#include "tests/harness/run.h"

namespace userkit {
namespace {

using harness::RunOptions;
using harness::RunResult;
using harness::TempDir;

const std::string kUserexp = USEREXP_PATH;

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// "userexp > USERS.TXT" from a shell whose umask leaves new files readable
// by everyone.
TEST(PrivateOutput, RedirectedStandardOutputEndsTheOwnersAlone) {
  TempDir dir;
  dir.WriteFile("USER.BBS", testing::UserFile({testing::JohnDoe()}));
  dir.WriteFile("USERS.TXT", "", 0644);
  RunOptions options;
  options.umask = 022;
  options.stdout_path = "USERS.TXT";
  const RunResult result = harness::Run(kUserexp, dir, options);
  ASSERT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(ModeOf(dir.Path("USERS.TXT")), 0600u);
  EXPECT_NE(dir.ReadFile("USERS.TXT").find("JOHN DOE"), std::string::npos)
      << "no users in the redirected output";
}

class MakePrivateTest : public testing::ScratchDirectoryTest {};

TEST_F(MakePrivateTest, TakesTheGroupsAndOthersPermissionsAndAddsNone) {
  const struct {
    mode_t before;
    mode_t after;
  } cases[] = {
      {0644, 0600}, {0666, 0600}, {0640, 0600}, {0604, 0600},
      {0600, 0600}, {0755, 0700}, {0444, 0400}, {0200, 0200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.before);
    Put("file", "bytes");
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
  ASSERT_EQ(::chmod("pipe", 0644), 0);
  const int fd = ::open("pipe", O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(platform::MakePrivate(platform::File{fd}), platform::io::kOk);
  ::close(fd);
  EXPECT_EQ(ModeOf("pipe"), 0644u);
}

}  // namespace
}  // namespace userkit
