// userimp as a sysop runs it: in a TBBS directory of its own, with and
// without a terminal, reading back the screen and every file it leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/fixtures/directory_snapshot.h"
#include "tests/fixtures/import_files.h"
#include "tests/fixtures/import_screen.h"
#include "tests/fixtures/migration_runs.h"
#include "tests/fixtures/userlog_builder.h"
#include "tests/harness/run.h"

namespace {

using namespace std::string_literals;
using harness::RunOptions;
using harness::RunResult;
using harness::TempDir;
using userkit::testing::files::SameDirectory;
using userkit::testing::files::Snapshot;
using userkit::testing::files::TakeSnapshot;
using userlog_fixture::Bytes;
using userlog_fixture::kRecordBytes;
using userlog_fixture::OldUserLog;
using userlog_fixture::PatternedHeader;
using userlog_fixture::RecordOf;
using userlog_fixture::SameBytes;
using userlog_fixture::TemplateBytesMatch;
using userlog_fixture::TransferFile;
using userlog_fixture::TransferRow;
using userlog_fixture::WithByte;
namespace runs = userkit::testing::runs;
using runs::kChecking;
using runs::NewPointerFile;
using runs::ScreenShows;
using userkit::testing::import_files::HeaderAsWritten;
using userkit::testing::import_files::kOldIndex;
using userkit::testing::import_files::LargeFile;
using userkit::testing::import_files::NameIn;
using userkit::testing::import_files::NumberedTransferFile;
using userkit::testing::import_files::NumberedUser;
using userkit::testing::import_files::NumberedUsers;
using userkit::testing::import_files::OldPointerFile;
using userkit::testing::import_screen::kBanner;
using userkit::testing::import_screen::NormalScreen;

// USERIMP_PATH has to be a string literal defined by the build, as USERVIEW_PATH is further down;
// without it this line does not compile.
const std::string kUserimp = USERIMP_PATH;

// ---------------------------------------------------------------- helpers

std::string Nul(std::size_t count) { return std::string(count, '\0'); }

// The directory of a TBBS system with a user log of two users, its pointer
// file and its index, and a transfer file.
class Userimp : public ::testing::Test {
 protected:
  // Writes the old system files but no transfer file, so a test that imports has to add one
  // itself. The header is a parameter because the import takes bytes of it over into the new
  // header and into every new record.
  void PutTbbsFiles(const std::string& header = PatternedHeader()) {
    dir_.WriteFile("USERLOG.BBS", OldUserLog(header, 2));
    dir_.WriteFile("USERLOG.PTR", OldPointerFile());
    dir_.WriteFile("USERLOG.INX", kOldIndex);
  }
  // Calling this again overwrites the earlier transfer file, which the test of two runs in a row
  // relies on.
  void PutTransferFile(const std::vector<TransferRow>& rows,
                       const std::string& name = "input.txt") {
    dir_.WriteFile(name, TransferFile(rows));
  }
  // Runs in the test's own directory. With no arguments the program looks for input.txt, which is
  // why that is also the default name in PutTransferFile.
  RunResult Import(RunOptions options = {}) {
    return harness::Run(kUserimp, dir_, options);
  }
  RunResult Import(std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    return Import(options);
  }

  // GoogleTest builds a new fixture object for each TEST_F, so no test sees files left by another.
  TempDir dir_;
};

// ---------------------------------------------------------------- normal run

TEST_F(Userimp, NormalRunShowsBannerProgressAndTotal) {
  // The screen must be the same with and without a terminal. Each pass gets its own directory,
  // since the import replaces the user log it starts from.
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "no terminal");
    TempDir dir;
    dir.WriteFile("USERLOG.BBS", OldUserLog(PatternedHeader(), 2));
    dir.WriteFile("input.txt", TransferFile(NumberedUsers(3)));
    RunOptions options;
    options.terminal = terminal;
    const RunResult result = harness::Run(kUserimp, dir, options);
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    EXPECT_EQ(result.screen, NormalScreen("input.txt", 3)) << result.Summary();
    // The screen text must not reach standard output, even when there is no terminal.
    EXPECT_EQ(result.stdout_bytes, "");
    // Only a run that was given a terminal has settings to put back, so the check is left out of
    // the other pass.
    if (terminal) {
      EXPECT_TRUE(result.terminal_restored) << result.Summary();
    }
  }
}

