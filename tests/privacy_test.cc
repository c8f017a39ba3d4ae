// The transfer file and the user log hold every password: the exporter makes
// the transfer file its owner's alone, and the importer gives the new log
// and pointer file no wider access than the files they replace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/fixtures/maximus_builder.h"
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

mode_t ModeOf(const TempDir& dir, const std::string& name) {
  struct stat info {};
  EXPECT_EQ(::stat(dir.Path(name).c_str(), &info), 0) << name;
  return info.st_mode & 07777;
}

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
  dir.WriteFile("OLD.TXT", "old\r\n", 0644);
  EXPECT_EQ(RunWithUmask(kUserexp, dir, {"NEW.TXT"}).exit_code, 0);
  EXPECT_EQ(RunWithUmask(kUserexp, dir, {"OLD.TXT"}).exit_code, 0);
  EXPECT_EQ(ModeOf(dir, "NEW.TXT"), 0600u);
  EXPECT_EQ(ModeOf(dir, "OLD.TXT"), 0600u);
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
    EXPECT_EQ(ModeOf(dir, "ULOGBBS.BAK"), c.log);
    EXPECT_EQ(ModeOf(dir, "USERLOG.PTR"), c.new_pointer);
  }
}

}  // namespace
}  // namespace userkit
