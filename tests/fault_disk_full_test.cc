// A disk that fills up at any byte of a whole run of userexp or userimp: a
// transfer file, a user log or a pointer file that cannot grow past a limit
// stepped across the run, an export appended to a file that already holds
// text, a device that is always full, and a reader that went away; and a
// disk with room for exactly the export, which is not full.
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
#include "tests/fixtures/export_files.h"
#include "tests/fixtures/export_screen.h"
#include "tests/fixtures/maximus_builder.h"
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
using testing::export_files::ExpectRunTimeErrorLine;
using testing::export_files::MakeNumberedUsers;
using testing::export_files::NumberedUsers;
using testing::export_files::ZeroUserLine;
using testing::export_screen::FinishedScreen;

const std::string kUserexp = USEREXP_PATH;
const std::string kUserimp = USERIMP_PATH;

// The transfer file cannot grow past a limit stepped across the whole
// export, to a named file and to redirected standard output: the run ends
// with run-time error 101, and the file keeps exactly the complete lines
// that fitted.
TEST(FaultDiskFull, ExportKeepsTheCompleteLinesThatFitted) {
  const Migration& m = SmallMigration();
  const std::size_t whole = m.transfer.size();
  std::vector<std::size_t> limits = {0, 3, 8};
  for (std::size_t k = 1; k <= 8; ++k) limits.push_back(whole * k / 9 + 13 * k);
  limits.push_back(whole - 1);
  for (std::size_t& limit : limits) {
    // Off line ends, so that every limit cuts a line.
    while (limit > 0 && limit < whole && m.transfer[limit - 1] == '\n') {
      ++limit;
    }
  }
  for (const bool named : {true, false}) {
    for (const std::size_t limit : limits) {
      SCOPED_TRACE(std::string(named ? "named file" : "standard output") +
                   ", limit " + std::to_string(limit) + " of " +
                   std::to_string(whole) + " bytes");
      TempDir dir;
      dir.WriteFile("USER.BBS", m.user_file);
      RunOptions options;
      if (named) {
        options.args = {"out.txt"};
      } else {
        options.stdout_path = "out.txt";
      }
      options.file_size_limit = static_cast<long>(limit);
      const RunResult result = harness::Run(kUserexp, dir, options);

      EXPECT_EQ(result.exit_code, 101) << result.Summary();
      EXPECT_FALSE(ScreenShows(result, "<<Finished")) << result.Summary();
      EXPECT_FALSE(ScreenShows(result, "<< ERROR >>")) << result.Summary();
      const std::string file = ReadOrFail(dir.Path("out.txt"));
      const std::size_t kept = m.WholeLinesWithin(limit);
      // Only whole lines: the run-time error line never goes into the data,
      // and the operator sees it on the screen either way.
      EXPECT_TRUE(SameBytes(m.transfer.substr(0, kept), file));
      EXPECT_TRUE(IsRunTimeErrorLine(LastLine(result) + "\r\n", 101))
          << result.Summary();
      if (named) {
        EXPECT_TRUE(IsRunTimeErrorLine(result.stdout_bytes, 101));
      }
      EXPECT_EQ(dir.List(), (std::vector<std::string>{"USER.BBS", "out.txt"}));
      EXPECT_TRUE(SameBytes(m.user_file, ReadOrFail(dir.Path("USER.BBS"))));
    }
  }
}

// A device that is always full, as the named transfer file or as standard
// output; with no user at all the version line alone meets it.
TEST(FaultDiskFull, ExportOntoAFullDeviceEndsWithRunTimeError101) {
  const Migration& m = SmallMigration();
  for (const bool named : {true, false}) {
    for (const bool empty : {true, false}) {
      SCOPED_TRACE(
          std::string(named ? "userexp /dev/full" : "userexp >/dev/full") +
          (empty ? ", empty USER.BBS" : ", 3000 records"));
      TempDir dir;
      const std::string user_file = empty ? std::string() : m.user_file;
      dir.WriteFile("USER.BBS", user_file);
      RunOptions options;
      if (named) {
        options.args = {"/dev/full"};
      } else {
        options.stdout_path = "/dev/full";
      }
      const RunResult result = harness::Run(kUserexp, dir, options);

      EXPECT_EQ(result.exit_code, 101) << result.Summary();
      if (named) {
        EXPECT_TRUE(IsRunTimeErrorLine(result.stdout_bytes, 101));
      }
      EXPECT_TRUE(IsRunTimeErrorLine(LastLine(result) + "\r\n", 101))
          << result.Summary();
      EXPECT_FALSE(ScreenShows(result, "<<Finished")) << result.Summary();
      EXPECT_FALSE(ScreenShows(result, "<< ERROR >>")) << result.Summary();
      EXPECT_EQ(dir.List(), std::vector<std::string>{"USER.BBS"});
      EXPECT_TRUE(SameBytes(user_file, ReadOrFail(dir.Path("USER.BBS"))));
    }
  }
}