TEST_F(Userimp, NewUserLogKeepsTheHeaderAndPacksEveryColumn) {
  // 0xA5 is 1010 0101 in binary: bits 0 and 2 are set, bit 1 is clear. That lets the test tell
  // flags kept from the header (bits 2 to 7) from the two that columns 8 and 9 decide.
  const std::string header = WithByte(PatternedHeader(9), 62, 0xA5);
  PutTbbsFiles(header);
  // Sets nearly every column, with values whose bytes differ so that a swapped byte order or a
  // shifted field shows up. Columns 24, 26 and 27 stay empty on purpose, to show that an empty
  // text still takes its place in the record. Column 29 holds text that must appear nowhere in the
  // record.
  TransferRow full;
  full.Set(1, "john q. public")
      .Set(2, "Springfield~ IL")
      .Set(3, "secret99xyz")
      .Set(4, "100")
      .Set(5, "1")
      .Set(6, "2")
      .Set(7, "3")
      .Set(8, "ANSI")
      .Set(9, "NOIBM")
      .Set(10, "250")
      .Set(11, "258")
      .Set(12, "12")
      .Set(13, "13")
      .Set(14, "16909060")  // 0x01020304
      .Set(15, "-1")
      .Set(16, "125")
      .Set(17, "17")
      .Set(18, "note~one")
      .Set(19, "4660")  // 0x1234
      .Set(20, "65535")
      .Set(21, "11")
      .Set(22, "12")
      .Set(23, "alpha~beta")
      .Set(25, "c")
      .Set(28, "555~1234")
      .Set(29, "never read");
  // A row with no column set shows what a record holds when every value is missing.
  TransferRow empty;
  // Holds values at or past the limits: a name of 45 letters, a city of 45, a negative number in
  // column 16, and a lower-case ansi, which must not count as ANSI.
  TransferRow overlong;
  overlong.Set(1, "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrs")
      .Set(2, std::string(45, 'x'))
      .Set(8, "ansi")
      .Set(9, "IBM")
      .Set(16, "-61");
  dir_.WriteFile("input.txt",
                 TransferFile({full.Line(), empty.Line(), overlong.Line()}));

  const RunResult result = Import();
  ASSERT_EQ(result.exit_code, 0) << result.Summary();
  const std::string log = dir_.ReadFile("USERLOG.BBS");
  // Four records are the header and one for each of the three rows; the empty row gets a record
  // too.
  ASSERT_EQ(log.size(), 4 * kRecordBytes);
  EXPECT_TRUE(SameBytes(HeaderAsWritten(header), RecordOf(log, 0)));

  // Each expected record starts as the template: bytes from the header where
  // the log keeps them, flags bits 2 to 7 from the header, 0 elsewhere.
  std::string blank(kRecordBytes, '\0');
  for (const auto& range : userlog_fixture::kBytesFromHeader) {
    for (std::size_t i = range.first; i <= range.last; ++i)
      blank[i] = header[i];
  }
  // The header's 0xA5 without bits 0 and 1 is 0xA4. The columns then add 2 for ANSI and 1 for IBM.
  blank[62] = '\xA4';

  // The first 50 bytes hold name and city, each closed by a NUL, then spaces. Here that is 14 + 1
  // + 15 + 1 = 31 bytes and 19 spaces. The name is put in upper case, the city is not, and each
  // tilde becomes a comma.
  std::string first = blank;
  first.replace(0, 50,
                "JOHN Q. PUBLIC"s + '\0' + "Springfield, IL" + '\0' +
                    std::string(19, ' '));
  // The password field has eight bytes and no closing NUL when full, so secret99xyz loses its last
  // three characters.
  first.replace(50, 8, "secret99");
  first.replace(58, 4, "\x64\x01\x02\x03");
  // 0xA4 plus 2 for ANSI; NOIBM leaves bit 0 clear although it was set in the header.
  first[62] = '\xA6';
  first[63] = '\xFA';
  // Numbers of two bytes are stored low byte first: 258 is 0x0102, so 02 comes before 01.
  first.replace(67, 2, "\x02\x01");
  first.replace(128, 2, "\x0C\x0D");
  // Two numbers of four bytes, low byte first. The -1 of column 15 is stored as four bytes of
  // 0xFF.
  first.replace(135, 8, "\x04\x03\x02\x01\xFF\xFF\xFF\xFF");
  // 125 is 2 * 60 + 5: the quotient goes into two bytes and the remainder into the third. The s
  // suffix is needed because a plain literal would end at the zero byte inside it.
  first.replace(156, 3, "\x02\0\x05"s);
  first[169] = '\x11';
  first.replace(170, 64, "note~one" + Nul(56));
  first.replace(234, 4, "\x34\x12\xFF\xFF");
  // 11 is the highest value kept here. The 12 of column 22 is out of range and becomes 0.
  first.replace(239, 2, "\x0B\0"s);
  // Columns 23 to 28 lie one after another, each closed by a NUL, so the empty columns 24, 26 and
  // 27 show as a bare NUL. One more NUL follows the last text, and zeros fill the field: 10 + 1 +
  // 1 + 1 + 3 + 8 + 2 + 102 = 128 bytes.
  first.replace(256, 128,
                "alpha,beta"s + '\0' + '\0' + "c" + Nul(3) + "555,1234" +
                    Nul(2) + Nul(102));
  EXPECT_TRUE(SameBytes(first, RecordOf(log, 1)));

  std::string second = blank;
  // Empty name and city leave just their two NULs and 48 spaces. Everything else stays as in the
  // template, so both flag bits are clear as well.
  second.replace(0, 50, Nul(2) + std::string(48, ' '));
  EXPECT_TRUE(SameBytes(second, RecordOf(log, 2)));

  std::string third = blank;
  // The name is cut to 36 letters and the city gets what is left of the 50 bytes: 36 + 1 + 12 + 1.
  third.replace(0, 50,
                "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJ"s + '\0' +
                    std::string(12, 'x') + '\0');
  // 0xA4 plus 1 for IBM; the lower-case ansi adds nothing.
  third[62] = '\xA5';
  // -61 is split by rounding down, as -2 * 60 + 59, so the remainder stays between 0 and 59. The
  // bytes are FE FF for -2 and 3B for 59; rounding towards zero would give -1 and -1 instead.
  third.replace(156, 3, "\xFE\xFF\x3B");
  EXPECT_TRUE(SameBytes(third, RecordOf(log, 3)));
}

