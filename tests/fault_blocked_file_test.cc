// Each file userexp and userimp touch replaced, in turn, by a read-only file
// or by a directory, in its usual spelling and in the other letter case.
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

const std::string kUserexp = USEREXP_PATH;
const std::string kUserimp = USERIMP_PATH;

enum class Blocker { kReadOnlyFile, kDirectory };

std::string Describe(Blocker blocker, const std::string& name) {
  return (blocker == Blocker::kReadOnlyFile ? "read-only " : "directory ") +
         name;
}

// Puts a read-only file or a directory (holding a file of its own) in place
// of whatever entry of that name, any letter case, the directory held. A
// read-only file keeps the bytes of the file it replaces.
void PutBlocker(const TempDir& dir, const std::string& spelling,
                Blocker blocker) {
  std::string bytes = "put here by the test\r\n";
  const std::string existing = FoundName(dir, UpperAscii(spelling));
  if (!existing.empty()) {
    if (std::optional<std::string> old = ReadBytes(dir.Path(existing))) {
      bytes = *old;
    }
    ASSERT_EQ(::unlink(dir.Path(existing).c_str()), 0) << existing;
  }
  if (blocker == Blocker::kReadOnlyFile) {
    dir.WriteFile(spelling, bytes, 0444);
  } else {
    dir.MakeDirectory(spelling);
    dir.WriteFile(spelling + "/KEEP.ME", "inside the directory");
  }
}

// USER.BBS and the transfer file, each in the spelling the exporter is given
// and in the other letter case. USER.BBS is only read, so a read-only one
// exports normally; anything else is refused before a byte is written. The
// transfer file is the one typed: a blocker in another letter case is
// another file, and the export makes the file typed beside it.
TEST(FaultBlockedFile, ExportRefusesWhatItCannotUseAndTouchesNothing) {
  const Migration& m = TinyMigration();
  struct Case {
    std::string name;  // as the exporter knows it
    Blocker blocker;
    bool exports;  // otherwise refused with "File access denied"
  };
  const std::vector<Case> cases = {
      {"USER.BBS", Blocker::kReadOnlyFile, true},
      {"USER.BBS", Blocker::kDirectory, false},
      {"out.txt", Blocker::kReadOnlyFile, false},
      {"out.txt", Blocker::kDirectory, false},
  };
  for (const Case& c : cases) {
    for (const bool other_case : {false, true}) {
      const std::string spelling = other_case ? OtherCase(c.name) : c.name;
      SCOPED_TRACE(Describe(c.blocker, spelling));
      TempDir dir;
      dir.WriteFile("USER.BBS", m.user_file);
      dir.WriteFile("out.txt", "an older transfer file\r\n");
      PutBlocker(dir, spelling, c.blocker);
      const Snapshot before = TakeSnapshot(dir);
      RunOptions options;
      options.args = {"out.txt"};
      const RunResult result = harness::Run(kUserexp, dir, options);

      EXPECT_EQ(result.stdout_bytes, "");
      Snapshot expected = before;
      if (c.name == "out.txt" && other_case) {
        EXPECT_EQ(result.exit_code, 0) << result.Summary();
        expected["out.txt"] = {'f', 0600, m.transfer};
      } else if (c.exports) {
        EXPECT_EQ(result.exit_code, 0) << result.Summary();
        EXPECT_EQ(LastLine(result), "<<Finished conversion, " +
                                        std::to_string(m.lines) +
                                        " records output>>")
            << result.Summary();
        // The transfer file ends its owner's alone.
        expected[FoundName(before, "OUT.TXT")] = {
            'f', static_cast<mode_t>(before.at("out.txt").mode & 0700),
            m.transfer};
      } else {
        EXPECT_EQ(result.exit_code, 4) << result.Summary();
        EXPECT_EQ(LastLine(result), kAccessDenied) << result.Summary();
        EXPECT_FALSE(ScreenShows(result, "Currently converting"))
            << result.Summary();
      }
      EXPECT_TRUE(SameDirectory(expected, TakeSnapshot(dir)));
    }
  }
}

