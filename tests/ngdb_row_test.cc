// A row of the NG users table as the 2.x record it stands for, byte for
// byte.
#include <gtest/gtest.h>

#include <string>

#include "formats/maximus_record.h"
#include "formats/ng_user_row.h"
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
  row.down = 0x1'0000'0007;  // more than the field holds: held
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
      .SetDword(testing::mx::kKilobytes14, 0xFFFFFFFF);
  EXPECT_TRUE(SameRecord(
      expected, ngdb::RecordOfRow(row, access::ClassTable::Defaults())));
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
  EXPECT_TRUE(SameRecord(
      expected, ngdb::RecordOfRow(row, access::ClassTable::Defaults())));
}

// The call count and the byte counts are held at what their fields take,
// as USER.BBS counts are, never wrapped to their low bits; the keys are 32
// bits however SQLite hands them over, a negative integer included.
TEST(NgUserRow, CountsAreHeldAndKeysKeepTheirBits) {
  struct Case {
    std::int64_t times, up, down, xkeys;
    std::uint16_t calls;
    std::uint32_t up_field, down_field;
    std::uint8_t keys[4];  // bytes 196, 197, 198, 199
  };
  const Case cases[] = {
      {65535, 0xFFFFFFFF, 0, 0, 65535, 0xFFFFFFFF, 0, {0, 0, 0, 0}},
      {65536, 0x1'0000'0000, 5, -1, 65535, 0xFFFFFFFF, 5, {255, 255, 255, 255}},
      {70000, 0x7FFF'FFFF'FFFF, 0x1'0000'0001, -2147483648LL, 65535,
       0xFFFFFFFF, 0xFFFFFFFF, {0, 0, 0, 0x80}},
      {1, 1, 2, 0xFFFFFFFFLL, 1, 1, 2, {255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    ngdb::UserRow row;
    row.times = c.times;
    row.up = c.up;
    row.down = c.down;
    row.xkeys = c.xkeys;
    MaximusRecordBuilder expected;
    expected.SetLevel(-2)
        .SetWord(testing::mx::kWord11, c.calls)
        .SetDword(testing::mx::kKilobytes15, c.up_field)
        .SetDword(testing::mx::kKilobytes14, c.down_field)
        .SetByte(testing::mx::kByte5, c.keys[0])
        .SetByte(testing::mx::kByte6, c.keys[1])
        .SetByte(testing::mx::kByte12, c.keys[2])
        .SetByte(testing::mx::kByte13, c.keys[3]);
    EXPECT_TRUE(SameRecord(
        expected, ngdb::RecordOfRow(row, access::ClassTable::Defaults())))
        << "times " << c.times << ", up " << c.up << ", down " << c.down
        << ", xkeys " << c.xkeys;
  }
}

}  // namespace
}  // namespace userkit