TEST_F(Userimp, OldFilesBecomeBackupsAndTheIndexGoes) {
  // Five old users against two new ones, so that a log which kept or appended to the old records
  // would have the wrong size.
  const std::string old_log = OldUserLog(PatternedHeader(1), 5);
  dir_.WriteFile("USERLOG.BBS", old_log);
  dir_.WriteFile("USERLOG.PTR", OldPointerFile());
  dir_.WriteFile("USERLOG.INX", kOldIndex);
  PutTransferFile(NumberedUsers(2));

  const RunResult result = Import();
  ASSERT_EQ(result.exit_code, 0) << result.Summary();
  // Comparing the whole listing also shows that no working file is left behind, besides showing
  // that the index is gone.
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"ULOGBBS.BAK", "ULOGPTR.BAK",
                                                   "USERLOG.BBS", "USERLOG.PTR",
                                                   "input.txt"}));
  EXPECT_TRUE(SameBytes(old_log, dir_.ReadFile("ULOGBBS.BAK")));
  EXPECT_TRUE(SameBytes(OldPointerFile(), dir_.ReadFile("ULOGPTR.BAK")));
  EXPECT_TRUE(SameBytes(NewPointerFile(), dir_.ReadFile("USERLOG.PTR")));
  // The old users are not carried over: only the header and the new ones.
  EXPECT_EQ(dir_.ReadFile("USERLOG.BBS").size(), 3 * kRecordBytes);
}

TEST_F(Userimp, RunsWithoutPointerFileOrIndex) {
  // A log of zero users is just its header, which is all the import needs from it.
  dir_.WriteFile("USERLOG.BBS", OldUserLog(PatternedHeader(), 0));
  PutTransferFile(NumberedUsers(1));

  const RunResult result = Import();
  ASSERT_EQ(result.exit_code, 0) << result.Summary();
  // With no old pointer file there is nothing to back up, so ULOGPTR.BAK is absent, yet a new
  // USERLOG.PTR is written all the same.
  EXPECT_EQ(dir_.List(),
            (std::vector<std::string>{"ULOGBBS.BAK", "USERLOG.BBS",
                                      "USERLOG.PTR", "input.txt"}));
  EXPECT_TRUE(SameBytes(NewPointerFile(), dir_.ReadFile("USERLOG.PTR")));
  EXPECT_EQ(dir_.ReadFile("USERLOG.BBS").size(), 2 * kRecordBytes);
}

TEST_F(Userimp, SecondRunBacksUpWhatTheFirstRunWrote) {
  PutTbbsFiles();
  PutTransferFile(NumberedUsers(3));
  ASSERT_EQ(Import().exit_code, 0);
  // Both files are read before the second run, because that run moves them to the backup names and
  // replaces the backups of the first run.
  const std::string first_log = dir_.ReadFile("USERLOG.BBS");
  const std::string first_pointer = dir_.ReadFile("USERLOG.PTR");

  PutTransferFile(NumberedUsers(1));
  const RunResult second = Import();
  ASSERT_EQ(second.exit_code, 0) << second.Summary();
  EXPECT_TRUE(SameBytes(first_log, dir_.ReadFile("ULOGBBS.BAK")));
  EXPECT_TRUE(SameBytes(first_pointer, dir_.ReadFile("ULOGPTR.BAK")));
  const std::string log = dir_.ReadFile("USERLOG.BBS");
  ASSERT_EQ(log.size(), 2 * kRecordBytes);
  // The header that the first run wrote must pass through a second import unchanged.
  EXPECT_EQ(RecordOf(log, 0), RecordOf(first_log, 0));
  EXPECT_EQ(NameIn(RecordOf(log, 1)), "USER 00001");
}

// A transfer file saved by an editor that puts a UTF-8 byte-order mark in
// front imports as the same file without it, and userview lists it as a
// transfer file; the version line is read without the mark.
TEST_F(Userimp, ByteOrderMarkInFrontIsPassedOver) {
  PutTbbsFiles();
  const std::string transfer = TransferFile(NumberedUsers(2));
  dir_.WriteFile("input.txt", "\xEF\xBB\xBF" + transfer);
  // The check says so.
  RunOptions check;
  check.args = {"--check"};
  // The check comes first, while the directory still holds the old log and the marked transfer
  // file.
  const RunResult checked = Import(check);
  EXPECT_EQ(checked.exit_code, 0) << checked.Summary();
  EXPECT_NE(checked.stdout_bytes.find(
                "Version line:   1.0 (accepted, after a UTF-8 byte-order "
                "mark)\n"),
            std::string::npos)
      << checked.stdout_bytes;
  const RunResult result = Import();
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  // Kept in memory, since the next import replaces this log.
  const std::string with_mark = dir_.ReadFile("USERLOG.BBS");
  // The same import again, from the file without the mark: the same log.
  dir_.WriteFile("input.txt", transfer);
  // Puts the old log back from its backup, so that both imports start from the same header and
  // only the byte-order mark differs.
  dir_.WriteFile("USERLOG.BBS", dir_.ReadFile("ULOGBBS.BAK"));
  ASSERT_EQ(Import().exit_code, 0);
  EXPECT_TRUE(SameBytes(dir_.ReadFile("USERLOG.BBS"), with_mark));

  RunOptions view;
  view.args = {"input.txt"};
  // userview reads the transfer file by name, which at this point is the copy without the mark.
  const RunResult listed = harness::Run(USERVIEW_PATH, dir_, view);
  EXPECT_EQ(listed.exit_code, 0) << listed.Summary();
  EXPECT_NE(listed.stdout_bytes.find("input.txt: transfer file\n"),
            std::string::npos)
      << listed.stdout_bytes;
  EXPECT_NE(listed.stdout_bytes.find("USER 00002"), std::string::npos);

  // A mark before a version that is not supported is not shown in it.
  dir_.WriteFile("input.txt", "\xEF\xBB\xBF" "2.0\r\n");
  const RunResult refused = Import();
  EXPECT_EQ(refused.exit_code, 3) << refused.Summary();
  ASSERT_FALSE(refused.screen.empty());
  // The comparison is of the whole line, so any byte of the mark left in front of 2.0 would make
  // it fail.
  EXPECT_EQ(refused.screen.back(),
            "<< ERROR >> Input file version 2.0 is not supported yet");
}

