// userview on one small file of each kind it reads: the rows and flags it
// prints, the refusals, and no file written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/directory_snapshot.h"
#include "tests/fixtures/maximus_builder.h"
#include "tests/fixtures/userlog_builder.h"
#include "tests/harness/run.h"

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

const std::string kUserview = USERVIEW_PATH;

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
  MaximusRecordBuilder deleted = JohnDoe();
  deleted.SetText(mx::kName, "GONE AWAY").SetDeleted();
  MaximusRecordBuilder barred = JohnDoe();
  barred.SetText(mx::kName, "SMITH, JOHN")
      .SetText(mx::kPassword, "swordfish99")
      .SetLevel(-2)
      .SetWord(mx::kWord11, 345);
  return {Version2(JohnDoe()), Version2(deleted), Version2(barred)};
}

// The 460-byte records of Maximus 3.x: the 2.x fields, then 220 bytes more.
std::string Version3File(const std::vector<MaximusRecordBuilder>& records,
                         std::size_t digest_user) {
  std::string file;
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string record = records[i].str() + std::string(220, '\x5A');
    record[mx::kLengthCode.offset] = mx::kLengthCodeMaximus3;
    if (i == digest_user) {
      record[mx::kPasswordBits.offset] = mx::kDigestPasswordBit;
    }
    file += record;
  }
  return file;
}

// A TBBS log: the header record, then one user as the importer packs him.
std::string UserLogOfJohnDoe() {
  std::string record(512, '\0');
  const std::string name_city = "JOHN DOE\0SPRINGFIELD\0"s;
  record.replace(0, name_city.size(), name_city);
  std::fill(record.begin() + name_city.size(), record.begin() + 50, ' ');
  record.replace(50, 6, "secret");
  record[58] = 50;
  record[67] = 12;
  return userlog_fixture::PatternedHeader() + record;
}

RunResult View(const TempDir& dir, std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  return harness::Run(kUserview, dir, options);
}

TEST(Userview, ListsEachKindOfFileWithItsFlags) {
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
        "      1  JOHN DOE     SPRINGFIELD      2     12\n",
        "      2  GONE AWAY    SPRINGFIELD      2     12  deleted\n",
        "      3  SMITH, JOHN  SPRINGFIELD     -2    345  barred password-cut "
        "comma\n",
        "3 records: userexp writes 2 users, 1 deleted left out.\n",
        "  barred          level below 0: exported with level 0, so still "
        "barred\n"}},
      {"Maximus 3.x",
       "USER.BBS",
       Version3File(ThreeUsers(), 0),
       {"USER.BBS"},
       {"Maximus 3.x user file (460-byte records)\n",
        "      1  JOHN DOE     SPRINGFIELD      2     12  new-password\n",
        "      3  SMITH, JOHN  SPRINGFIELD     -2    345  barred password-cut "
        "comma\n",
        "  new-password    the password is a digest: userexp makes a new "
        "one\n"}},
      {"transfer file",
       "USERS.TXT",
       TransferFile({TransferRow::Typical("john doe"),
                     TransferRow::Typical("SMITH~ JOHN")
                         .Set(3, "swordfish99")
                         .Set(14, "2147482624")}),
       {"USERS.TXT"},
       {"USERS.TXT: transfer file\n",
        "      1  JOHN DOE     Springfield     50    300\n",
        "      2  SMITH~ JOHN  Springfield     50    300  password-cut "
        "counts-held tilde\n",
        "2 user lines: userimp writes one user record for each.\n"}},
      {"USERLOG.BBS",
       "USERLOG.BBS",
       UserLogOfJohnDoe(),
       {"userlog.bbs"},
       {"userlog.bbs: TBBS user log (512-byte records, record 0 the header "
        "record)\n",
        "      1  JOHN DOE  SPRINGFIELD     50     12\n",
        "1 user after the header record.\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.WriteFile(c.name, c.bytes);
    const auto before = TakeSnapshot(dir);
    const RunResult result = View(dir, c.args);
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    for (const std::string& must : c.musts) {
      EXPECT_TRUE(Holds(result.stdout_bytes, must)) << "missing:\n"
                                                    << must << "in:\n"
                                                    << result.stdout_bytes;
    }
    EXPECT_FALSE(Holds(result.stdout_bytes, "swordfish"));
    EXPECT_FALSE(Holds(result.stdout_bytes, "secret"));
    EXPECT_TRUE(Unchanged(before, dir));
  }
}

TEST(Userview, CsvForScriptsWithPasswordsOnlyWhenAsked) {
  TempDir dir;
  dir.WriteFile("USER.BBS", Version3File(ThreeUsers(), 0));
  RunResult result = View(dir, {"--csv", "USER.BBS"});
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(result.stdout_bytes,
            "record,name,city,level,calls,flags\n"
            "1,JOHN DOE,SPRINGFIELD,2,12,new-password\n"
            "2,GONE AWAY,SPRINGFIELD,2,12,deleted\n"
            "3,\"SMITH, JOHN\",SPRINGFIELD,-2,345,barred password-cut comma\n");
  result = View(dir, {"--show-passwords", "--csv", "USER.BBS"});
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_TRUE(Holds(result.stdout_bytes,
                    "record,name,city,password,level,calls,flags\n"
                    "1,JOHN DOE,SPRINGFIELD,(digest),2,12,new-password\n"))
      << result.stdout_bytes;
  EXPECT_TRUE(Holds(result.stdout_bytes,
                    "3,\"SMITH, JOHN\",SPRINGFIELD,swordfish99,-2,345,"))
      << result.stdout_bytes;
}

TEST(Userview, RefusesWhatItCannotRead) {
  std::string maximus1(2 * 180, 'x');
  maximus1[161] = 0;
  maximus1[180 + 161] = 0;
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
       "161 of the first record is 0), which userexp cannot read; convert it "
       "to Maximus 2.x or 3.x with Maximus's own tools first"},
      {"something else",
       {"NOTES.TXT"},
       3,
       "userview: NOTES.TXT is not a Maximus USER.BBS, a transfer file or a "
       "TBBS USERLOG.BBS"},
      {"unknown option",
       {"--all", "OLD.BBS"},
       1,
       "userview: unknown option \"--all\"; see \"userview --help\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.WriteFile("OLD.BBS", maximus1);
    dir.WriteFile("NOTES.TXT", "Notes of the sysop, nothing more.\n");
    const auto before = TakeSnapshot(dir);
    const RunResult result = View(dir, c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    EXPECT_EQ(result.screen, std::vector<std::string>{c.message})
        << result.Summary();
    EXPECT_EQ(result.stdout_bytes, "");
    EXPECT_TRUE(Unchanged(before, dir));
  }
}

}  // namespace