// A reader that went away ("userexp | head") fails the write; the reason
// shows on the screen.
TEST(FaultDiskFull, ExportIntoAClosedPipeSaysWhyOnTheScreen) {
  const Migration& m = SmallMigration();
  TempDir dir;
  dir.WriteFile("USER.BBS", m.user_file);
  RunOptions options;
  options.stdout_to_closed_pipe = true;
  const RunResult result = harness::Run(kUserexp, dir, options);
  EXPECT_EQ(result.exit_code, 29) << result.Summary();
  EXPECT_TRUE(IsRunTimeErrorLine(LastLine(result) + "\r\n", 29))
      << result.Summary();
  EXPECT_EQ(dir.List(), std::vector<std::string>{"USER.BBS"});
}

// Old user files hold stray LF bytes in their texts. A LF is part of a line
// end only right after its CR, so a full disk at any of these points leaves
// exactly the lines written whole, and the importer reads back exactly
// those users.
TEST(FaultDiskFull, ExportCutBackIgnoresLfInsideTexts) {
  std::vector<testing::MaximusRecordBuilder> users;
  for (int i = 0; i < 1000; ++i) {
    testing::MaximusRecordBuilder user = testing::JohnDoe();
    user.SetText(mx::kName, "USER\n" + std::to_string(i));
    user.SetText(mx::kCity, "CITY\nOF " + std::to_string(i) + "\n");
    users.push_back(user);
  }
  const std::string user_file = testing::UserFile(users);
  TempDir whole_dir;
  whole_dir.WriteFile("USER.BBS", user_file);
  RunOptions options;
  options.args = {"out.txt"};
  ASSERT_EQ(harness::Run(kUserexp, whole_dir, options).exit_code, 0);
  const std::string whole = ReadOrFail(whole_dir.Path("out.txt"));
  ASSERT_GT(whole.size(), 65536u + 1000u);

  // Points in the second block, where the first block is already written.
  const std::size_t cr = whole.find('\r', 70000);
  const std::size_t inner_lf = whole.find("\n9", 80000);
  ASSERT_NE(whole[inner_lf - 1], '\r');
  const struct {
    const char* what;
    std::size_t limit;
  } cases[] = {{"in the middle of a line", cr - 30},
               {"between CR and LF", cr + 1},
               {"right after a LF inside a text", inner_lf + 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.WriteFile("USER.BBS", user_file);
    options.args = {"out.txt"};
    options.file_size_limit = static_cast<long>(c.limit);
    const RunResult result = harness::Run(kUserexp, dir, options);
    EXPECT_EQ(result.exit_code, 101) << result.Summary();
    std::size_t kept = whole.rfind("\r\n", c.limit - 2) + 2;
    if (c.limit == cr + 1) kept = whole.rfind("\r\n", cr - 1) + 2;
    const std::string file = ReadOrFail(dir.Path("out.txt"));
    EXPECT_TRUE(SameBytes(whole.substr(0, kept), file));

    // The importer takes every line left as one user, byte for byte as
    // those users import from the whole file.
    TempDir tbbs_whole;
    TempDir tbbs_cut;
    for (const TempDir* tbbs : {&tbbs_whole, &tbbs_cut}) {
      tbbs->WriteFile("USERLOG.BBS", usergen::MakeUserLog(1, 1));
      tbbs->WriteFile("input.txt", tbbs == &tbbs_whole ? whole : file);
      RunOptions import;
      ASSERT_EQ(harness::Run(kUserimp, *tbbs, import).exit_code, 0);
    }
    const std::string cut_log = ReadOrFail(tbbs_cut.Path("USERLOG.BBS"));
    const std::size_t lines =
        static_cast<std::size_t>(std::count(file.begin(), file.end(), '\r'));
    EXPECT_EQ(cut_log.size(), lines * kLogRecord);
    EXPECT_TRUE(SameBytes(
        ReadOrFail(tbbs_whole.Path("USERLOG.BBS")).substr(0, cut_log.size()),
        cut_log));
  }
}

// Appended to a file that already holds text (userexp >> EXPORT.TXT), the
// export is cut back to its own last complete line when the disk fills up;
// what the file held before stays as it was.
TEST(FaultDiskFull, ExportAppendedToAFileKeepsItsTextAndWholeLines) {
  const NumberedUsers users = MakeNumberedUsers(3000);
  const std::string earlier = "1.0\r\n" + ZeroUserLine("EARLIER USER");
  for (const long limit : {1001L, 150001L}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    TempDir dir;
    dir.WriteFile("USER.BBS", users.user_file);
    dir.WriteFile("EXPORT.TXT", earlier);
    const int out = ::open(dir.Path("EXPORT.TXT").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(out, 0);
    const harness::Spawned result =
        harness::Spawn(kUserexp, dir, {}, out, nullptr, limit);
    ::close(out);

    EXPECT_EQ(result.exit_code, 101) << harness::Printable(result.screen_raw);
    std::string file = dir.ReadFile("EXPORT.TXT");
    ASSERT_TRUE(file.starts_with(earlier));
    file.erase(0, earlier.size());
    // The run-time error line goes to the screen, never into the data.
    EXPECT_EQ(file.find("Runtime error"), std::string::npos)
        << harness::Printable(file.substr(
               file.size() - std::min<std::size_t>(file.size(), 100)));
    const std::vector<std::string> screen =
        harness::InterpretScreen(result.screen_raw);
    ASSERT_FALSE(screen.empty()) << "nothing on the screen";
    ExpectRunTimeErrorLine(screen.back() + "\r\n", 101);
    EXPECT_TRUE(users.transfer_file.starts_with(file));
    EXPECT_TRUE(file.empty() || file.ends_with("\r\n"))
        << "the export ends in a partial line: ..."
        << harness::Printable(file.substr(
               file.size() - std::min<std::size_t>(file.size(), 100)));
  }
}

// A disk with room for exactly the whole export is not full.
TEST(FaultDiskFull, ExportWithRoomForExactlyItselfTakesItWhole) {
  const NumberedUsers users = MakeNumberedUsers(3000);
  TempDir dir;
  dir.WriteFile("USER.BBS", users.user_file);
  RunOptions options;
  options.file_size_limit = static_cast<long>(users.transfer_file.size());
  options.args = {"out.txt"};
  const RunResult result = harness::Run(kUserexp, dir, options);

  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(result.screen, FinishedScreen("out.txt", 3000)) << result.Summary();
  EXPECT_TRUE(dir.ReadFile("out.txt") == users.transfer_file);
}

// Every file the import writes cannot grow past a limit stepped from nothing
// to just below the size of the new user log. Below 128 bytes the pointer
// file meets it (run-time error 101); from there on the header record or a
// user record does ("disk full", exit code 4), and USERLOG.BBS is cut back to
// the whole records that fitted.
TEST(FaultDiskFull, ImportKeepsTheOldLogAndTheWholeRecordsThatFitted) {
  const Migration& m = SmallMigration();
  const std::size_t whole = m.new_log.size();
  std::vector<std::size_t> limits = {
      0, 77, kPointerSize - 1, kPointerSize, 300, kLogRecord - 1, 700};
  for (std::size_t k = 1; k <= 5; ++k) limits.push_back(whole * k / 6 + 97 * k);
  limits.push_back(whole - 1);
  for (std::size_t& limit : limits) {
    if (limit > 0 && limit % kLogRecord == 0) limit += 5;
  }
  for (const std::size_t limit : limits) {
    SCOPED_TRACE("limit " + std::to_string(limit) + " of " +
                 std::to_string(whole) + " bytes");
    TempDir dir;
    WriteTbbsDirectory(dir, m);
    const Snapshot before = TakeSnapshot(dir);
    RunOptions options;
    options.file_size_limit = static_cast<long>(limit);
    const RunResult result = harness::Run(kUserimp, dir, options);

    EXPECT_TRUE(OldUserLogSurvives(dir, m));
    EXPECT_FALSE(ScreenShows(result, "<<Finished")) << result.Summary();
    Snapshot expected;
    if (limit < kPointerSize) {
      EXPECT_EQ(result.exit_code, 101) << result.Summary();
      EXPECT_TRUE(IsRunTimeErrorLine(result.stdout_bytes, 101));
      ExpectRunTimeErrorOnScreenAfter(result, kChecking);
      EXPECT_FALSE(ScreenShows(result, "<< ERROR >>")) << result.Summary();
      // Whatever part of the pointer file reached the disk.
      const std::string pointer = ReadOrFail(dir.Path("USERLOG.PTR"));
      EXPECT_LE(pointer.size(), limit);
      EXPECT_TRUE(BeginsWith(NewPointerFile(), pointer));
      expected = AfterImportStages(before, kWritePointer + 1, "");
      expected["USERLOG.PTR"].bytes = pointer;
    } else {
      EXPECT_EQ(result.exit_code, 4) << result.Summary();
      EXPECT_EQ(LastLine(result), kDiskFull) << result.Summary();
      EXPECT_EQ(result.stdout_bytes, "");
      const std::string log = ReadOrFail(dir.Path("USERLOG.BBS"));
      ExpectWholeRecordsOfTheImport(m, log);
      EXPECT_EQ(log.size(), limit / kLogRecord * kLogRecord)
          << "not cut back to the whole records that fitted";
      expected = AfterImportStages(before, kEveryStage,
                                   m.new_log.substr(0, log.size()));
    }
    EXPECT_TRUE(SameDirectory(expected, TakeSnapshot(dir)));
  }
}

}  // namespace
}  // namespace userkit