TEST_F(Userimp, FixedNamesAreFoundWhateverTheirLetterCase) {
  const std::string old_log = OldUserLog(PatternedHeader(6), 1);
  // The names here mix upper and lower case, and both old backups exist already, so the import has
  // to find and replace files whose spelling differs from the names it writes.
  dir_.WriteFile("userlog.bbs", old_log);
  dir_.WriteFile("Userlog.Ptr", OldPointerFile());
  dir_.WriteFile("userlog.inx", kOldIndex);
  dir_.WriteFile("ulogbbs.bak", "an older backup");
  dir_.WriteFile("ulogptr.bak", "an older pointer backup");
  dir_.WriteFile("INPUT.TXT", TransferFile(NumberedUsers(1)));

  const RunResult result = Import();
  ASSERT_EQ(result.exit_code, 0) << result.Summary();
  // The screen names the file as the program asks for it, input.txt, not as the directory spells
  // it.
  EXPECT_EQ(result.screen, NormalScreen("input.txt", 1));
  // Files the import writes or renames get upper-case names, and no lower-case twin may remain
  // beside them. The transfer file is only read and keeps its own spelling.
  EXPECT_EQ(dir_.List(),
            (std::vector<std::string>{"INPUT.TXT", "ULOGBBS.BAK", "ULOGPTR.BAK",
                                      "USERLOG.BBS", "USERLOG.PTR"}));
  EXPECT_TRUE(SameBytes(old_log, dir_.ReadFile("ULOGBBS.BAK")));
  EXPECT_TRUE(SameBytes(OldPointerFile(), dir_.ReadFile("ULOGPTR.BAK")));
  const std::string log = dir_.ReadFile("USERLOG.BBS");
  EXPECT_TRUE(SameBytes(HeaderAsWritten(PatternedHeader(6)), RecordOf(log, 0)));
  EXPECT_EQ(NameIn(RecordOf(log, 1)), "USER 00001");
}

TEST_F(Userimp, OldLogOfAnyLengthFromOneRecordIsAccepted) {
  const std::string header = PatternedHeader(8);
  // The three logs are a bare header, one that breaks off inside its only user record at 700
  // bytes, and one of 100 users. Only the header matters to the import, so a partial record at the
  // end does no harm.
  for (const std::string& old_log :
       {header, OldUserLog(header, 1).substr(0, 700),
        OldUserLog(header, 100)}) {
    SCOPED_TRACE(old_log.size());
    TempDir dir;
    dir.WriteFile("USERLOG.BBS", old_log);
    dir.WriteFile("input.txt", TransferFile(NumberedUsers(2)));
    const RunResult result = harness::Run(kUserimp, dir, {});
    ASSERT_EQ(result.exit_code, 0) << result.Summary();
    const std::string log = dir.ReadFile("USERLOG.BBS");
    EXPECT_EQ(log.size(), 3 * kRecordBytes);
    EXPECT_TRUE(SameBytes(HeaderAsWritten(header), RecordOf(log, 0)));
    // The backup must be the old file byte for byte, with the broken-off record still at its end.
    EXPECT_TRUE(SameBytes(old_log, dir.ReadFile("ULOGBBS.BAK")));
  }
}

// Renaming a read-only file is allowed; only replacing or deleting one is not.
TEST_F(Userimp, ReadOnlyTransferAndPointerFilesAreNoObstacle) {
  dir_.WriteFile("USERLOG.BBS", OldUserLog(PatternedHeader(), 1));
  // Mode 0444 takes away write permission. The user log above stays writable because a read-only
  // one makes the import stop, as the refusal cases show.
  dir_.WriteFile("USERLOG.PTR", OldPointerFile(), 0444);
  dir_.WriteFile("input.txt", TransferFile(NumberedUsers(2)), 0444);

  const RunResult result = Import();
  ASSERT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_TRUE(SameBytes(OldPointerFile(), dir_.ReadFile("ULOGPTR.BAK")));
  EXPECT_TRUE(SameBytes(NewPointerFile(), dir_.ReadFile("USERLOG.PTR")));
  EXPECT_EQ(dir_.ReadFile("USERLOG.BBS").size(), 3 * kRecordBytes);
}

// ---------------------------------------------------------------- lines

