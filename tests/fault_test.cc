// Faults met at many points of a whole run of userexp and userimp: a disk that
// fills up at any byte, each file the programs touch replaced by a read-only
// file or by a directory, a stop signal at any moment, USER.BBS cut short by
// another process while it is being read. Whatever the fault and wherever it
// strikes, the same things must hold when the run is over:
//   - the exit code and the last message are the ones for that fault;
//   - a transfer file holds complete lines only, and they begin the export;
//   - USERLOG.BBS holds whole 512-byte records only: the old header record
//     with bytes 250 to 255 cleared, then the first records of the import;
//   - the user log that existed before the import is still on disk, byte for
//     byte, as USERLOG.BBS or as ULOGBBS.BAK;
//   - nothing else in the directory changed beyond the steps the run had
//     taken when it stopped.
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
#include "tests/fixtures/export_model.h"
#include "tests/fixtures/maximus_builder.h"
#include "tests/fixtures/process_hold.h"
#include "tests/harness/run.h"
#include "tests/harness/screen.h"
#include "tools/usergen.h"

namespace userkit {
namespace {

namespace mx = testing::mx;

using namespace userkit::testing::files;  // NOLINT: test helpers

using harness::RunOptions;
using harness::RunResult;
using harness::Step;
using harness::TempDir;

const std::string kUserexp = USEREXP_PATH;
const std::string kUserimp = USERIMP_PATH;

constexpr std::size_t kMaximusRecord = usergen::kMaximusRecordSize;
constexpr std::size_t kLogRecord = usergen::kUserLogRecordSize;
constexpr std::size_t kPointerSize = usergen::kPointerFileSize;
constexpr std::string_view kVersionLine = "1.0\r\n";
constexpr std::uint64_t kSeed = 0x5EED'FA17;

const std::string kExportAbort = "User requested program abort......";
const std::string kImportAbort = "Abort requested by user......";
const std::string kAccessDenied = "<< ERROR >> File access denied";
const std::string kDiskFull = "<< ERROR >> The disk seems to be full!!";
const std::string kReadBeyondEof =
    "<< ERROR >> Program Error: Tried to read beyond eof";
const std::string kChecking = "Checking input files, and creating backups...";

// ---------------------------------------------------------------- bytes

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// The same name with the case of every letter turned over.
std::string OtherCase(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    c = static_cast<char>(std::isupper(u) ? std::tolower(u) : std::toupper(u));
  }
  return out;
}

std::string NewPointerFile() {
  std::string pointer(kPointerSize, '\0');
  pointer[8] = pointer[9] = '\x02';
  return pointer;
}

// ---------------------------------------------------------------- screens

bool ScreenShows(const RunResult& result, std::string_view text) {
  return std::any_of(result.screen.begin(), result.screen.end(),
                     [&](const std::string& line) {
                       return line.find(text) != std::string::npos;
                     });
}

// The last n screen lines, oldest first; fewer when the screen is shorter.
std::vector<std::string> ScreenTail(const RunResult& result, std::size_t n) {
  const std::size_t from =
      result.screen.size() > n ? result.screen.size() - n : 0;
  return {result.screen.begin() + static_cast<std::ptrdiff_t>(from),
          result.screen.end()};
}

std::string LastLine(const RunResult& result) {
  return result.screen.empty() ? std::string() : result.screen.back();
}

// The generic stop's line went to standard output (not the screen here) and
// shows on the screen too, on a line of its own after the given one.
void ExpectRunTimeErrorOnScreenAfter(const RunResult& result,
                                     const std::string& line_before) {
  ASSERT_GE(result.screen.size(), 2u) << result.Summary();
  EXPECT_EQ(result.screen[result.screen.size() - 2], line_before)
      << result.Summary();
  EXPECT_EQ(result.screen.back() + "\r\n", result.stdout_bytes)
      << result.Summary();
}

// The count line as the screen keeps it: without a trailing blank, so with
// no count shown yet the label ends at its last mark.
std::string ExportCountLine(std::size_t count) {
  if (count == 0) return "Currently converting record #";
  return "Currently converting record # " + std::to_string(count);
}

std::string ImportCountLine(std::size_t count) {
  if (count == 0) return "Converting record #:";
  return "Converting record #: " + std::to_string(count);
}

// "Runtime error NNN at XXXX:XXXX." and a line end.
::testing::AssertionResult IsRunTimeErrorLine(const std::string& bytes,
                                              int io_result) {
  char pattern[80];
  std::snprintf(pattern, sizeof pattern,
                "Runtime error %03d at [0-9A-F]{4}:[0-9A-F]{4}\\.\\r?\\n",
                io_result);
  if (std::regex_match(bytes, std::regex(pattern))) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "not a run-time error line for " << io_result << ": \""
         << harness::Printable(bytes) << "\"";
}

// ---------------------------------------------------------------- directories

// The top-level entry whose name, letter case aside, is upper_name, as both
// programs find their fixed names; "" when there is none.
std::string FoundName(const Snapshot& snapshot, std::string_view upper_name) {
  for (const auto& [name, entry] : snapshot) {
    if (name.find('/') == std::string::npos && UpperAscii(name) == upper_name) {
      return name;
    }
  }
  return {};
}

std::string FoundName(const TempDir& dir, std::string_view upper_name) {
  for (const std::string& name : dir.List()) {
    if (UpperAscii(name) == upper_name) return name;
  }
  return {};
}

void RemoveEntry(Snapshot* snapshot, const std::string& name) {
  for (auto it = snapshot->begin(); it != snapshot->end();) {
    if (it->first == name || it->first.starts_with(name + "/")) {
      it = snapshot->erase(it);
    } else {
      ++it;
    }
  }
}

void RenameEntry(Snapshot* snapshot, const std::string& from,
                 const std::string& to) {
  Snapshot moved;
  for (auto it = snapshot->begin(); it != snapshot->end();) {
    if (it->first == from || it->first.starts_with(from + "/")) {
      moved[to + it->first.substr(from.size())] = std::move(it->second);
      it = snapshot->erase(it);
    } else {
      ++it;
    }
  }
  snapshot->merge(moved);
}

// What the importer does to the TBBS directory, in this order. A run that
// stops has taken the stages before the one that failed and none after it.
enum ImportStage {
  kDeleteLogBackup,
  kDeletePointerBackup,
  kDeleteIndex,
  kMoveLog,
  kMovePointer,
  kWritePointer,
  kWriteLog,
  kEveryStage,
};

// The directory after the first `done` stages, the new USERLOG.BBS holding
// new_log.
Snapshot AfterImportStages(Snapshot snapshot, int done,
                           const std::string& new_log) {
  // The new files take the read and write permissions of the files they
  // replace (the pointer file those of the old log when there was none),
  // and stay writable by their owner.
  auto mode_replacing = [original = snapshot](std::string_view upper) {
    std::string name = FoundName(original, upper);
    if (name.empty()) name = FoundName(original, "USERLOG.BBS");
    const mode_t old_mode = name.empty() ? 0644 : original.at(name).mode;
    return static_cast<mode_t>((old_mode & 0666) | 0200);
  };
  auto remove = [&](std::string_view upper) {
    const std::string name = FoundName(snapshot, upper);
    if (!name.empty()) RemoveEntry(&snapshot, name);
  };
  auto move = [&](std::string_view upper, const std::string& to) {
    const std::string name = FoundName(snapshot, upper);
    if (!name.empty()) RenameEntry(&snapshot, name, to);
  };
  for (int stage = 0; stage < done; ++stage) {
    switch (stage) {
      case kDeleteLogBackup:
        remove("ULOGBBS.BAK");
        break;
      case kDeletePointerBackup:
        remove("ULOGPTR.BAK");
        break;
      case kDeleteIndex:
        remove("USERLOG.INX");
        break;
      case kMoveLog:
        move("USERLOG.BBS", "ULOGBBS.BAK");
        break;
      case kMovePointer:
        move("USERLOG.PTR", "ULOGPTR.BAK");
        break;
      case kWritePointer:
        snapshot["USERLOG.PTR"] = {'f', mode_replacing("USERLOG.PTR"),
                                   NewPointerFile()};
        break;
      case kWriteLog:
        snapshot["USERLOG.BBS"] = {'f', mode_replacing("USERLOG.BBS"), new_log};
        break;
    }
  }
  return snapshot;
}

// ---------------------------------------------------------------- sample runs

// A Maximus user base, what userexp makes of it, a TBBS directory from
// before the import, and what userimp makes of that transfer file there.
struct Migration {
  std::string user_file;
  // Worked out here from the rules of the transfer format, record by
  // record, and checked once against a real export.
  std::string transfer;
  std::size_t lines = 0;
  // Offsets just past each line end of the transfer file, the version
  // line's first.
  std::vector<std::size_t> line_ends;
  // lines_before[r]: user lines that records 0 to r - 1 give.
  std::vector<std::size_t> lines_before;
  std::string old_log;
  std::string old_pointer;
  std::string old_index;
  std::string new_log;  // from a real import

