// A row of the NG users table as the 2.x record it stands for, byte for
// byte, and the levels of Maximus 3 and NG as 2.x classes.
#include <gtest/gtest.h>

#include <string>

#include "exporter/maximus_record.h"
#include "ngdb/user_row.h"
#include "tests/fixtures/maximus_builder.h"

namespace userkit {
namespace {

using testing::MaximusRecordBuilder;

::testing::AssertionResult SameRecord(const MaximusRecordBuilder& expected,
                                      const ngdb::MaximusRecord& got) {
  for (std::size_t at = 0; at < got.size(); ++at) {
    if (expected.bytes()[at] != got[at]) {
      return ::testing::AssertionFailure()
             << "byte " << at << " is " << int(got[at]) << ", expected "
             << int(expected.bytes()[at]);
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(NgUserRow, EveryColumnLandsInItsFieldAndNothingElseIsSet) {
  ngdb::UserRow row;
  row.name = "JANE ROE";
  row.city = "SHELBYVILLE";
  row.phone = "555-9876";
  row.pwd = "SECRET";
  row.priv = 45;
  row.times = 0x1234;
  row.video = 1;
  row.nulls = 3;
  row.bits = 0x05;
  row.bits2 = 0x02;
  row.delflag = 0;
  row.width = 132;
  row.len = 50;
  row.credit = 500;
  row.debit = 0x1FFFF;  // more than the word holds: its low 16 bits
  row.xkeys = 0x0A0B0C0D;
  row.def_proto = -1;
  row.up = 0x01020304;
  row.down = 0x1'0000'0007;  // more than the field holds
  MaximusRecordBuilder expected;
  expected.SetText(testing::mx::kName, "JANE ROE")
      .SetText(testing::mx::kCity, "SHELBYVILLE")
      .SetText(testing::mx::kPhone, "555-9876")
      .SetText(testing::mx::kPassword, "SECRET")
      .SetLevel(3)  // Worthy, the default level below 45
      .SetWord(testing::mx::kWord11, 0x1234)
      .SetByte(testing::mx::kAnsi, 1)
      .SetByte(testing::mx::kByte7, 3)
      .SetByte(testing::mx::kPasswordBits, 0x05)
      .SetByte(testing::mx::kIbmBits, 0x02)
      .SetByte(testing::mx::kByte10, 132)
      .SetByte(testing::mx::kByte17, 50)
      .SetWord(testing::mx::kWord19, 500)
      .SetWord(testing::mx::kWord20, 0xFFFF)
      .SetByte(testing::mx::kByte5, 0x0D)
      .SetByte(testing::mx::kByte6, 0x0C)
      .SetByte(testing::mx::kByte12, 0x0B)
      .SetByte(testing::mx::kByte13, 0x0A)
      .SetByte(testing::mx::kCode, 255)
      .SetDword(testing::mx::kKilobytes15, 0x01020304)
      .SetDword(testing::mx::kKilobytes14, 7);
  EXPECT_TRUE(SameRecord(expected, ngdb::RecordOfRow(row)));
}

// Texts longer than their field are cut to it, with no NUL after them; a
// digest keeps all 16 bytes, NULs and commas included, and is marked in
// bit 6 of byte 135 beside the row's own bits.
TEST(NgUserRow, LongTextsAreCutAndADigestIsMarked) {
  ngdb::UserRow row;
  row.name = std::string(40, 'N');
  row.city = std::string(37, 'C');
  row.phone = std::string(16, '9');
  row.pwd = std::string("\x01,\0\xff", 4) + std::string(14, 'D');
  row.pwd_encrypted = 1;
  row.bits = 0x81;
  row.delflag = 0x03;
  MaximusRecordBuilder expected;
  expected.SetText(testing::mx::kName, std::string(36, 'N'))
      .SetText(testing::mx::kCity, std::string(36, 'C'))
      .SetText(testing::mx::kPhone, std::string(15, '9'))
      .SetText(testing::mx::kPassword, row.pwd.substr(0, 16))
      .SetByte(testing::mx::kPasswordBits, 0xC1)
      .SetByte(testing::mx::kDeleteBits, 0x03)
      .SetLevel(-2);  // level 0: Twit, barred
  EXPECT_TRUE(SameRecord(expected, ngdb::RecordOfRow(row)));
}

TEST(NgUserRow, LevelsTakeTheClassOfTheHighestDefaultLevelNotAboveThem) {
  struct Case {
    std::int64_t level;
    std::int16_t old_class;
  };
  for (const Case& c : {Case{-1, -2}, {0, -2}, {9, -2}, {10, 0}, {19, 0},
                        {20, 1}, {29, 1}, {30, 2}, {35, 2}, {40, 3}, {50, 4},
                        {60, 5}, {70, 6}, {80, 7}, {90, 8}, {99, 8}, {100, 10},
                        {65534, 10}, {65535, 11}, {70000, 11}}) {
    EXPECT_EQ(ngdb::ClassOfLevel(c.level), c.old_class) << "level " << c.level;
  }
}

}  // namespace
}  // namespace userkit