TEST_F(Userimp, EveryLineAfterTheVersionLineIsOneRecord) {
  // The names give both the expected record count and the name in each record; an empty string
  // stands for a record without a name. A value counts only when a comma ends it, so a line of
  // just ANN yields an empty name. Literals are split after \x1A because the C of CAT is a hex
  // digit and would be read as part of the escape.
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> names;  // of the records, in order
  } cases[] = {
      {"version line only", "1.0\r\n", {}},
      {"version line without line end", "1.0", {}},
      {"empty line between two users",
       "1.0\r\nANN,x,\r\n\r\nBOB,y,\r\n",
       {"ANN", "", "BOB"}},
      {"empty line at the end", "1.0\r\nANN,x,\r\n\r\n", {"ANN", ""}},
      {"last line without line end", "1.0\r\nANN,x,\r\nBOB,y,", {"ANN", "BOB"}},
      {"end-of-file mark at a line start",
       "1.0\r\nANN,x,\r\n\x1A"
       "CAT,z,\r\n",
       {"ANN"}},
      {"end-of-file mark inside a line",
       "1.0\r\nANN,x,\r\nBOB,y\x1A"
       "CAT,z,\r\n",
       {"ANN", "BOB"}},
      {"lines ended by CR alone", "1.0\rANN,x,\rBOB,y,\r", {"ANN", "BOB"}},
      {"lines ended by LF alone", "1.0\nANN,x,\nBOB,y,\n", {"ANN", "BOB"}},
      {"LF alone, an empty line and no last line end",
       "1.0\nANN,x,\n\nBOB,y,",
       {"ANN", "", "BOB"}},
      {"a version line ended by LF: a later CR LF ends a line too",
       "1.0\nANN,x,\r\nBOB,y,\n",
       {"ANN", "BOB"}},
      {"LF inside a line", "1.0\r\nANN\nBOB,x,\r\n", {"ANN\nBOB"}},
      {"line without commas", "1.0\r\nANN\r\n", {""}},
      // The version line takes 5 bytes, so a first line of n bytes puts
      // its CR at offset 5 + n; 65536 is where a 64 KiB read ends.
      {"CR LF split between 64 KiB blocks",
       "1.0\r\nANN,x," + std::string(65530 - 6, 'f') + "\r\nBOB,y,\r\n",
       {"ANN", "BOB"}},
      {"CR alone at the end of a 64 KiB block",
       "1.0\r\nANN,x," + std::string(65530 - 6, 'f') + "\rBOB,y,\r",
       {"ANN", "BOB"}},
      {"line end at the end of a 64 KiB block",
       "1.0\r\nANN,x," + std::string(65529 - 6, 'f') + "\r\nBOB,y,\r\n",
       {"ANN", "BOB"}},
      {"end-of-file mark opening a 64 KiB block",
       "1.0\r\nANN,x," + std::string(65529 - 6, 'f') +
           "\r\n\x1A"
           "CAT,z,\r\n",
       {"ANN"}},
      {"line of 100000 characters",
       "1.0\r\nLONG,x," + std::string(100000, 'f') + "\r\nNEXT,y,\r\n",
       {"LONG", "NEXT"}},
      {"version line of just 1", "1\r\nANN,x,\r\n", {"ANN"}},
      {"version line with more after 1.0", "1.0 beta\r\nANN,x,\r\n", {"ANN"}},
  };
  // In the block cases, ANN,x, takes 6 characters and the filler brings the line to n. With n =
  // 65530 the CR is at offset 65535, the last byte of the block, and the LF opens the next one.
  // With n = 65529 the LF is that last byte, and whatever follows the line end opens the next
  // block.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.WriteFile("USERLOG.BBS", OldUserLog(PatternedHeader(), 3));
    dir.WriteFile("input.txt", c.file);
    const RunResult result = harness::Run(kUserimp, dir, {});
    ASSERT_EQ(result.exit_code, 0) << result.Summary();
    EXPECT_EQ(result.screen, NormalScreen("input.txt", c.names.size()));
    const std::string log = dir.ReadFile("USERLOG.BBS");
    // The size check must stop the test on failure, since RecordOf below would otherwise be asked
    // for records that are not there.
    ASSERT_EQ(log.size(), (c.names.size() + 1) * kRecordBytes);
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(NameIn(RecordOf(log, i + 1)), c.names[i]) << "record " << i + 1;
    }
  }
}

// 40000 is past 32767, the largest signed 16-bit number, so a counter of that kind would give a
// wrong total or too few records.
TEST_F(Userimp, CountsPastSixteenBits) {
  PutTbbsFiles();
  dir_.WriteFile("input.txt", NumberedTransferFile(40000));
  const RunResult result = Import();
  ASSERT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(result.screen, NormalScreen("input.txt", 40000));
  const std::string log = LargeFile(dir_, "USERLOG.BBS");
  ASSERT_EQ(log.size(), 40001 * kRecordBytes);
  for (std::size_t r = 1; r <= 40000; ++r) {
    // Stops at the first wrong record, because one lost or doubled record would shift all later
    // ones and report thousands of failures.
    if (NameIn(RecordOf(log, r)) != NumberedUser(r)) {
      ADD_FAILURE() << "record " << r << " is not " << NumberedUser(r);
      break;
    }
  }
}

