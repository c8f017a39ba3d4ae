// userview on one small file of each kind it reads: the rows and flags it
// prints, the refusals, and no file written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fixtures/directory_snapshot.h"
#include "tests/fixtures/maximus_builder.h"
#include "tests/fixtures/ng_database_builder.h"
#include "tests/fixtures/transfer_text.h"
#include "tests/fixtures/userlog_builder.h"
#include "tests/harness/run.h"
#include "tests/harness/screen.h"
#include "viewer/compare.h"

namespace {

using harness::RunOptions;
using harness::RunResult;
using harness::TempDir;
using userkit::testing::JohnDoe;
using userkit::testing::MaximusRecordBuilder;
using userkit::testing::TakeSnapshot;
using userkit::testing::Unchanged;
using userlog_fixture::TransferFile;
using userlog_fixture::TransferRow;
namespace mx = userkit::testing::mx;
using namespace std::string_literals;

// USERVIEW_PATH is a macro that no line here defines, so the build must pass it as a string
// literal. USEREXP_PATH and USERIMP_PATH work the same way in the tests that also run the exporter
// or the importer.
const std::string kUserview = USERVIEW_PATH;

// An empty part is found in any text, so a table row whose expected text is "" passes this check
// whatever was printed.
bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A 2.x record: the length code every Maximus 2.x record carries.
MaximusRecordBuilder Version2(MaximusRecordBuilder record) {
  record.SetByte(mx::kLengthCode, mx::kLengthCodeMaximus2);
  return record;
}

// Three users: one plain, one deleted, one barred with a comma in the name
// and a long password.
std::vector<MaximusRecordBuilder> ThreeUsers() {
  // The order matters to callers: Version3File pairs its digest list and its levels with these
  // users by index, 0 for the plain one, 1 for the deleted one and 2 for the barred one.
  MaximusRecordBuilder deleted = JohnDoe();
  deleted.SetText(mx::kName, "GONE AWAY").SetDeleted();
  // One record raises several flags at once: class -2 gives barred, the eleven-character password
  // gives password-cut and the comma in the name gives comma. The 345 stored here comes back in
  // the calls column.
  MaximusRecordBuilder barred = JohnDoe();
  barred.SetText(mx::kName, "SMITH, JOHN")
      .SetText(mx::kPassword, "swordfish99")
      .SetLevel(-2)
      .SetWord(mx::kWord11, 345);
  return {Version2(JohnDoe()), Version2(deleted), Version2(barred)};
}

// The 460-byte records of Maximus 3.x: the 2.x fields, then 220 bytes more,
// among them each user's level.
std::string Version3File(const std::vector<MaximusRecordBuilder>& records,
                         const std::vector<std::size_t>& digest_users,
                         const std::vector<std::uint16_t>& levels) {
  // Digest users are given by index from 0, not by the record number userview prints. There must
  // be a level for each record, because levels.at(i) throws when the list is shorter than the
  // records.
  std::string file;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // A 240-byte record plus 220 bytes makes the 460 of a 3.x record. The added bytes start out as
    // 0x5A, not zero, so a field among them that is left unset reads as garbage, not as an empty
    // value.
    std::string record = records[i].str() + std::string(220, '\x5A');
    record[mx::kLengthCode.offset] = mx::kLengthCodeMaximus3;
    // The level is stored low byte first: 95 becomes 5F 00. The high byte has to be written even
    // when it is 0, or the filler would stay there and the level would read as 0x5A5F, 23135.
    record[mx::kLevel3.offset] = static_cast<char>(levels.at(i));
    record[mx::kLevel3.offset + 1] = static_cast<char>(levels.at(i) >> 8);
    if (std::find(digest_users.begin(), digest_users.end(), i) !=
        digest_users.end()) {
      // This replaces the whole byte and does not merge the bit in, so whatever else the byte held
      // is gone for a digest user.
      record[mx::kPasswordBits.offset] = mx::kDigestPasswordBit;
    }
    file += record;
  }
  return file;
}

// A TBBS log: the header record, then one user as the importer packs him.
std::string UserLogOfJohnDoe() {
  // The record is laid out by hand in 512 bytes that start as zeros. Name and city stand one after
  // the other, each ended by a NUL, and spaces fill up to byte 50. The password starts there, byte
  // 58 holds the level and byte 67 the calls, which the listing shows as 50 and 12.
  std::string record(512, '\0');
  // The s suffix keeps the NULs inside the literal. A plain literal turned into a string would
  // stop after JOHN DOE, and the city would be lost. With both NULs the text is 21 bytes long, so
  // 29 spaces follow it.
  const std::string name_city = "JOHN DOE\0SPRINGFIELD\0"s;
  record.replace(0, name_city.size(), name_city);
  std::fill(record.begin() + name_city.size(), record.begin() + 50, ' ');
  record.replace(50, 6, "secret");
  record[58] = 50;
  record[67] = 12;
  return userlog_fixture::PatternedHeader() + record;
}

// Runs userview in the directory with every other run option left at its default. Standard output
// is then not a terminal, which is what the --new-passwords tests rely on when they expect a
// refusal from this helper.
RunResult View(const TempDir& dir, std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  return harness::Run(kUserview, dir, options);
}