// Every file of a TBBS directory and the transfer file, each in turn a
// read-only file or a directory, in its usual spelling and in the other
// letter case. What may not be opened is refused before anything changes; an
// old backup or index that cannot be deleted stops the run with run-time
// error 005, also before anything changes, the file and the reason on the
// line above; a pointer file is only renamed, which a read-only file or a
// directory allows.
TEST(FaultBlockedFile, ImportStopsAtTheBlockedStepWithTheOldLogKept) {
  const Migration& m = TinyMigration();
  enum class Outcome { kImports, kRefused, kRunTimeError5 };
  struct Case {
    std::string name;
    Blocker blocker;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"input.txt", Blocker::kReadOnlyFile, Outcome::kImports},
      {"input.txt", Blocker::kDirectory, Outcome::kRefused},
      {"USERLOG.BBS", Blocker::kReadOnlyFile, Outcome::kRefused},
      {"USERLOG.BBS", Blocker::kDirectory, Outcome::kRefused},
      {"ULOGBBS.BAK", Blocker::kReadOnlyFile, Outcome::kRunTimeError5},
      {"ULOGBBS.BAK", Blocker::kDirectory, Outcome::kRunTimeError5},
      {"ULOGPTR.BAK", Blocker::kReadOnlyFile, Outcome::kRunTimeError5},
      {"ULOGPTR.BAK", Blocker::kDirectory, Outcome::kRunTimeError5},
      {"USERLOG.INX", Blocker::kReadOnlyFile, Outcome::kRunTimeError5},
      {"USERLOG.INX", Blocker::kDirectory, Outcome::kRunTimeError5},
      {"USERLOG.PTR", Blocker::kReadOnlyFile, Outcome::kImports},
      {"USERLOG.PTR", Blocker::kDirectory, Outcome::kImports},
  };
  for (const Case& c : cases) {
    for (const bool other_case : {false, true}) {
      const std::string spelling = other_case ? OtherCase(c.name) : c.name;
      SCOPED_TRACE(Describe(c.blocker, spelling));
      TempDir dir;
      WriteTbbsDirectory(dir, m);
      dir.WriteFile("ULOGBBS.BAK", "a backup from an earlier run");
      dir.WriteFile("ULOGPTR.BAK", "a pointer backup from an earlier run");
      PutBlocker(dir, spelling, c.blocker);
      const Snapshot before = TakeSnapshot(dir);
      const RunResult result = harness::Run(kUserimp, dir, {});

      if (c.name != "USERLOG.BBS" || c.blocker != Blocker::kDirectory) {
        EXPECT_TRUE(OldUserLogSurvives(
            dir, m.old_log,
            c.name == "USERLOG.PTR" && c.blocker == Blocker::kDirectory
                ? std::string()
                : m.old_pointer));
      }
      if (c.outcome != Outcome::kImports) {
        EXPECT_FALSE(ScreenShows(result, "<done>")) << result.Summary();
      }
      switch (c.outcome) {
        case Outcome::kImports:
          EXPECT_EQ(result.exit_code, 0) << result.Summary();
          EXPECT_EQ(
              LastLine(result),
              "<<Finished converting " + std::to_string(m.lines) + " records>>")
              << result.Summary();
          EXPECT_TRUE(
              SameDirectory(AfterImportStages(before, kEveryStage, m.new_log),
                            TakeSnapshot(dir)));
          break;
        case Outcome::kRefused:
          EXPECT_EQ(result.exit_code, 4) << result.Summary();
          EXPECT_EQ(LastLine(result), kAccessDenied) << result.Summary();
          EXPECT_EQ(result.stdout_bytes, "");
          EXPECT_TRUE(SameDirectory(before, TakeSnapshot(dir)));
          break;
        case Outcome::kRunTimeError5:
          EXPECT_EQ(result.exit_code, 5) << result.Summary();
          EXPECT_TRUE(IsRunTimeErrorLine(result.stdout_bytes, 5));
          ExpectRunTimeErrorOnScreenAfter(
              result, c.name + (c.blocker == Blocker::kDirectory
                                    ? ": a directory, so it cannot be deleted"
                                    : ": read-only, so it cannot be deleted"));
          EXPECT_FALSE(ScreenShows(result, "<< ERROR >>")) << result.Summary();
          EXPECT_TRUE(SameDirectory(before, TakeSnapshot(dir)));
          break;
      }
    }
  }
}

}  // namespace
}  // namespace userkit