// A table of users as the exporter writes them, every value in its column's
// range, read back out of the records the import wrote.
TEST_F(Userimp, UsersSurviveTheTripFromTransferLinesToRecords) {
  // A generator with a fixed seed gives the same table on every run, so a failure can be repeated.
  // The unsigned arithmetic wraps at 32 bits by definition.
  std::uint32_t state = 12345;
  auto next = [&state](std::uint32_t bound) {
    state = state * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short cycles, so eight are dropped. The 24
    // left cover the largest bound used below, 60 * 65536 = 3932160; a bound of 0 would divide by
    // zero.
    return (state >> 8) % bound;
  };
  // There is no comma, because it would end the column; the tilde stands in for it. The bytes from
  // 0x80 up check that text outside ASCII comes through unchanged, in the name as well.
  const std::string letters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .-'~"
      "\x80\x81\x9A\xA5\xE1\xFE";
  auto text = [&](std::size_t longest) {
    std::string t;
    // The + 1 makes the longest length itself possible, and 0 gives an empty text.
    const std::size_t length = next(static_cast<std::uint32_t>(longest + 1));
    for (std::size_t i = 0; i < length; ++i) {
      t += letters[next(static_cast<std::uint32_t>(letters.size()))];
    }
    return t;
  };
  auto number = [&](std::uint32_t bound) {
    return std::to_string(next(bound));
  };
  // The draw from this table below uses next(12), which has to match the number of entries.
  const unsigned levels[] = {0,   25,  50,  75,  100, 125,
                             150, 175, 200, 225, 250, 255};

  std::vector<TransferRow> rows;
  for (int u = 0; u < 40; ++u) {
    TransferRow row;
    // Runs from 0 to 29, so that many rows hold a code above 11, which the import must turn into
    // 0.
    const std::uint32_t code = next(30);
    // Name and city are at most 20 + 28, which with two NULs just fills the 50 bytes, so nothing
    // is cut. Passwords can be twice the field's length. Column 16 goes up to 3932159 = 65535 * 60
    // + 59, the most its three bytes can hold. Since C++17 chained calls evaluate their arguments
    // in order, so the draws always reach the same columns; moving a line changes the table.
    row.Set(1, text(20))
        .Set(2, text(28))
        .Set(3, text(16))
        .Set(4, std::to_string(levels[next(12)]))
        .Set(5, number(256))
        .Set(6, number(256))
        .Set(7, number(256))
        .Set(8, next(2) ? "ANSI" : "NOANSI")
        .Set(9, next(2) ? "IBM" : "NOIBM")
        .Set(10, number(256))
        .Set(11, number(65536))
        .Set(12, number(256))
        .Set(13, number(256))
        .Set(14, std::to_string(1024ull * next(2097152)))
        .Set(15, std::to_string(1024ull * next(2097152)))
        .Set(16, std::to_string(next(60 * 65536)))
        .Set(17, number(256))
        .Set(19, number(65536))
        .Set(20, number(65536))
        .Set(21, std::to_string(code))
        .Set(22, std::to_string(code))
        .Set(28, text(15));
    rows.push_back(row);
  }
  PutTbbsFiles();
  PutTransferFile(rows);

  const RunResult result = Import();
  ASSERT_EQ(result.exit_code, 0) << result.Summary();
  const std::string log = dir_.ReadFile("USERLOG.BBS");
  ASSERT_EQ(log.size(), (rows.size() + 1) * kRecordBytes);

  auto commas = [](std::string t) {
    for (char& c : t) {
      if (c == '~') c = ',';
    }
    return t;
  };
  // Only a to z change. A conversion that depends on the locale could also alter bytes above 0x7F,
  // which the import must leave alone.
  auto upper = [](std::string t) {
    for (char& c : t) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return t;
  };
  // The cast to unsigned char matters where char is signed: a byte of 0xFA would otherwise read as
  // a negative number.
  auto u8 = [](const std::string& r, std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(r[at]));
  };
  // Low byte first: 02 01 gives 2 + 256 = 258.
  auto u16 = [&](const std::string& r, std::size_t at) {
    return u8(r, at) | u8(r, at + 1) << 8;
  };
  auto u32 = [&](const std::string& r, std::size_t at) {
    return static_cast<std::uint32_t>(u16(r, at)) |
           static_cast<std::uint32_t>(u16(r, at + 2)) << 16;
  };
  for (std::size_t u = 0; u < rows.size(); ++u) {
    SCOPED_TRACE(testing::Message()
                 << "user " << u + 1 << ": " << rows[u].Line());
    const TransferRow& row = rows[u];
    const std::string record = RecordOf(log, u + 1);
    const std::string name = upper(commas(row.Get(1)));
    const std::string city = commas(row.Get(2));
    // The 2 counts the NULs after name and city. The sum is never above 50 with the lengths drawn
    // above; otherwise the subtraction below would wrap round to a huge count.
    const std::size_t used = name.size() + city.size() + 2;
    EXPECT_EQ(Bytes(record, 0, 49),
              name + '\0' + city + '\0' + std::string(50 - used, ' '));
    // A tilde in the password stays a tilde, so commas() is not applied here as it is to name,
    // city and phone.
    const std::string password = row.Get(3).substr(0, 8);
    EXPECT_EQ(Bytes(record, 50, 57), password + Nul(8 - password.size()));
    // Numbers are compared as text with the column they came from, so a failure shows both values
    // in decimal.
    EXPECT_EQ(std::to_string(u8(record, 58)), row.Get(4));
    EXPECT_EQ(std::to_string(u8(record, 59)), row.Get(5));
    EXPECT_EQ(std::to_string(u8(record, 60)), row.Get(6));
    EXPECT_EQ(std::to_string(u8(record, 61)), row.Get(7));
    // Value 2 in the flags byte means ANSI and value 1 means IBM; the other six bits are left to
    // the template check at the end.
    EXPECT_EQ((u8(record, 62) & 2) != 0, row.Get(8) == "ANSI");
    EXPECT_EQ((u8(record, 62) & 1) != 0, row.Get(9) == "IBM");
    EXPECT_EQ(std::to_string(u8(record, 63)), row.Get(10));
    EXPECT_EQ(std::to_string(u16(record, 67)), row.Get(11));
    EXPECT_EQ(std::to_string(u8(record, 128)), row.Get(12));
    EXPECT_EQ(std::to_string(u8(record, 129)), row.Get(13));
    EXPECT_EQ(std::to_string(u32(record, 135)), row.Get(14));
    EXPECT_EQ(std::to_string(u32(record, 139)), row.Get(15));
    EXPECT_EQ(std::to_string(u16(record, 156) * 60 + u8(record, 158)),
              row.Get(16));
    // The sum above alone would also accept a badly split value: 1 * 60 + 65 equals 125 just as 2
    // * 60 + 5 does.
    EXPECT_LT(u8(record, 158), 60u);
    EXPECT_EQ(std::to_string(u8(record, 169)), row.Get(17));
    // Column 18 was never set, so its 64 bytes must be zero.
    EXPECT_EQ(Bytes(record, 170, 233), Nul(64));
    EXPECT_EQ(std::to_string(u16(record, 234)), row.Get(19));
    EXPECT_EQ(std::to_string(u16(record, 236)), row.Get(20));
    // Columns 21 and 22 were given the same code, so one expected value serves both bytes.
    const std::string code = std::stoi(row.Get(21)) > 11 ? "0" : row.Get(21);
    EXPECT_EQ(std::to_string(u8(record, 239)), code);
    EXPECT_EQ(std::to_string(u8(record, 240)), code);
    const std::string phone = commas(row.Get(28));
    // The five leading NULs close the empty columns 23 to 27. After the phone come its own NUL and
    // one more, then zeros: 5 + 2 + 121 = 128 bytes.
    EXPECT_EQ(Bytes(record, 256, 383),
              Nul(5) + phone + Nul(2) + Nul(121 - phone.size()));
    // Covers the bytes taken from the header, which none of the column checks look at.
    EXPECT_TRUE(TemplateBytesMatch(record, PatternedHeader()));
  }
}