  // The old header record as the new log must carry it.
  std::string NewHeader() const {
    std::string header = old_log.substr(0, kLogRecord);
    for (std::size_t i = 250; i <= 255; ++i) header[i] = '\0';
    return header;
  }
  // The longest run of complete lines that fits in limit bytes.
  std::size_t WholeLinesWithin(std::size_t limit) const {
    const auto after =
        std::upper_bound(line_ends.begin(), line_ends.end(), limit);
    return after == line_ends.begin() ? 0 : *(after - 1);
  }
};

void WriteTbbsDirectory(const TempDir& dir, const Migration& m) {
  dir.WriteFile("USERLOG.BBS", m.old_log);
  dir.WriteFile("USERLOG.PTR", m.old_pointer);
  dir.WriteFile("USERLOG.INX", m.old_index);
  dir.WriteFile("input.txt", m.transfer);
}

std::unique_ptr<Migration> MakeMigration(std::size_t records,
                                         bool with_import = true) {
  auto m = std::make_unique<Migration>();
  m->user_file = usergen::MakeUserFile(records, kSeed + records,
                                       usergen::Shape::kRealistic);
  m->transfer = kVersionLine;
  m->line_ends.push_back(m->transfer.size());
  for (std::size_t r = 0; r < records; ++r) {
    m->lines_before.push_back(m->lines);
    usergen::MaximusRecord record;
    std::memcpy(record.data(), m->user_file.data() + r * kMaximusRecord,
                kMaximusRecord);
    if (testing::model::IsDeleted(record)) continue;
    m->transfer += testing::model::ExpectedLine(record);
    m->line_ends.push_back(m->transfer.size());
    ++m->lines;
  }
  m->lines_before.push_back(m->lines);
  m->old_log = usergen::MakeUserLog(25, kSeed);
  m->old_pointer = usergen::MakeOldPointerFile();
  m->old_index = usergen::MakeOldIndexFile(25);

  RunOptions options;
  options.timeout_ms = 120000;
  {
    TempDir dir;
    dir.WriteFile("USER.BBS", m->user_file);
    options.args = {"out.txt"};
    const RunResult result = harness::Run(kUserexp, dir, options);
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    EXPECT_TRUE(SameBytes(m->transfer, ReadOrFail(dir.Path("out.txt"))))
        << "a normal export of " << records << " records";
  }
  if (with_import) {
    TempDir dir;
    WriteTbbsDirectory(dir, *m);
    options.args = {};
    const RunResult result = harness::Run(kUserimp, dir, options);
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    m->new_log = ReadOrFail(dir.Path("USERLOG.BBS"));
    EXPECT_EQ(m->new_log.size(), (m->lines + 1) * kLogRecord);
    EXPECT_TRUE(
        SameBytes(m->NewHeader(),
                  std::string_view(m->new_log)
                      .substr(0, std::min(m->new_log.size(), kLogRecord))));
  }
  return m;
}

const Migration& MigrationOf(std::size_t records) {
  static std::map<std::size_t, std::unique_ptr<Migration>> made;
  std::unique_ptr<Migration>& m = made[records];
  if (!m) m = MakeMigration(records);
  return *m;
}

// Small enough to run a dozen times, large enough to cross several 64 KiB
// blocks on both sides.
const Migration& SmallMigration() { return MigrationOf(3000); }
// Long enough that a signal or a shortened file meets the record loop.
const Migration& LargeMigration() { return MigrationOf(20000); }
// An export long enough (some tens of milliseconds even on a fast machine)
// that a stop sent when its record loop begins mostly finds it there; no
// import of it is made.
const Migration& HugeExport() {
  static const std::unique_ptr<Migration> m = MakeMigration(200000, false);
  return *m;
}
// For checks of the directory around the loop, not of the loop itself.
const Migration& TinyMigration() { return MigrationOf(40); }

// ---------------------------------------------------------------- invariants

// A transfer file as any run leaves it: complete lines that begin the export.
// Returns the number of user lines.
std::size_t ExpectWholeLinesOfTheExport(const Migration& m,
                                        const std::string& file) {
  EXPECT_TRUE(BeginsWith(m.transfer, file));
  EXPECT_TRUE(file.empty() || file.ends_with("\r\n"))
      << "ends in a partial line: ..."
      << harness::Printable(
             file.substr(file.size() - std::min<std::size_t>(file.size(), 80)));
  const auto end =
      std::find(m.line_ends.begin(), m.line_ends.end(), file.size());
  if (end == m.line_ends.end()) return 0;
  return static_cast<std::size_t>(end - m.line_ends.begin());
}

// A new USERLOG.BBS as any run leaves it: whole records, the old header with
// bytes 250 to 255 cleared, then the first records of the import. Returns the
// number of user records.
std::size_t ExpectWholeRecordsOfTheImport(const Migration& m,
                                          const std::string& log) {
  EXPECT_EQ(log.size() % kLogRecord, 0u)
      << log.size() << " bytes is not a whole number of records";
  if (log.size() >= kLogRecord) {
    EXPECT_TRUE(SameBytes(m.NewHeader(), log.substr(0, kLogRecord)))
        << "record 0";
  }
  EXPECT_TRUE(BeginsWith(m.new_log, log));
  return log.size() < kLogRecord ? 0 : log.size() / kLogRecord - 1;
}

// The user log from before the import is on disk, byte for byte, under its
// own name or as ULOGBBS.BAK; so is the old pointer file, as USERLOG.PTR or
// ULOGPTR.BAK. Names are looked up whatever their letter case.
::testing::AssertionResult OldUserLogSurvives(const TempDir& dir,
                                              const std::string& old_log,
                                              const std::string& old_pointer) {
  auto holds = [&](std::string_view upper, const std::string& bytes) {
    const std::string name = FoundName(dir, upper);
    if (name.empty()) return false;
    const std::optional<std::string> found = ReadBytes(dir.Path(name));
    return found && *found == bytes;
  };
  std::string wrong;
  if (!holds("USERLOG.BBS", old_log) && !holds("ULOGBBS.BAK", old_log)) {
    wrong += " the old user log is neither USERLOG.BBS nor ULOGBBS.BAK;";
  }
  if (!old_pointer.empty() && !holds("USERLOG.PTR", old_pointer) &&
      !holds("ULOGPTR.BAK", old_pointer)) {
    wrong += " the old pointer file is neither USERLOG.PTR nor ULOGPTR.BAK;";
  }
  if (wrong.empty()) return ::testing::AssertionSuccess();
  std::string names;
  for (const std::string& name : dir.List()) names += " " + name;
  return ::testing::AssertionFailure()
         << wrong << " the directory holds" << names;
}

::testing::AssertionResult OldUserLogSurvives(const TempDir& dir,
                                              const Migration& m) {
  return OldUserLogSurvives(dir, m.old_log, m.old_pointer);
}

// ================================================================ full disk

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

// An editor or a line-end converter can leave the transfer file with LF
// alone at each line end; it imports exactly as its CR LF original does.
TEST(LineEnds, LfOnlyTransferFileImportsLikeItsOriginal) {
  const Migration& m = SmallMigration();
  std::string lf_only = m.transfer;
  std::erase(lf_only, '\r');
  ASSERT_EQ(std::count(lf_only.begin(), lf_only.end(), '\n'),
            static_cast<std::ptrdiff_t>(m.lines + 1));
  TempDir dir;
  WriteTbbsDirectory(dir, m);
  dir.WriteFile("input.txt", lf_only);
  RunOptions options;
  const RunResult result = harness::Run(kUserimp, dir, options);
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(LastLine(result),
            "<<Finished converting " + std::to_string(m.lines) + " records>>");
  EXPECT_TRUE(SameBytes(m.new_log, ReadOrFail(dir.Path("USERLOG.BBS"))));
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

// ================================================================ blockers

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

// ================================================================ signals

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
// of it: several of its 256 KiB blocks.
constexpr long long kStillToCome = 2 * 1024 * 1024;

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
                  (std::vector<std::string>{ExportCountLine(lines), "",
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

// ================================================================ short file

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
        (std::vector<std::string>{ExportCountLine(lines), "", kReadBeyondEof}))
        << result.Summary();
    EXPECT_EQ(lines, m.lines_before[length / kMaximusRecord])
        << "not every whole record before the cut was exported";
  }
}

}  // namespace
}  // namespace userkit