// Each case gets a directory of its own holding one file. The expected parts are looked up as
// substrings with their exact spacing, so they also pin the column widths and the place where long
// flag lists go on in the next line.
TEST(Userview, ListsEachKindOfFileWithItsFlags) {
  // name is the file as written to disk and args holds the name as typed. Where the two differ in
  // letter case, as with user.bbs and USER.BBS, the file must still be found, and the heading must
  // show the name as typed.
  struct Case {
    const char* what;
    std::string name;
    std::string bytes;
    std::vector<std::string> args;
    std::vector<std::string> musts;
  } cases[] = {
      {"Maximus 2.x, named in another letter case",
       "user.bbs",
       userkit::testing::UserFile(ThreeUsers()),
       {"USER.BBS"},
       {"USER.BBS: Maximus 2.x user file (240-byte records)\n",
        "      1  JOHN DOE             SPRINGFIELD          2     12\n",
        "      2  GONE AWAY            SPRINGFIELD          2     12  deleted\n",
        // Flags past 79 columns go on under the flags column.
        "      3  SMITH, JOHN          SPRINGFIELD         -2    345  barred\n"
        "                                                             "
        "password-cut comma\n",
        "3 records: userexp writes 2 users, 1 deleted left out.\n",
        "  barred          arrives at level 0, which bars the user on "
        "TBBS\n"}},
      {"Maximus 3.x",
       "USER.BBS",
       // The third user's class at byte 140 is out of date: Maximus 3
       // made him an assistant sysop (90 and up) since.
       Version3File(ThreeUsers(), {0}, {30, 30, 95}),
       {"USER.BBS"},
       {"Maximus 3.x user file (460-byte records)\n",
        " Record  Name              City         Priv   Level  Calls  Flags\n",
        "      1  JOHN DOE          SPRINGFIE\u2026     30       2     12  "
        "new-password\n",
        // Not barred: the level, not the old class, decides.
        "      3  SMITH, JOHN       SPRINGFIE\u2026     95      -2    345  "
        "password-cut comma\n"
        "                                                             "
        "old-class\n"
        "                                                             "
        "level-rounded\n",
        "  new-password    password a digest or only commas: userexp makes a "
        "new one\n",
        "  old-class       Maximus 3's old copy of the class differs: priv "
        "used\n",
        "  level-rounded   priv is no default access level: rounded down "
        "(--access)\n"}},
      {"transfer file",
       "USERS.TXT",
       TransferFile({TransferRow::Typical("john doe"),
                     TransferRow::Typical("SMITH~ JOHN")
                         .Set(3, "swordfish99")
                         .Set(14, "2147482624")}),
       {"USERS.TXT"},
       {"USERS.TXT: transfer file\n",
        // Texts as the file holds them: userimp upper-cases the name.
        "      1  john doe             Springfield         50    300\n",
        "      2  SMITH~ JOHN          Springfield         50    300  password-cut\n"
        "                                                             counts-held tilde\n",
        "2 user lines: userimp writes one user record for each.\n"}},
      // A backslash, as in a Windows path, is shown as it is.
      {"a name with a backslash",
       "old\\USERS.TXT",
       TransferFile({TransferRow::Typical("JOHN DOE")}),
       {"old\\USERS.TXT"},
       {"old\\USERS.TXT: transfer file\n"}},
      {"USERLOG.BBS",
       "USERLOG.BBS",
       UserLogOfJohnDoe(),
       {"userlog.bbs"},
       {"userlog.bbs: TBBS user log (512-byte records, record 0 the header "
        "record)\n",
        "      1  JOHN DOE             SPRINGFIELD         50     12\n",
        "1 user after the header record.\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.WriteFile(c.name, c.bytes);
    // The snapshot is taken after the input file is written and before the program starts, so any
    // difference found later was made by the run.
    const auto before = TakeSnapshot(dir);
    const RunResult result = View(dir, c.args);
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    for (const std::string& must : c.musts) {
      EXPECT_TRUE(Holds(result.stdout_bytes, must)) << "missing:\n"
                                                    << must << "in:\n"
                                                    << result.stdout_bytes;
    }
    // The passwords are in the input files, and a plain listing must show neither of them: no case
    // here passes --show-passwords.
    EXPECT_FALSE(Holds(result.stdout_bytes, "swordfish"));
    EXPECT_FALSE(Holds(result.stdout_bytes, "secret"));
    EXPECT_TRUE(Unchanged(before, dir));
  }
}

// The plain listing is compared whole, so a stray heading line, a bare line feed or an extra
// column would fail. Flags share one column with spaces between them, and a name with a comma is
// quoted. The third user has level 5 here, not 95, so he is barred again and the old-class flag is
// gone.
TEST(Userview, CsvForScriptsWithPasswordsOnlyWhenAsked) {
  TempDir dir;
  // The deleted user's password is a digest too: shown as one all the same.
  dir.WriteFile("USER.BBS", Version3File(ThreeUsers(), {0, 1}, {30, 30, 5}));
  // Users 0 and 1 both have digests, yet the deleted one is flagged deleted and not new-password:
  // userexp leaves him out, so no password is made for him.
  RunResult result = View(dir, {"--csv", "USER.BBS"});
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(result.stdout_bytes,
            "record,name,city,priv,level,calls,flags\r\n"
            "1,JOHN DOE,SPRINGFIELD,30,2,12,new-password\r\n"
            "2,GONE AWAY,SPRINGFIELD,30,2,12,deleted\r\n"
            "3,\"SMITH, JOHN\",SPRINGFIELD,5,-2,345,barred password-cut "
            "comma level-rounded\r\n");
  // With --show-passwords a password column comes in after the city. A digest is shown as (digest)
  // and never as its bytes, for the deleted user too.
  result = View(dir, {"--show-passwords", "--csv", "USER.BBS"});
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_TRUE(Holds(result.stdout_bytes,
                    "record,name,city,password,priv,level,calls,flags\r\n"
                    "1,JOHN DOE,SPRINGFIELD,(digest),30,2,12,new-password\r\n"
                    "2,GONE AWAY,SPRINGFIELD,(digest),30,2,12,deleted\r\n"))
      << result.stdout_bytes;
  // The expected text stops at the comma before the flags, which the full comparison above has
  // already checked.
  EXPECT_TRUE(Holds(result.stdout_bytes,
                    "3,\"SMITH, JOHN\",SPRINGFIELD,swordfish99,5,-2,345,"))
      << result.stdout_bytes;
}

// The exit code tells the kind of refusal: 1 for a command line or an access table userview does
// not take, 2 for a file that is not there, 3 for a user file it cannot read. In each case the
// message goes to the screen, standard output stays empty and no file changes.
TEST(Userview, RefusesWhatItCannotRead) {
  // Two records of 180 bytes with a 0 at byte 161 of each, that is at 161 and 341 of the file.
  // Those two facts are what the Maximus 1.x message names.
  std::string maximus1(2 * 180, 'x');
  maximus1[161] = 0;
  maximus1[180 + 161] = 0;
  // Some cases also pin the order of the checks. NEW.BBS is never written, yet two names give code
  // 1 and not 2, so the names are counted before a file is looked for. OLD.BBS alone would give 3,
  // so the access table is judged before the user file.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  } cases[] = {
      {"no file", {}, 1, "userview: no file named; see \"userview --help\""},
      {"two files",
       {"OLD.BBS", "NEW.BBS"},
       1,
       "userview: more than one file; see \"userview --help\""},
      {"not there", {"NONE.BBS"}, 2, "userview: NONE.BBS not found"},
      {"Maximus 1.x",
       {"OLD.BBS"},
       3,
       "userview: OLD.BBS is a Maximus 1.x user file (180-byte records, byte "
       "161 of the\n  first record is 0), which userexp cannot read; convert "
       "it to Maximus 2.x or\n  3.x with Maximus's own tools first"},
      {"something else",
       {"NOTES.TXT"},
       3,
       "userview: NOTES.TXT is not a file of this migration: not a Maximus "
       "USER.BBS, a\n  transfer file or a TBBS USERLOG.BBS"},
      {"unknown option",
       {"--all", "OLD.BBS"},
       1,
       "userview: unknown option \"--all\"; see \"userview --help\""},
      {"new passwords with other options",
       {"--new-passwords", "--wide", "OLD.BBS", "NOTES.TXT"},
       1,
       "userview: --new-passwords goes alone; see \"userview --help\""},
      {"CSV of a comparison",
       {"--csv", "--compare", "OLD.BBS", "OLD.BBS"},
       1,
       "userview: --csv goes with a listing, not with --compare; see "
       "\"userview --help\""},
      // Another BBS's USER.BBS: one 568-byte record with no Maximus code.
      {"another BBS's user file",
       {"OTHER.BBS"},
       3,
       "userview: OTHER.BBS: unknown record length: code 65 in byte 161, not "
       "12 or 23,\n  so not a Maximus USER.BBS, and its length is no TBBS "
       "user log's"},
      {"access classes that are no table",
       {"--access", "NOTES.TXT", "OLD.BBS"},
       1,
       "userview: access classes in NOTES.TXT: no Access block and no "
       "[[access_level]]\n  table: not an ACCESS.CTL or access_levels.toml"},
      {"access classes not there",
       {"--access", "ACCESS.CTL", "OLD.BBS"},
       2,
       "userview: ACCESS.CTL not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.WriteFile("OLD.BBS", maximus1);
    dir.WriteFile("NOTES.TXT", "Notes of the sysop, nothing more.\n");
    // 568 is no multiple of 512, so the length rules out a TBBS log. The letter A at byte 161 is
    // the code 65 that the message quotes.
    std::string other(568, 'B');
    other[161] = 'A';
    dir.WriteFile("OTHER.BBS", other);
    const auto before = TakeSnapshot(dir);
    const RunResult result = View(dir, c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    // A message wider than the screen wraps where "\n" stands.
    std::vector<std::string> lines;
    // Splits the expected message at its line feeds. When none is left, find returns npos, min
    // makes that the length and the rest becomes the last line. For "ab\ncd" the pieces are 0 to 2
    // and 3 to 5; start is then 6, past the length 5, and the loop ends.
    for (std::size_t start = 0; start <= c.message.size();) {
      const std::size_t end = std::min(c.message.find('\n', start),
                                       c.message.size());
      lines.push_back(c.message.substr(start, end - start));
      start = end + 1;
    }
    // The whole screen is compared, not searched, so one more line or a wrap in another place
    // fails the case.
    EXPECT_EQ(result.screen, lines) << result.Summary();
    EXPECT_EQ(result.stdout_bytes, "");
    EXPECT_TRUE(Unchanged(before, dir));
  }
}

// A file of another BBS is refused with what rules out each kind: byte 161
// rules out Maximus, and for a TBBS log its length or, when that is whole
// 512-byte records, the first user record after the header.
TEST(Userview, ForeignUserFilesAreRefusedForWhatTheyAre) {
  // Both reasons open with what rules out Maximus and differ in what rules out TBBS. The cases
  // below choose between them by whether the file length is a multiple of 512.
  const std::string by_length =
      "so not a Maximus USER.BBS, and its length is no TBBS user log's";
  const std::string by_record =
      "so not a Maximus USER.BBS, and its second 512-byte record is no TBBS "
      "user record: no printable name ended by a NUL in its first 50 bytes";
  // A name and its NUL in the 49 bytes, but a control byte in the name.
  const std::string bell_in_name = "AL\aBUNDY\0"s + std::string(503, 'B');
  // 568, 1000 and 1025 bytes leave a remainder when divided by 512, so the length is the reason
  // given. 1024 and 71 times 512 do not, so the second record is looked at; filled with the letter
  // B, it has no NUL in its first 50 bytes.
  const struct {
    const char* what;
    std::string bytes;  // byte 161 set to 7 below
    std::string reason;
  } cases[] = {
      {"568 bytes", std::string(568, 'B'), by_length},
      {"1000 bytes", std::string(1000, 'B'), by_length},
      {"two records and a byte", std::string(1025, 'B'), by_length},
      {"two 512-byte records", std::string(1024, 'B'), by_record},
      {"71 records of 512 bytes", std::string(71 * 512, 'B'), by_record},
      {"a control byte in the first name",
       std::string(512, 'B') + bell_in_name + std::string(512, 'B'),
       by_record},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string bytes = c.bytes;
    // Byte 161 lies in the first 512 bytes, so setting it changes the record in the place of the
    // header and leaves the second one, which the TBBS check reads, as the case built it.
    bytes[161] = 7;
    dir.WriteFile("USER.BBS", bytes);
    const RunResult result = View(dir, {"USER.BBS"});
    EXPECT_EQ(result.exit_code, 3) << result.Summary();
    // The screen is compared unwrapped, so these expectations do not depend on where the long
    // message breaks. The wrap points themselves are pinned in RefusesWhatItCannotRead.
    EXPECT_EQ(harness::Unwrapped(result.screen),
              std::vector<std::string>{
                  "userview: USER.BBS: unknown record length: code 7 in byte "
                  "161, not 12 or 23, " +
                  c.reason})
        << result.Summary();
    EXPECT_EQ(result.stdout_bytes, "");
  }
}

// The locale the programs run under, for one scope.
class ScopedLocale {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // no longer be valid once the variable changes. The 1 makes setenv replace a value that is
  // already there.
  explicit ScopedLocale(const char* value) {
    if (const char* old = std::getenv("LC_ALL")) old_ = old, had_ = true;
    setenv("LC_ALL", value, 1);
  }
  // Puts the variable back as it was, or removes it if it was not set. Scopes may nest: the inner
  // object is destroyed first and restores the value the outer one had set.
  ~ScopedLocale() {
    if (had_) {
      setenv("LC_ALL", old_.c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }

 private:
  std::string old_;
  // Keeps an unset variable apart from one set to an empty string; old_ is empty in both cases.
  bool had_ = false;
};

MaximusRecordBuilder Named(const std::string& name) {
  // Everything but the name stays as in JohnDoe, so a test that sees two such users differ in
  // another column has found something the programs did.
  MaximusRecordBuilder record = Version2(JohnDoe());
  record.SetText(mx::kName, name);
  return record;
}

// A USER.BBS of the records and its export, USERS.TXT, in the directory.
::testing::AssertionResult PutExportedUsers(
    const TempDir& dir, const std::vector<MaximusRecordBuilder>& records) {
  // The outcome is returned as an AssertionResult, so a caller can wrap the call in ASSERT_TRUE
  // and stop at a failed export with the run's summary as the message. Going on would only compare
  // files that were never made.
  dir.WriteFile("USER.BBS", userkit::testing::UserFile(records));
  RunOptions run;
  run.args = {"USERS.TXT"};
  const RunResult result = harness::Run(USEREXP_PATH, dir, run);
  if (result.exit_code == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.Summary();
}

// A user whose password is commas only, which userexp makes new.
MaximusRecordBuilder CommasOnly(const std::string& name) {
  MaximusRecordBuilder record = Named(name);
  record.SetText(mx::kPassword, ",,,");
  return record;
}

// Bytes a terminal acts on: C0 controls but the line ends the format has,
// DEL, and the C1 controls as UTF-8 writes them (C2 80 to C2 9F).
std::string ControlIn(const std::string& out, bool crlf) {
  // Returns an empty string when nothing is found, otherwise what was found and its offset, so a
  // failing EXPECT_EQ with "" prints the place. A tab counts as a control here: only the line ends
  // are let through.
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Without the cast, a byte from 0x80 up would be negative where char is signed, and would pass
    // for a C0 control in the test below.
    const auto byte = static_cast<unsigned char>(out[i]);
    // A carriage return is accepted only in CSV output and only right before a line feed. Alone it
    // would send a terminal back to the start of the line, so it is reported even there.
    const bool line_end =
        byte == '\n' || (crlf && byte == '\r' && i + 1 < out.size() &&
                         out[i + 1] == '\n');
    if ((byte < 0x20 && !line_end) || byte == 0x7F) {
      return "byte " + std::to_string(byte) + " at " + std::to_string(i);
    }
    // C2 is also the first byte of ordinary characters. The cent sign is C2 A2 and passes, since
    // A2 is above 9F; C2 9B is a control and is reported.
    if (byte == 0xC2 && i + 1 < out.size() &&
        static_cast<unsigned char>(out[i + 1]) <= 0x9F) {
      return "a C1 control at " + std::to_string(i);
    }
  }
  return "";
}

// Each text is the name of one user in a single file, and that file is listed in four ways. Two
// things are checked in each: no control byte gets out, and the text still appears in readable
// form, so dropping the awkward bytes would fail too.
TEST(Userview, HostileTextsNeverReachTheTerminal) {
  // In the UTF-8 form a byte from 0x80 up becomes its CP437 character, 0x81 giving a u with two
  // dots, while control bytes are written as \x and two hex digits. A backslash is written as \x5C
  // in both forms, so a name that spells out \x1B cannot be taken for an escaped control byte.
  struct Case {
    const char* what;
    std::string name;
    std::string utf8;  // as the table and the CSV show it
    std::string raw;   // as --raw shows it
  } cases[] = {
      {"CP437 letters", "J\x81rgen M\x94ller", "J\u00fcrgen M\u00f6ller",
       "J\\x81rgen M\\x94ller"},
      {"box characters", "\xC9\xCD\xBB\xB3", "\u2554\u2550\u2557\u2502",
       "\\xC9\\xCD\\xBB\\xB3"},
      {"OSC window title, BEL", "\x1B]0;owned\x07", "\\x1B]0;owned\\x07",
       "\\x1B]0;owned\\x07"},
      {"CSI clear and hide", "\x1B[2J\x1B[8mX", "\\x1B[2J\\x1B[8mX",
       "\\x1B[2J\\x1B[8mX"},
      {"C1 bytes are CP437 letters", "\x9B\x85\x9D", "\u00a2\u00e0\u00a5",
       "\\x9B\\x85\\x9D"},
      {"DEL and a backslash", "A\x7F\\B", "A\\x7F\\x5CB", "A\\x7F\\x5CB"},
  };
  std::vector<MaximusRecordBuilder> records;
  for (const Case& c : cases) records.push_back(Named(c.name));
  TempDir dir;
  dir.WriteFile("USER.BBS", userkit::testing::UserFile(records));
  ScopedLocale locale("C.UTF-8");
  // csv tells ControlIn whether CR LF is a line end, and raw chooses which expected form to look
  // for. The table modes use --wide because a narrow table could cut a name before its last
  // character.
  struct Mode {
    std::vector<std::string> args;
    bool csv;
    bool raw;
  } modes[] = {{{"--wide", "USER.BBS"}, false, false},
               {{"--csv", "USER.BBS"}, true, false},
               {{"--raw", "--wide", "USER.BBS"}, false, true},
               {{"--raw", "--csv", "USER.BBS"}, true, true}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.args[0] + " " + mode.args[1]);
    const RunResult result = View(dir, mode.args);
    ASSERT_EQ(result.exit_code, 0) << result.Summary();
    EXPECT_EQ(ControlIn(result.stdout_bytes, mode.csv), "");
    for (const Case& c : cases) {
      EXPECT_TRUE(Holds(result.stdout_bytes, mode.raw ? c.raw : c.utf8))
          << c.what << " in:\n"
          << result.stdout_bytes;
    }
    // Raw output has to be plain ASCII. The NUL is added as a string of length one, because a
    // literal starting with it would convert to an empty string. C2 and E2 are the bytes that
    // would start the cent sign or a box character in UTF-8.
    if (mode.raw) {
      EXPECT_EQ(result.stdout_bytes.find_first_of(
                    std::string(1, '\0') + "\x80\xC2\xE2"),
                std::string::npos);
    }
  }
  // A locale that is not UTF-8 gets the raw form, and the CSV is UTF-8
  // whatever the locale.
  ScopedLocale plain("C");
  EXPECT_TRUE(Holds(View(dir, {"USER.BBS"}).stdout_bytes,
                    "J\\x81rgen M\\x94ller"));
  EXPECT_TRUE(Holds(View(dir, {"--csv", "USER.BBS"}).stdout_bytes,
                    "J\u00fcrgen M\u00f6ller"));
}

// Python's own csv module reads the listing back; its cp437 codec is the
// reference for every byte from 128 up.
TEST(Userview, CsvReadsBackWithARealCsvReader) {
  // Four of these names start with a character that makes a spreadsheet take the cell for a
  // formula. The fifth has a comma and quotes instead, so it tests quoting and must come back
  // without a mark in front.
  std::vector<MaximusRecordBuilder> records = {
      Named("=HYPERLINK(\"http://x\",\"y\")"), Named("@SUM(A1:A9)"),
      Named("+1"), Named("-1"), Named("SMITH, \"JJ\" JR"),
  };
  // Four names of 32 bytes cover 0x80 to 0xFF: 80 to 9F, A0 to BF, C0 to DF and E0 to FF. The
  // counters are int because a byte would wrap round before it reached 0x100, and the loop would
  // not end.
  for (int start = 0x80; start < 0x100; start += 32) {
    std::string high;
    for (int byte = start; byte < start + 32; ++byte) {
      high += static_cast<char>(byte);
    }
    records.push_back(Named(high));
  }
  TempDir dir;
  dir.WriteFile("USER.BBS", userkit::testing::UserFile(records));
  // The script first checks on the raw bytes that each line ends in CR LF, then opens the file
  // with newline='' so that the csv module sees those line ends unchanged. It prints one JSON
  // line: the heading, the five special names, whether the four CP437 names match, and the set of
  // row lengths.
  const std::string script =
      "import csv, json, sys\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "lines = data.split(b'\\n')[:-1]\n"
      "assert all(l.endswith(b'\\r') for l in lines), 'line ends'\n"
      "rows = list(csv.reader(open(sys.argv[1], newline='', "
      "encoding='utf-8')))\n"
      "high = [bytes(range(s, s + 32)).decode('cp437')\n"
      "        for s in range(0x80, 0x100, 32)]\n"
      "print(json.dumps({'heading': rows[0], 'names': [r[1] for r in "
      "rows[1:6]],\n"
      "  'cp437': [r[1] for r in rows[6:]] == high,\n"
      "  'widths': sorted({len(r) for r in rows})}))\n";
  dir.WriteFile("read.py", script);
  // names is the JSON list that the script should print. The raw strings use the delimiter J
  // because the text itself holds a closing bracket followed by a quote, which would end a plain
  // raw string. --csv puts an apostrophe before =, @, + and -; --csv-raw leaves the names as they
  // are.
  struct Case {
    std::string option;
    std::string names;
  } cases[] = {
      {"--csv",
       R"J(["'=HYPERLINK(\"http://x\",\"y\")", "'@SUM(A1:A9)", "'+1", )J"
       R"J("'-1", "SMITH, \"JJ\" JR"])J"},
      {"--csv-raw",
       R"J(["=HYPERLINK(\"http://x\",\"y\")", "@SUM(A1:A9)", "+1", "-1", )J"
       R"J("SMITH, \"JJ\" JR"])J"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    RunOptions options;
    options.args = {c.option, "USER.BBS"};
    // The listing goes straight into a file in the test's directory, where the script then opens
    // it by name.
    options.stdout_path = "LIST.CSV";
    ASSERT_EQ(harness::Run(kUserview, dir, options).exit_code, 0);
    RunOptions python;
    python.args = {"read.py", "LIST.CSV"};
    const RunResult read = harness::Run("/usr/bin/python3", dir, python);
    ASSERT_EQ(read.exit_code, 0) << read.Summary();
    // The set of row lengths is [6]: the heading and each user have the same six columns, so no
    // comma or quote in a name has split a field. A 2.x file has no priv column.
    EXPECT_EQ(read.stdout_bytes,
              "{\"heading\": [\"record\", \"name\", \"city\", \"level\", "
              "\"calls\", \"flags\"], \"names\": " +
                  c.names + ", \"cp437\": true, \"widths\": [6]}\n");
  }
}

TEST(Userview, TableFitsTheConsoleAndWideShowsTextsWhole) {
  const std::string name(36, 'N');
  const std::string city = "A CITY OF THIRTY-SIX CHARACTERS LONG";
  // The numbers are the longest their fields can show: -32768 and 65535 are the ends of the signed
  // and unsigned 16-bit ranges. With a long name, a long city and several flags, this row puts the
  // most pressure on the table's width.
  MaximusRecordBuilder record = Version2(JohnDoe());
  record.SetText(mx::kName, name)
      .SetText(mx::kCity, city)
      .SetText(mx::kPassword, "pass,word,longer")
      .SetLevel(-32768)
      .SetWord(mx::kWord11, 65535)
      .SetDword(mx::kKilobytes14, 0xFFFFFFFF)
      .SetByte(mx::kCode, 253);
  TempDir dir;
  dir.WriteFile("USER.BBS", userkit::testing::UserFile({record}));
  ScopedLocale locale("C.UTF-8");
  // Both forms are measured, since the password column takes up room of its own and the table
  // still has to end by column 79.
  for (const bool passwords : {false, true}) {
    std::vector<std::string> args = {"USER.BBS"};
    if (passwords) args.insert(args.begin(), "--show-passwords");
    const RunResult result = View(dir, args);
    ASSERT_EQ(result.exit_code, 0) << result.Summary();
    std::size_t start = 0;
    // The first line names the file; every line of the table fits.
    start = result.stdout_bytes.find('\n') + 1;
    while (start < result.stdout_bytes.size()) {
      const std::size_t end = result.stdout_bytes.find('\n', start);
      const std::string line = result.stdout_bytes.substr(start, end - start);
      std::size_t columns = 0;
      // Counts characters, not bytes, by skipping the bytes of the form 10xxxxxx that continue a
      // UTF-8 character. The ellipsis is three bytes, E2 80 A6, and counts once.
      for (char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      EXPECT_LE(columns, 79u) << line;
      start = end + 1;
    }
    // Seven letters and an ellipsis show that the name was cut with a mark, and the next check
    // that it does not also appear whole somewhere. The flags must survive the squeeze, as they
    // are what the reader has to act on.
    EXPECT_TRUE(Holds(result.stdout_bytes, "NNNNNNN\u2026")) << result.stdout_bytes;
    EXPECT_FALSE(Holds(result.stdout_bytes, name));
    EXPECT_TRUE(Holds(result.stdout_bytes, "protocol-lost"));
    EXPECT_TRUE(Holds(result.stdout_bytes, "counts-held"));
  }
  // With --wide the 36-character name and the 36-character city stand uncut, two spaces apart.
  const RunResult wide = View(dir, {"--wide", "USER.BBS"});
  EXPECT_TRUE(Holds(wide.stdout_bytes, name + "  " + city)) << wide.stdout_bytes;
}

std::string FileBytes(const std::string& path) {
  // Binary mode keeps the bytes as they are. A path that cannot be opened gives an empty string
  // and no error.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Userview, RecognisesEachKindAndEachDamagedForm) {
  // The first record has the 2.x length code and the second has 0. The file must still be listed
  // in full, so the first record decides the kind of the whole file.
  const std::string two_users = userkit::testing::UserFile(
      {Version2(JohnDoe()), Named("SECOND USER").SetByte(mx::kLengthCode, 0)});
  const std::string log = UserLogOfJohnDoe();
  // Code 3 means nothing was recognised and nothing is listed. Code 4 means the kind is known but
  // the file is damaged: the whole records are still listed and one line on the screen names the
  // damage. An empty file gives 3 as USERS.TXT but 4 as userlog.bbs, so there the name decides.
  struct Case {
    const char* what;
    std::string name;
    std::string bytes;
    int exit_code;
    std::string listed;  // on standard output
    std::string screen;  // the one line on the screen
  } cases[] = {
      {"a program", "USER.BBS", FileBytes("/bin/ls"), 3, "",
       "userview: USER.BBS is not a file of this migration: not a Maximus "
       "USER.BBS, a transfer file or a TBBS USERLOG.BBS"},
      {"zeros", "USER.BBS", std::string(4 * 180, '\0'), 3, "",
       "userview: USER.BBS is not a file of this migration: not a Maximus "
       "USER.BBS, a transfer file or a TBBS USERLOG.BBS"},
      {"an empty file", "USERS.TXT", "", 3, "",
       "userview: USERS.TXT is not a file of this migration: not a Maximus "
       "USER.BBS, a transfer file or a TBBS USERLOG.BBS"},
      {"2.x, second record's length code 0", "USER.BBS", two_users, 0,
       "      2  SECOND USER", ""},
      {"2.x cut short", "USER.BBS", two_users + std::string(17, 'x'), 4,
       "The last 17 bytes are not a whole record",
       "userview: USER.BBS is damaged: the last 17 bytes are not a whole "
       "record"},
      {"empty USERLOG.BBS", "userlog.bbs", "", 4,
       "0 users after the header record.",
       "userview: userlog.bbs is damaged: too short to hold the header "
       "record of a TBBS user log"},
      {"USERLOG.BBS cut in its header", "USERLOG.BBS", log.substr(0, 300), 4,
       "0 users after the header record.",
       "userview: USERLOG.BBS is damaged: too short to hold the header "
       "record of a TBBS user log"},
      {"a log cut short, under another name", "LOG.OLD", log + std::string(100, 'x'),
       4, "      1  JOHN DOE",
       "userview: LOG.OLD is damaged: the last 100 bytes are not a whole "
       "record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.WriteFile(c.name, c.bytes);
    const RunResult result = View(dir, {c.name});
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    EXPECT_TRUE(Holds(result.stdout_bytes, c.listed)) << result.stdout_bytes;
    // An empty screen text stands for no line at all, so it becomes an empty list and not a list
    // with one empty line.
    EXPECT_EQ(harness::Unwrapped(result.screen), c.screen.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{c.screen})
        << result.Summary();
  }
  TempDir dir;
  // A directory with the right name is not covered by the table above, which writes files. It has
  // its own message, and the same code 3 as a file that cannot be read.
  dir.MakeDirectory("USER.BBS");
  const RunResult result = View(dir, {"USER.BBS"});
  EXPECT_EQ(result.exit_code, 3) << result.Summary();
  EXPECT_EQ(result.screen,
            std::vector<std::string>{
                "userview: USER.BBS is a directory, not a file"});
}

// The rows go out as they are read: a reader that takes one line and goes
// finds the program ending quietly, long before a 16 GiB file could be read.
TEST(Userview, ReaderThatGoesAwayEndsTheRunQuietly) {
  TempDir dir;
  dir.WriteFile("USER.BBS", userkit::testing::UserFile({Version2(JohnDoe())}));
  // 240 bytes times 2 to the 26th is 67108864 whole records, so the length gives no cause for a
  // damage message. The shift is done in uintmax_t because the result does not fit in 32 bits.
  // Records after the first read as zeros and take almost no room on the disk.
  std::filesystem::resize_file(dir.Path("USER.BBS"),
                               std::uintmax_t{240} << 26);  // sparse
  for (const char* option : {"--csv", "--wide"}) {
    RunOptions options;
    options.args = {option, "USER.BBS"};
    options.stdout_to_closed_pipe = true;
    // A run that went on reading to the end of the file would be stopped by this limit and fail. A
    // closed pipe must give code 0 and an empty screen, not a write error.
    options.timeout_ms = 20000;
    const RunResult result = harness::Run(kUserview, dir, options);
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    EXPECT_EQ(result.screen, std::vector<std::string>{}) << result.Summary();
  }
}

// A real migration through both programs, then compared at each step; then
// the log seeded with one difference of each kind.
TEST(Userview, CompareFindsWhatDidNotArriveAsTheConversionSays) {
  // The deleted user is record 2, between two that travel. USER.BBS numbers count him and transfer
  // file numbers do not, which is why the report below says old #3, #4 and #5 for users 2, 3 and 4
  // of the log.
  MaximusRecordBuilder deleted = Named("GONE AWAY");
  deleted.SetDeleted();
  MaximusRecordBuilder barred = Named("SMITH, JOHN");
  barred.SetText(mx::kPassword, "swordfish99").SetLevel(-2);
  MaximusRecordBuilder mary = Named("mary roe");
  mary.SetText(mx::kPassword, "hunter22");
  TempDir dir;
  dir.WriteFile("USER.BBS", userkit::testing::UserFile(
                                {Version2(JohnDoe()), deleted, barred, mary,
                                 Named("AL BUNDY")}));
  // The importer is given a log that holds just the header record, so the users it adds start at
  // record 1 and the offsets further down are whole multiples of 512.
  dir.WriteFile("USERLOG.BBS", userlog_fixture::PatternedHeader());
  RunOptions run;
  run.args = {"USERS.TXT"};
  ASSERT_EQ(harness::Run(USEREXP_PATH, dir, run).exit_code, 0);
  ASSERT_EQ(harness::Run(USERIMP_PATH, dir, run).exit_code, 0);

  // The export, the import and the whole way are compared in turn, so a failure points to the step
  // that caused it. The deleted user must not count as missing in the two comparisons that start
  // from USER.BBS.
  const std::vector<std::vector<std::string>> clean = {
      {"USER.BBS", "USERS.TXT"},
      {"USERS.TXT", "USERLOG.BBS"},
      {"USER.BBS", "USERLOG.BBS"}};
  for (const auto& files : clean) {
    SCOPED_TRACE(files[0] + " " + files[1]);
    const RunResult result = View(dir, {"--compare", files[0], files[1]});
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    EXPECT_TRUE(Holds(result.stdout_bytes,
                      "4 users in both, 0 missing, 0 appeared, 0 moved, 0 "
                      "fields differing in 0 users.\n"))
        << result.stdout_bytes;
    EXPECT_TRUE(
        Holds(result.stdout_bytes, "Everything arrived as the conversion says."));
  }

  // Users 1 JOHN DOE, 2 SMITH, JOHN, 3 MARY ROE, 4 AL BUNDY: SMITH dropped,
  // MARY's level and AL's password changed, a new user at the end.
  const std::string log = dir.ReadFile("USERLOG.BBS");
  // Takes the header and JOHN DOE, and later goes on at 3 * 512. SMITH's record at 2 * 512 is left
  // out, so MARY and AL each move up one place and must still be matched by name.
  std::string seeded = log.substr(0, 512) + log.substr(512, 512);
  std::string mary_record = log.substr(3 * 512, 512);
  // Byte 58 is the level, so 50 becomes 100, as the report says.
  mary_record[58] = 100;
  std::string al_record = log.substr(4 * 512, 512);
  al_record.replace(50, 6, "guess!");
  // EVE is a copy of JOHN DOE's record with a new name. The NUL within the eight bytes ends the
  // name right after ROE; without it the last letter of DOE would still be attached.
  std::string eve = log.substr(512, 512);
  eve.replace(0, 8, "EVE ROE\0"s);
  seeded += mary_record + al_record + eve;
  dir.WriteFile("NEWLOG.BBS", seeded);
  // The same comparison runs with and without --show-passwords. A difference in a password is
  // reported both times, but its old and new values may be printed only when asked for.
  for (const bool show : {false, true}) {
    std::vector<std::string> args = {"--compare", "USER.BBS", "NEWLOG.BBS"};
    if (show) args.insert(args.begin(), "--show-passwords");
    const RunResult result = View(dir, args);
    EXPECT_EQ(result.exit_code, 1) << result.Summary();
    const std::string report =
        "missing   old #3  SMITH, JOHN: not in NEW\n"
        "differs   old #4 new #2  MARY ROE: level 50, now 100\n" +
        std::string(show ? "differs   old #5 new #3  AL BUNDY: password "
                           "\"\", now \"guess!\"\n"
                         : "differs   old #5 new #3  AL BUNDY: password (not "
                           "shown)\n") +
        "appeared  new #4  EVE ROE: not in OLD\n"
        "\n"
        "3 users in both, 1 missing, 1 appeared, 0 moved, 2 fields differing "
        "in 2 users.\n"
        "1 deleted user of OLD left out, as userexp leaves them out.\n"
        "Not everything arrived as the conversion says.\n";
    EXPECT_TRUE(Holds(result.stdout_bytes, report)) << result.stdout_bytes;
    // Checks both directions at once: the new password must be there when asked for and absent
    // when not.
    EXPECT_EQ(show, Holds(result.stdout_bytes, "guess!"));
  }
}

// A password of commas only cannot travel (the line drops its commas), so
// userexp makes a new one: the listing says so, and the comparison of the
// file with its export leaves that password out as it does for a digest.
TEST(Userview, APasswordOfCommasOnlyIsMadeNewNotLost) {
  // JOHN DOE keeps an ordinary password and serves as the contrast: the comparison must leave out
  // one password, not two.
  TempDir dir;
  ASSERT_TRUE(
      PutExportedUsers(dir, {Version2(JohnDoe()), CommasOnly("AL BUNDY")}));

  const RunResult listing = View(dir, {"--csv", "USER.BBS"});
  EXPECT_EQ(listing.exit_code, 0) << listing.Summary();
  EXPECT_TRUE(Holds(listing.stdout_bytes, ",AL BUNDY,"));
  EXPECT_TRUE(Holds(listing.stdout_bytes, ",new-password\r\n"))
      << listing.stdout_bytes;
  // password-comma would say the password arrives changed. Here it does not arrive at all, so
  // new-password takes its place.
  EXPECT_FALSE(Holds(listing.stdout_bytes, "password-comma"))
      << listing.stdout_bytes;

  // The export holds a made-up password where USER.BBS has three commas. Comparing them would
  // report a difference on each run, so the summary counts the password as not compared and the
  // code stays 0.
  const RunResult compared = View(dir, {"--compare", "USER.BBS", "USERS.TXT"});
  EXPECT_EQ(compared.exit_code, 0) << compared.Summary();
  EXPECT_TRUE(Holds(compared.stdout_bytes,
                    "2 users in both, 0 missing, 0 appeared, 0 moved, 0 "
                    "fields differing in 0 users.\n"
                    "1 password not compared: userexp makes a new one for a "
                    "digest or for commas\n  only; userview --new-passwords "
                    "OLD NEW lists them.\n"
                    "Everything arrived as the conversion says.\n"))
      << compared.stdout_bytes;
}

// Two transfer files whose users part ways: each kind of step out of line,
// and a column edited, named in the report as what it is.
TEST(Userview, CompareTellsMovedDoubledAndEditedUsersApart) {
  const auto row = [](const char* name) { return TransferRow::Typical(name); };
  // A swap is reported as one user moved and not as one missing and one appeared. Of a name found
  // twice in OLD and once in NEW, the second is the missing one. A moved user is not compared, so
  // he does not count among the users in both.
  const struct {
    const char* what;
    std::vector<TransferRow> old_rows;
    std::vector<TransferRow> new_rows;
    std::string report;
  } cases[] = {
      {"two users swapped",
       {row("ANN"), row("BOB"), row("CY")},
       {row("ANN"), row("CY"), row("BOB")},
       "moved     old #2  BOB: in another place in NEW, not compared\n"
       "\n"
       "2 users in both, 0 missing, 0 appeared, 1 moved, 0 fields differing "
       "in 0 users.\n"},
      {"a name twice in OLD, once in NEW",
       {row("ANN"), row("ANN"), row("BOB")},
       {row("ANN"), row("BOB")},
       "missing   old #2  ANN: not in NEW\n"
       "\n"
       "2 users in both, 1 missing, 0 appeared, 0 moved, 0 fields differing "
       "in 0 users.\n"},
      {"a city edited",
       {row("ANN"), row("BOB")},
       {row("ANN"), row("BOB").Set(2, "Shelbyville")},
       "differs   old #2 new #2  BOB: city \"Springfield\", now "
       "\"Shelbyville\"\n"
       "\n"
       "2 users in both, 0 missing, 0 appeared, 0 moved, 1 field differing "
       "in 1 user.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.WriteFile("OLD.TXT", TransferFile(c.old_rows));
    dir.WriteFile("NEW.TXT", TransferFile(c.new_rows));
    const RunResult result = View(dir, {"--compare", "OLD.TXT", "NEW.TXT"});
    // A user who has merely moved is enough for code 1 and the closing line, just like a changed
    // field.
    EXPECT_EQ(result.exit_code, 1) << result.Summary();
    EXPECT_TRUE(Holds(result.stdout_bytes,
                      c.report +
                          "Not everything arrived as the conversion says.\n"))
        << result.stdout_bytes;
  }
}

// The list texts at the end of the line, phone last, edited one at a time:
// each is reported by its name, between two transfer files and between a
// transfer file and the user log imported from the edited one, where the
// texts travel packed in one list.
TEST(Userview, CompareReportsEveryListTextUpToThePhone) {
  // Columns are counted from 1 here, as TransferRow::Set takes them. The old value is what Typical
  // puts in the column: nothing in 23 to 27 and a number in 28.
  const struct {
    int column;
    const char* name;
    const char* old_value;
  } cases[] = {
      {23, "text 23", ""}, {24, "text 24", ""}, {25, "text 25", ""},
      {26, "text 26", ""}, {27, "text 27", ""}, {28, "phone", "555-0100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.WriteFile("OLD.TXT", TransferFile({TransferRow::Typical("ANN"),
                                           TransferRow::Typical("BOB")}));
    dir.WriteFile("NEW.TXT",
                  TransferFile({TransferRow::Typical("ANN"),
                                TransferRow::Typical("BOB").Set(c.column,
                                                                "555-0199")}));
    // NEW.TXT, the edited file, is the one imported. The log therefore carries the edit, and
    // OLD.TXT must differ from it in the same way as from NEW.TXT.
    dir.WriteFile("USERLOG.BBS", userlog_fixture::PatternedHeader());
    RunOptions import;
    import.args = {"NEW.TXT"};
    ASSERT_EQ(harness::Run(USERIMP_PATH, dir, import).exit_code, 0);
    const std::string report =
        "differs   old #2 new #2  BOB: " + std::string(c.name) + " \"" +
        c.old_value +
        "\", now \"555-0199\"\n"
        "\n"
        "2 users in both, 0 missing, 0 appeared, 0 moved, 1 field differing "
        "in 1 user.\n"
        "Not everything arrived as the conversion says.\n";
    // One report serves both comparisons, so a text unpacked from the log's list has to get the
    // same name and the same value as the column in the transfer file.
    for (const char* compared : {"NEW.TXT", "USERLOG.BBS"}) {
      SCOPED_TRACE(compared);
      const RunResult result = View(dir, {"--compare", "OLD.TXT", compared});
      EXPECT_EQ(result.exit_code, 1) << result.Summary();
      EXPECT_TRUE(Holds(result.stdout_bytes, report)) << result.stdout_bytes;
    }
  }
}

// A file compared with itself: each side's deleted users are counted on
// that side, and the summary's lines fit the screen however large the
// counts.
TEST(Userview, CompareCountsEachSideAndFitsTheScreen) {
  MaximusRecordBuilder gone = Named("GONE");
  gone.SetDeleted();
  TempDir dir;
  dir.WriteFile("USER.BBS", userkit::testing::UserFile(
                                {Version2(JohnDoe()), gone, Named("AL")}));
  // The deleted user is left out on both sides and mentioned once for each. The match and the code
  // 0 show that he counts neither as missing nor as appeared.
  const RunResult compared = View(dir, {"--compare", "USER.BBS", "USER.BBS"});
  EXPECT_EQ(compared.exit_code, 0) << compared.Summary();
  EXPECT_TRUE(Holds(compared.stdout_bytes,
                    "2 users in both, 0 missing, 0 appeared, 0 moved, 0 "
                    "fields differing in 0 users.\n"
                    "1 deleted user of OLD left out, as userexp leaves them "
                    "out.\n"
                    "1 deleted user of NEW left out, as userexp leaves them "
                    "out.\n"))
      << compared.stdout_bytes;

  // The summary is made from totals set by hand, without running the program, so counts of six and
  // seven digits can be tried without a file of that size.
  userkit::CompareTotals large;
  large.matched = 281958;
  large.missing = 12345;
  large.appeared = 12345;
  large.moved = 12345;
  large.differing_columns = 1234567;
  large.differing_users = 281958;
  large.left_out_old = 18042;
  large.new_passwords = 93986;
  const std::string summary = userkit::CompareSummary(large);
  std::size_t start = 0;
  while (start < summary.size()) {
    const std::size_t end = summary.find('\n', start);
    EXPECT_LE(end - start, 79u) << summary.substr(start, end - start);
    start = end + 1;
  }
  EXPECT_TRUE(Holds(summary, "281958 users in both"));
}

// The users who got a new password are listed with it, for the sysop to
// hand out: on the terminal, or into a file made for its owner alone; never
// into a pipe, where anyone downstream would get every password.
TEST(Userview, NewPasswordsAreListedOnlyWhereTheyStayPrivate) {
  // Three ways out are tried in turn: a pipe is refused, a terminal shows the list, and a named
  // file receives it. AL BUNDY alone has a password that cannot travel, so his is the one row
  // expected.
  TempDir dir;
  ASSERT_TRUE(PutExportedUsers(
      dir, {Version2(JohnDoe()), CommasOnly("AL BUNDY"), Named("ED")}));
  // The four lines are the heading and the three users, so AL BUNDY is at index 2.
  const std::vector<std::string> lines = userkit::testing::Lines(
      dir.ReadFile("USERS.TXT"));
  ASSERT_EQ(lines.size(), 4u);
  // Columns counts from 0, so index 2 is the third column, the password, which TransferRow::Set
  // calls 3. The value is made by userexp, so the test reads it from the export and does not fix
  // it in advance.
  const std::string password = userkit::testing::Columns(lines[2])[2];
  ASSERT_EQ(password.size(), 8u);
  // The eight letters of the name and thirty spaces make 38 places: a name column of 36 and the
  // two spaces before the password.
  const std::string row = "      2  AL BUNDY" + std::string(30, ' ') +
                          password + "  only commas\n";

  const auto before = TakeSnapshot(dir);
  const RunResult piped =
      View(dir, {"--new-passwords", "USER.BBS", "USERS.TXT"});
  EXPECT_EQ(piped.exit_code, 1) << piped.Summary();
  EXPECT_EQ(piped.stdout_bytes, "");
  EXPECT_TRUE(Unchanged(before, dir));

  RunOptions terminal;
  terminal.terminal = true;
  terminal.stdout_to_terminal = true;
  terminal.args = {"--new-passwords", "USER.BBS", "USERS.TXT"};
  const RunResult shown = harness::Run(kUserview, dir, terminal);
  EXPECT_EQ(shown.exit_code, 0) << shown.Summary();
  // Screen lines carry no line feed, so the one at the end of row is taken off before the search.
  EXPECT_NE(std::find(shown.screen.begin(), shown.screen.end(),
                      row.substr(0, row.size() - 1)),
            shown.screen.end())
      << shown.Summary();

  const RunResult filed =
      View(dir, {"--new-passwords", "USER.BBS", "USERS.TXT", "NEWPW.TXT"});
  EXPECT_EQ(filed.exit_code, 0) << filed.Summary();
  EXPECT_EQ(filed.stdout_bytes, "");
  const std::string list = dir.ReadFile("NEWPW.TXT");
  EXPECT_TRUE(Holds(list, row)) << list;
  EXPECT_FALSE(Holds(list, "JOHN DOE")) << list;
  EXPECT_TRUE(Holds(list, "1 user got a new password")) << list;
  struct stat info;
  ASSERT_EQ(::stat(dir.Path("NEWPW.TXT").c_str(), &info), 0);
  // The mask takes off the bits for the kind of file. What remains must be read and write for the
  // owner and nothing for anyone else, since the file holds passwords in plain text.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Only a file it makes: never OLD, NEW or any file already there.
  for (const char* existing : {"USER.BBS", "USERS.TXT", "NEWPW.TXT"}) {
    SCOPED_TRACE(existing);
    const auto untouched = TakeSnapshot(dir);
    const RunResult refused =
        View(dir, {"--new-passwords", "USER.BBS", "USERS.TXT", existing});
    EXPECT_EQ(refused.exit_code, 1) << refused.Summary();
    EXPECT_TRUE(Unchanged(untouched, dir));
  }
}

// "-" names standard output, which must be the terminal as when no third
// name is given: never a file named "-", nor a pipe.
TEST(Userview, NewPasswordsToDashGoToStandardOutputOnlyAtATerminal) {
  TempDir dir;
  ASSERT_TRUE(
      PutExportedUsers(dir, {Version2(JohnDoe()), CommasOnly("AL BUNDY")}));
  // The run without a third name, with output to a pipe, sets the standard: further down, "-" into
  // a pipe has to end with the same code and the same message.
  const RunResult unnamed =
      View(dir, {"--new-passwords", "USER.BBS", "USERS.TXT"});
  ASSERT_EQ(unnamed.exit_code, 1) << unnamed.Summary();
  const struct {
    const char* what;
    bool terminal;
    bool dash_file_there;  // a file of that name must not be taken
  } cases[] = {
      {"a terminal", true, false},
      {"a terminal, a file named - there", true, true},
      {"a pipe", false, false},
      {"a pipe, a file named - there", false, true},
  };
  // The cases share one directory, so a file named "-" is made just for the cases that ask for it
  // and removed after each. The snapshot comes after it is made, so both its contents and its
  // absence are checked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.dash_file_there) dir.WriteFile("-", "not for passwords\n");
    const auto before = TakeSnapshot(dir);
    RunOptions options;
    options.args = {"--new-passwords", "USER.BBS", "USERS.TXT", "-"};
    options.terminal = c.terminal;
    options.stdout_to_terminal = c.terminal;
    const RunResult result = harness::Run(kUserview, dir, options);
    EXPECT_TRUE(Unchanged(before, dir));
    EXPECT_EQ(dir.Exists("-"), c.dash_file_there);
    // At a terminal the list must appear on the screen. Into a pipe nothing may come out at all,
    // not even a heading.
    if (c.terminal) {
      EXPECT_EQ(result.exit_code, 0) << result.Summary();
      EXPECT_NE(std::find_if(result.screen.begin(), result.screen.end(),
                             [](const std::string& line) {
                               return Holds(line, "      2  AL BUNDY") &&
                                      Holds(line, "only commas");
                             }),
                result.screen.end())
          << result.Summary();
    } else {
      EXPECT_EQ(result.exit_code, unnamed.exit_code) << result.Summary();
      EXPECT_EQ(result.screen, unnamed.screen) << result.Summary();
      EXPECT_EQ(result.stdout_bytes, "");
    }
    if (c.dash_file_there) std::filesystem::remove(dir.Path("-"));
  }
}

// A user the sysop moved in the transfer file is still found by name, and
// his new password listed.
TEST(Userview, NewPasswordsOfMovedUsersAreListed) {
  // AL BUNDY is the first user of USER.BBS here and will be the last of the transfer file, so a
  // search by position would pair him with ED.
  TempDir dir;
  ASSERT_TRUE(PutExportedUsers(
      dir, {CommasOnly("AL BUNDY"), Named("ED"), Named("PEG")}));
  std::vector<std::string> lines =
      userkit::testing::Lines(dir.ReadFile("USERS.TXT"));
  ASSERT_EQ(lines.size(), 4u);
  const std::string password = userkit::testing::Columns(lines[1])[2];
  // AL BUNDY moved behind the others.
  dir.WriteFile("MOVED.TXT", lines[0] + "\r\n" + lines[2] + "\r\n" +
                                 lines[3] + "\r\n" + lines[1] + "\r\n");
  const RunResult filed =
      View(dir, {"--new-passwords", "USER.BBS", "MOVED.TXT", "NEWPW.TXT"});
  EXPECT_EQ(filed.exit_code, 0) << filed.Summary();
  const std::string list = dir.ReadFile("NEWPW.TXT");
  // The number in the list is his place in USER.BBS, 1, although he is third in MOVED.TXT. The
  // password must be the one that travelled with his line.
  EXPECT_TRUE(Holds(list, "      1  AL BUNDY" + std::string(30, ' ') +
                              password + "  only commas\n"))
      << list;
  EXPECT_TRUE(Holds(list, "1 user got a new password")) << list;
}

// userview lists an NG database as the exporter reads it, flags what the
// move changes, and compares it with the transfer file made from it; an
// SQLite file that is not NG's user database is not one it can read.
TEST(UserviewDatabase, ListsComparesAndRefusesOtherDatabases) {
  TempDir dir;
  {
    // The database object lives only in this block, so it is destroyed before userview and userexp
    // open the file.
    userkit::testing::NgDatabase database(dir.Path("user.db"));
    // The ids start at 0 and jump from 2 to 7, so a listing that counted rows would not give these
    // numbers. The four users stand for a digest, a deletion, a barred level and a level above the
    // highest one in the expected table.
    database
        .Insert({{"id", 0},
                 {"name", "DIGEST ONE"},
                 {"pwd", userkit::testing::Blob{"0123456789abcdef"}},
                 {"pwd_encrypted", 1},
                 {"priv", 30}})
        .Insert({{"id", 1}, {"name", "GONE"}, {"pwd", userkit::testing::Blob{"X"}},
                 {"priv", 100}, {"delflag", 1}})
        .Insert({{"id", 2}, {"name", "TWIT"}, {"pwd", std::string("BAD")},
                 {"priv", 0}})
        .Insert({{"id", 7}, {"name", "PLAIN"}, {"pwd", userkit::testing::Blob{"SECRET"}},
                 {"priv", 1000}});
  }
  const auto view = [&dir](std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    return harness::Run(USERVIEW_PATH, dir, options);
  };

  const RunResult listed = view({"--csv", "--show-passwords", "user.db"});
  EXPECT_EQ(listed.exit_code, 0) << listed.Summary();
  const std::vector<std::string> rows = userkit::testing::Lines(listed.stdout_bytes);
  // One heading and four users. This has to be certain before the loop below reads rows up to
  // index 4.
  ASSERT_EQ(rows.size(), 5u) << listed.stdout_bytes;
  // NG's own user numbers, from 0; the level beside the class it maps to.
  EXPECT_EQ(rows[0], "record,name,city,password,priv,level,calls,flags");
  struct Row {
    const char* number;
    const char* name;
    const char* priv;
    const char* level;
    const char* flags;
  };
  // Levels 100 and 1000 both map to 10, but just the second is flagged level-rounded, because 100
  // is a default level and 1000 is not. Level 0 maps to -2, which bars the user.
  const Row expected[] = {{"0", "DIGEST ONE", "30", "2", "new-password"},
                          {"1", "GONE", "100", "10", "deleted"},
                          {"2", "TWIT", "0", "-2", "barred"},
                          {"7", "PLAIN", "1000", "10", "level-rounded"}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const std::vector<std::string> columns = userkit::testing::Columns(rows[i + 1]);
    // Without the right number of columns the indexes below would read the wrong field or run past
    // the end. Index 4 is the priv, 5 the level, and the last one the flags.
    ASSERT_EQ(columns.size(), 8u) << rows[i + 1];
    EXPECT_EQ(columns[0], expected[i].number) << rows[i + 1];
    EXPECT_EQ(columns[1], expected[i].name) << rows[i + 1];
    EXPECT_EQ(columns[4], expected[i].priv) << rows[i + 1];
    EXPECT_EQ(columns[5], expected[i].level) << rows[i + 1];
    EXPECT_EQ(columns.back(), expected[i].flags) << rows[i + 1];
  }
  // Even with --show-passwords the digest's own bytes stay out of the listing; the word (digest)
  // stands in their place.
  EXPECT_NE(rows[1].find("(digest)"), std::string::npos) << rows[1];
  EXPECT_EQ(rows[1].find("0123456789abcdef"), std::string::npos) << rows[1];

  RunOptions exported;
  exported.args = {"--db", "user.db", "out.txt"};
  ASSERT_EQ(harness::Run(USEREXP_PATH, dir, exported).exit_code, 0);
  // The deleted user is not in out.txt, and the digest user has a new password there. Neither may
  // count as a difference, so the result is still 0.
  const RunResult compared = view({"--compare", "user.db", "out.txt"});
  EXPECT_EQ(compared.exit_code, 0) << compared.Summary();
  EXPECT_NE(compared.stdout_bytes.find(
                "Everything arrived as the conversion says."),
            std::string::npos)
      << compared.stdout_bytes;

  { userkit::testing::NgDatabase other(dir.Path("other.db"), "name"); }
  // The second database is made with another layout. The ending .db and the SQLite format must not
  // be enough: the program refuses it with code 3 and prints no rows.
  const RunResult refused = view({"other.db"});
  EXPECT_EQ(refused.exit_code, 3) << refused.Summary();
  EXPECT_EQ(refused.stdout_bytes, "");
}

}  // namespace