// ---------------------------------------------------------------- line ends

// An editor or a line-end converter can leave the transfer file with LF
// alone at each line end; it imports exactly as its CR LF original does.
TEST(LineEnds, LfOnlyTransferFileImportsLikeItsOriginal) {
  const runs::Migration& m = runs::SmallMigration();
  // Works on a copy, since the migration is held by const reference and its original text must
  // stay as it is.
  std::string lf_only = m.transfer;
  std::erase(lf_only, '\r');
  // One LF for each user line and one for the version line. This shows that the altered file still
  // has all its line ends before it is imported.
  ASSERT_EQ(std::count(lf_only.begin(), lf_only.end(), '\n'),
            static_cast<std::ptrdiff_t>(m.lines + 1));
  TempDir dir;
  runs::WriteTbbsDirectory(dir, m);
  dir.WriteFile("input.txt", lf_only);
  RunOptions options;
  const RunResult result = harness::Run(kUserimp, dir, options);
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(runs::LastLine(result),
            "<<Finished converting " + std::to_string(m.lines) + " records>>");
  // The expected log is the one that belongs to the migration, so every byte is compared and not
  // just the number of records.
  EXPECT_TRUE(
      runs::SameBytes(m.new_log, runs::ReadOrFail(dir.Path("USERLOG.BBS"))));
}

// A transfer file saved with LF line ends, in which a few lines still end in
// CR LF (the last one among them): every line is a user, and --check reads
// the file as the import does.
TEST(LineEnds, TransferFileOfMixedLineEndsImportsEveryUser) {
  const std::vector<std::string> names = {"ANN", "BOB", "CAT", "DAN", "EVE"};
  std::string transfer = "1.0\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    transfer += names[i] +
                ",CITY,PW,50,0,0,0,ANSI,IBM,80,1,0,0,0,0,0,24,,0,0,"
                "0,0,,,,,,555,";
    // CAT in the middle and EVE at the end get CR LF, the others LF. The version line ends in LF,
    // so the reader meets CR LF only later in the file.
    transfer += i == 2 || i + 1 == names.size() ? "\r\n" : "\n";
  }
  TempDir dir;
  dir.WriteFile("USERLOG.BBS", OldUserLog(PatternedHeader(), 2));
  dir.WriteFile("USERS.TXT", transfer);

  RunOptions check;
  check.args = {"--check", "USERS.TXT"};
  // Has to come before the import, which replaces the user log that the check is to be run
  // against.
  const RunResult checked = harness::Run(kUserimp, dir, check);
  EXPECT_EQ(checked.exit_code, 0) << checked.Summary();

  RunOptions options;
  options.args = {"USERS.TXT"};
  const RunResult result = harness::Run(kUserimp, dir, options);
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  ASSERT_FALSE(result.screen.empty());
  // The 5 is the size of names and has to change along with it.
  EXPECT_EQ(result.screen.back(), "<<Finished converting 5 records>>")
      << result.Summary();
  const std::string log = dir.ReadFile("USERLOG.BBS");
  ASSERT_EQ(log.size(), (names.size() + 1) * kRecordBytes);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string record = RecordOf(log, i + 1);
    // The 6 covers the NUL after the name, the four letters of CITY and its NUL, so ANN is
    // compared over 9 bytes.
    EXPECT_EQ(record.substr(0, names[i].size() + 6),
              names[i] + '\0' + "CITY" + '\0')
        << "record " << i + 1;
  }
}

// ---------------------------------------------------------------- refusals

TEST_F(Userimp, RefusalsLeaveTheDirectoryUntouched) {
  struct Case {
    const char* what;
    // An empty list makes the program look for input.txt, as a plain run does.
    std::vector<std::string> args;
    // May be null, for cases where the arguments alone cause the refusal.
    std::function<void(const TempDir&)> change;  // after the TBBS files
    // In these cases 1 stands for a bad command line, 2 for a file that is not there, 3 for an
    // unsupported version and 4 for a file that cannot be opened or read.
    int exit_code;
    std::string message;
    bool checking_shown;  // the run got past the command line
  } cases[] = {
      {"two parameters",
       {"input.txt", "other.txt"},
       nullptr,
       1,
       "<< ERROR >> Too many parameters",
       false},
      {"missing transfer file",
       {},
       [](const TempDir& d) { std::remove(d.Path("input.txt").c_str()); },
       2,
       "<< ERROR >> Input file \"input.txt\" not found",
       false},
      {"missing named transfer file",
       {"users.txt"},
       nullptr,
       2,
       "<< ERROR >> Input file \"users.txt\" not found",
       false},
      {"wildcard transfer file name",
       {"*.txt"},
       nullptr,
       4,
       "<< ERROR >> File: *.txt not found",
       true},
      {"directory as transfer file",
       {"sub"},
       [](const TempDir& d) { d.MakeDirectory("sub"); },
       4,
       "<< ERROR >> File access denied",
       true},
      {"unsupported version",
       {},
       [](const TempDir& d) { d.WriteFile("input.txt", "2.0\r\nANN,x,\r\n"); },
       3,
       "<< ERROR >> Input file version 2.0 is not supported yet",
       true},
      {"unsupported version and no user log",
       {},
       [](const TempDir& d) {
         // With both faults present the version message must win, which fixes the order: the
         // version line is read before the user log is looked for.
         d.WriteFile("input.txt", "2.0\r\nANN,x,\r\n");
         std::remove(d.Path("USERLOG.BBS").c_str());
       },
       3,
       "<< ERROR >> Input file version 2.0 is not supported yet",
       true},
      {"empty transfer file",
       {},
       [](const TempDir& d) { d.WriteFile("input.txt", ""); },
       3,
       "<< ERROR >> Input file version  is not supported yet",
       true},
      {"version line of more than ten characters",
       {},
       [](const TempDir& d) {
         // Sixteen characters, of which the message shows only the first ten.
         d.WriteFile("input.txt", "0123456789ABCDEF\r\n");
       },
       3,
       "<< ERROR >> Input file version 0123456789 is not supported yet",
       true},
      {"no user log",
       {},
       [](const TempDir& d) { std::remove(d.Path("USERLOG.BBS").c_str()); },
       2,
       "<< ERROR >> Unable to find file \"USERLOG.BBS\"",
       true},
      {"user log of 511 bytes",
       {},
       [](const TempDir& d) {
         // One byte short of a header, the longest log that must still be refused.
         d.WriteFile("USERLOG.BBS", PatternedHeader().substr(0, 511));
       },
       4,
       "<< ERROR >> Program Error: Tried to read beyond eof",
       true},
      {"empty user log",
       {},
       [](const TempDir& d) { d.WriteFile("USERLOG.BBS", ""); },
       4,
       "<< ERROR >> Program Error: Tried to read beyond eof",
       true},
      {"read-only user log",
       {},
       [](const TempDir& d) {
         d.WriteFile("USERLOG.BBS", OldUserLog(PatternedHeader(), 2), 0444);
       },
       4,
       "<< ERROR >> File access denied",
       true},
      {"directory as user log",
       {},
       [](const TempDir& d) {
         // The log file has to go first, because a directory cannot be made under a name that is
         // taken.
         std::remove(d.Path("USERLOG.BBS").c_str());
         d.MakeDirectory("USERLOG.BBS");
       },
       4,
       "<< ERROR >> File access denied",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.WriteFile("USERLOG.BBS", OldUserLog(PatternedHeader(), 2));
    dir.WriteFile("USERLOG.PTR", OldPointerFile());
    dir.WriteFile("USERLOG.INX", kOldIndex);
    // An older backup is present so that a run which removed or replaced it before refusing would
    // be noticed.
    dir.WriteFile("ULOGBBS.BAK", "older backup");
    dir.WriteFile("input.txt", TransferFile(NumberedUsers(2)));
    // Runs after all the usual files are in place, so a case can remove or overwrite any of them.
    if (c.change) c.change(dir);
    // Taken after the change and before the run, so that only what the program itself does can
    // make a difference.
    const Snapshot before = TakeSnapshot(dir);

    RunOptions options;
    options.args = c.args;
    const RunResult result = harness::Run(kUserimp, dir, options);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    // The checks below look at the last three lines by index. With fewer lines the unsigned
    // subtraction would wrap, so the test has to stop here.
    ASSERT_GE(result.screen.size(), 3u) << result.Summary();
    EXPECT_EQ(result.screen.front(), kBanner);
    EXPECT_EQ(result.screen.back(), c.message) << result.Summary();
    EXPECT_EQ(result.screen[result.screen.size() - 2], "");
    // The third line from the end tells how far the run came: the checking line if it got past the
    // command line and found its transfer file, otherwise an empty line.
    EXPECT_EQ(result.screen[result.screen.size() - 3],
              c.checking_shown ? kChecking : "")
        << result.Summary();
    // A refused run must not report any step as finished, even when it had begun checking.
    EXPECT_FALSE(ScreenShows(result, "<done>"));
    EXPECT_EQ(result.stdout_bytes, "");
    EXPECT_TRUE(SameDirectory(before, TakeSnapshot(dir)));
  }
}

}  // namespace
