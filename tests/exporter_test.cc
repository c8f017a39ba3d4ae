// The conversion of one Maximus user record into a transfer line, byte for
// byte, without files or console.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert_user.h"
#include "formats/transfer.h"
#include "tests/fixtures/maximus_builder.h"
#include "tests/harness/screen.h"

namespace userkit {
namespace {

namespace mx = testing::mx;

using testing::JohnDoe;
using testing::kJohnDoeLine;
using testing::MaximusRecordBuilder;

// Gives the finished bytes of a line, CR LF included, as a string. The view points into the local
// buffer, so it has to be copied before the function returns.
std::string Formatted(const TransferLine& line) {
  TransferLineBytes bytes;
  FormatTransferLine(line, &bytes);
  return std::string(bytes.view());
}

// The whole path from stored record to written line, for tests that care about the bytes and not
// about single columns.
std::string LineOf(const MaximusRecordBuilder& record) {
  return Formatted(ConvertMaximusRecord(record.bytes()));
}

// Both sides go through Printable, so that control bytes show up readably in a failure; the line
// end, for instance, appears as \x0D\x0A.
TEST(MaximusRecord, JohnDoeBecomesTheWorkedExampleLine) {
  EXPECT_EQ(harness::Printable(LineOf(JohnDoe())),
            harness::Printable(kJohnDoeLine));
}

// Every numeric field gets a value of its own, so two columns that changed places would show. The
// number in a member's name is its column in the written line: Byte5 is the fifth, Word19 the
// nineteenth. The two words above 0x7FFF also prove that words are read unsigned, since 0xBEEF
// must come out as 48879.
TEST(MaximusRecord, EveryNumberComesFromItsOwnBytes) {
  MaximusRecordBuilder record;
  record.SetLevel(4)
      .SetByte(mx::kByte5, 11)
      .SetByte(mx::kByte6, 22)
      .SetByte(mx::kByte7, 33)
      .SetByte(mx::kByte10, 44)
      .SetWord(mx::kWord11, 0x1234)
      .SetByte(mx::kByte12, 55)
      .SetByte(mx::kByte13, 66)
      .SetDword(mx::kKilobytes14, 3)
      .SetDword(mx::kKilobytes15, 5)
      .SetByte(mx::kByte17, 77)
      .SetWord(mx::kWord19, 0xBEEF)
      .SetWord(mx::kWord20, 0xFFFF)
      .SetByte(mx::kCode, 7);
  const TransferLine line = ConvertMaximusRecord(record.bytes());
  // Level 4 times 25.
  EXPECT_EQ(line.ScaledLevel, 100);
  EXPECT_EQ(line.Byte5, 11);
  EXPECT_EQ(line.Byte6, 22);
  EXPECT_EQ(line.Byte7, 33);
  EXPECT_EQ(line.Byte10, 44);
  EXPECT_EQ(line.Word11, 0x1234);
  EXPECT_EQ(line.Byte12, 55);
  EXPECT_EQ(line.Byte13, 66);
  // The record holds kilobytes and the line holds bytes, so 3 becomes 3072.
  EXPECT_EQ(line.ByteCount14, 3 * 1024);
  EXPECT_EQ(line.ByteCount15, 5 * 1024);
  // No part of the record feeds this column, so it is written as 0.
  EXPECT_EQ(line.Seconds16, 0);
  EXPECT_EQ(line.Byte17, 77);
  EXPECT_EQ(line.Word19, 0xBEEF);
  EXPECT_EQ(line.Word20, 0xFFFF);
  // One stored byte fills both code columns.
  EXPECT_EQ(line.Code21, 7);
  EXPECT_EQ(line.Code22, 7);
  // The texts were never set, so their columns are empty. The last comma is followed by column 29,
  // which is empty too, and that is why the line ends in a comma before its CR LF.
  EXPECT_EQ(harness::Printable(Formatted(line)),
            ",,,100,11,22,33,NOANSI,NOIBM,44,4660,55,66,3072,5120,0,77,,"
            "48879,65535,7,7,,,,,,,\\x0D\\x0A");
}

// With a visible letter in every field, a column that picked up bytes from anywhere would no
// longer be empty.
TEST(MaximusRecord, ColumnsTheExporterNeverFillsStayEmpty) {
  MaximusRecordBuilder record;
  for (const mx::Field& field : mx::kLayout) record.Fill(field, 'Z');
  record.SetByte(mx::kDeleteBits, 0);
  const TransferLine line = ConvertMaximusRecord(record.bytes());
  EXPECT_EQ(line.Seconds16, 0);
  // Name, city, phone and password are missing from this list because they do have a source and
  // hold Z's here.
  for (const Text* text :
       {&line.Text18, &line.Text23, &line.Text24, &line.Text25, &line.Text26,
        &line.Text27, &line.Text29}) {
    EXPECT_TRUE(text->empty()) << harness::Printable(text->view());
  }
}

// Filling every byte that feeds no column, with bytes that would show if they
// leaked anywhere, leaves the line as it was.
TEST(MaximusRecord, BytesThatFeedNoColumnChangeNothing) {
  // A field that starts to feed a column has to leave this list, or the test fails. The delete
  // byte is not in it because its bit 0 has a meaning; it is set by itself below.
  const std::vector<mx::Field> unread = {
      mx::kUnused72,     mx::kUnused108,  mx::kUnused130,
      mx::kPasswordBits, mx::kUnused136,  mx::kUnused139,
      mx::kUnused142,    mx::kLengthCode, mx::kUnused162,
      mx::kUnused165,    mx::kUnused180,  mx::kUnused200,
      mx::kUnused210};
  const std::string plain = LineOf(JohnDoe());
  // A comma would add a column, CR would end the line early, 0xFF sets every bit of a flag byte,
  // and Q would show up as text.
  for (std::uint8_t fill :
       std::vector<std::uint8_t>{0xFF, ',', '\r', 0x1A, 'Q'}) {
    MaximusRecordBuilder record = JohnDoe();
    for (const mx::Field& field : unread) record.Fill(field, fill);
    // Only bit 0 of the delete byte means anything.
    record.SetByte(mx::kDeleteBits, 0xFE);
    EXPECT_EQ(harness::Printable(LineOf(record)), harness::Printable(plain))
        << "unread bytes filled with " << int{fill};
  }
}

using TextColumn = Text TransferLine::*;

// A stored text, the field it is put in, and what the matching column must hold afterwards.
struct TextCase {
  const char* what;
  mx::Field field;
  // A pointer to member, so one loop can check whichever column the row names.
  TextColumn column;
  // A std::string, so that it can hold NUL bytes in the middle.
  std::string stored;
  std::string written;
};

// The rules the rows pin down: a comma becomes a tilde in name, city and phone but is dropped from
// a password, CR and byte 26 become blanks, and everything from the first NUL on is ignored.
// "P\rW\x1A,X" as a password therefore gives "P W X". The tilde cannot be turned back, since a
// stored tilde passes unchanged as well.
TEST(MaximusRecord, TextFieldsTravelByteForByte) {
  using std::string_literals::operator""s;
  const TextColumn name = &TransferLine::UserName;
  const TextColumn city = &TransferLine::City;
  const TextColumn phone = &TransferLine::Phone;
  const TextColumn password = &TransferLine::Password;
  // Rows with a NUL need the s suffix, because a plain literal turned into a string would stop at
  // it. "\0" and "555" are written apart because an octal escape takes up to three digits, and
  // "\0555" would begin with the byte 055.
  const std::vector<TextCase> cases = {
      {"plain name", mx::kName, name, "JOHN DOE", "JOHN DOE"},
      {"empty name", mx::kName, name, "", ""},
      {"comma in name", mx::kName, name, "SMITH, JOHN", "SMITH~ JOHN"},
      {"comma in city", mx::kCity, city, "A,B,C", "A~B~C"},
      {"comma in phone", mx::kPhone, phone, "555,1234", "555~1234"},
      {"comma at the end of a full name", mx::kName, name,
       std::string(35, 'N') + ",", std::string(35, 'N') + "~"},
      {"tilde in name", mx::kName, name, "~TILDE~", "~TILDE~"},
      {"tilde in password", mx::kPassword, password, "P~W", "P~W"},
      {"comma in password", mx::kPassword, password, "PA,SS", "PASS"},
      {"password of commas only", mx::kPassword, password,
       std::string(16, ','), ""},
      // A text ends at its first NUL, as Maximus reads it: what follows is
      // left over from a longer text shortened in place.
      {"NUL inside name", mx::kName, name, "AB\0CD"s, "AB"},
      {"name shortened in place", mx::kName, name, "Al\0xander, Smith"s,
       "Al"},
      {"NUL in front of name", mx::kName, name, "\0\0X"s, ""},
      {"NUL inside city", mx::kCity, city, "Bath\0ville"s, "Bath"},
      {"NUL in front of city", mx::kCity, city, "\0Bath"s, ""},
      {"NUL inside phone", mx::kPhone, phone, "555\0-1234"s, "555"},
      {"NUL in front of phone", mx::kPhone, phone, "\0" "555"s, ""},
      {"NUL inside password", mx::kPassword, password, "Abc\0password"s,
       "Abc"},
      {"NUL in front of password", mx::kPassword, password, "\0pw"s, ""},
      {"NUL then comma in password", mx::kPassword, password, "AB\0,"s,
       "AB"},
      {"trailing blanks kept", mx::kCity, city, "TOWN  ", "TOWN  "},
      {"line feed kept", mx::kName, name, "A\nB", "A\nB"},
      {"bytes above 127 kept", mx::kCity, city, "\x80\xE9\xFF",
       "\x80\xE9\xFF"},
      {"full name", mx::kName, name, std::string(36, 'N'),
       std::string(36, 'N')},
      {"full city", mx::kCity, city, std::string(36, 'C'),
       std::string(36, 'C')},
      {"full phone", mx::kPhone, phone, std::string(15, '9'),
       std::string(15, '9')},
      {"full password", mx::kPassword, password, std::string(16, 'W'),
       std::string(16, 'W')},
      {"CR in name", mx::kName, name, "A\rB", "A B"},
      {"CR at the end of name", mx::kName, name, "AB\r", "AB "},
      {"byte 26 in city", mx::kCity, city, "X\x1AY", "X Y"},
      {"CR and byte 26 in phone", mx::kPhone, phone, "\r555\x1A", " 555 "},
      {"CR, byte 26 and comma in password", mx::kPassword, password,
       "P\rW\x1A,X", "P W X"},
      {"CR filling the name", mx::kName, name, std::string(36, '\r'),
       std::string(36, ' ')},
  };
  for (const TextCase& c : cases) {
    // A fresh record for every row, so that nothing from a longer text stays behind in the field.
    MaximusRecordBuilder record;
    record.SetText(c.field, c.stored);
    const TransferLine line = ConvertMaximusRecord(record.bytes());
    EXPECT_EQ(harness::Printable((line.*c.column).view()),
              harness::Printable(c.written))
        << c.what;
  }
}

// Texts are changed several bytes at a time, in steps that depend on the
// text's length, so every length of every field is tried with a byte that
// must change (or one next to it in value, or a neighbour that a word test
// may take for one) at every position, against the rule byte by byte.
TEST(MaximusRecord, TextsOfEveryLengthFollowTheByteRule) {
  // This local name hides the outer Field, which is why the member's type is spelled mx::Field.
  struct Field {
    mx::Field field;
    TextColumn column;
    // Chooses between dropping a comma and writing a tilde.
    bool password;
  };
  const Field fields[] = {
      {mx::kName, &TransferLine::UserName, false},
      {mx::kCity, &TransferLine::City, false},
      {mx::kPhone, &TransferLine::Phone, false},
      {mx::kPassword, &TransferLine::Password, true},
  };
  // The expected result worked out one byte at a time, kept simple on purpose as the measure for
  // the conversion.
  auto rule = [](std::string text, bool password) {
    // The cut at the NUL comes first, so nothing after it can reach the result. With no NUL, find
    // gives npos and substr keeps the whole text.
    text = text.substr(0, text.find('\0'));
    std::string written;
    for (char c : text) {
      if (c == ',' && password) continue;
      written += c == ',' ? '~' : c == '\r' || c == '\x1A' ? ' ' : c;
    }
    return written;
  };
  // Besides the four bytes the rule acts on, this holds close relatives that must pass unchanged:
  // '+' and '-' lie on either side of the comma, 0x0C is one below CR, and 0xAC is the comma with
  // its top bit set. The braces list single characters, so the NUL is kept as an element.
  const std::string bytes = {',', '\r',   '\x1A', '\0',   '-',   '+',
                             '!', '\x0C', '\x1F', '\x80', '\xAC'};
  for (const Field& f : fields) {
    // Runs up to the field's full width, where no NUL is left to end the text. For a field of 36
    // bytes, length and position together give 36 * 37 / 2 = 666 placements for each tried byte.
    for (std::size_t length = 1; length <= f.field.width; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        for (char b : bytes) {
          std::string stored(length, 'a');
          stored[at] = b;
          // The byte after the tried one is a comma, or a '-' when the tried byte is itself a
          // comma, so a change in one byte is always tested against its neighbour. With length 3,
          // position 1 and CR, the stored text is "a\r,": a name gives "a ~" and a password "a ".
          // With NUL in that place both give "a".
          if (at + 1 < length) stored[at + 1] = b == ',' ? '-' : ',';
          MaximusRecordBuilder record;
          // These unused fields hold bytes that the rule would change, so a step that ran past the
          // end of a text could show up in the result.
          record.Fill(mx::kUnused72, ',').Fill(mx::kUnused108, '\r');
          record.SetText(f.field, stored);
          const TransferLine line = ConvertMaximusRecord(record.bytes());
          // ASSERT stops at the first mismatch, since one mistake in the conversion could
          // otherwise report thousands of them.
          ASSERT_EQ(harness::Printable((line.*f.column).view()),
                    harness::Printable(rule(stored, f.password)))
              << "field at " << f.field.offset << ", " << length
              << " bytes, byte " << int(std::uint8_t(b)) << " at " << at;
        }
      }
    }
  }
}

// A field filled to its width has no NUL at its end, so only the width can stop the reading. Each
// field has a letter of its own, which tells where any extra byte came from. The unused fields and
// Word11 are filled as well, so that no zero byte ends a text by luck.
TEST(MaximusRecord, FullTextFieldsDoNotRunIntoEachOther) {
  MaximusRecordBuilder record;
  record.SetText(mx::kName, std::string(36, 'N'))
      .SetText(mx::kCity, std::string(36, 'C'))
      .Fill(mx::kUnused72, 'U')
      .SetText(mx::kPhone, std::string(15, 'P'))
      .Fill(mx::kUnused108, 'U')
      .SetText(mx::kPassword, std::string(16, 'W'))
      .SetWord(mx::kWord11, 0x4141);
  const TransferLine line = ConvertMaximusRecord(record.bytes());
  EXPECT_EQ(std::string(line.UserName.view()), std::string(36, 'N'));
  EXPECT_EQ(std::string(line.City.view()), std::string(36, 'C'));
  EXPECT_EQ(std::string(line.Phone.view()), std::string(15, 'P'));
  EXPECT_EQ(std::string(line.Password.view()), std::string(16, 'W'));
}

// The two bytes are one signed 16-bit level, low byte first, but a level that is not negative is
// scaled from the low byte alone. 10 gives 250; 11 would give 275, which is held at 255.
TEST(MaximusRecord, LevelIsScaledByTwentyFiveUpToTenAndBarredUsersGetZero) {
  struct Case {
    std::uint8_t low;   // byte 140
    std::uint8_t high;  // byte 141
    int scaled;
  };
  // {5, 1} is level 261 and still gives 125, from its low byte 5. {0x0A, 0xFF} is negative, so it
  // must give 0 and not the 250 that its low byte would suggest. The sign therefore has to be
  // tested before the scaling.
  const std::vector<Case> cases = {
      {0, 0, 0},
      {1, 0, 25},
      {2, 0, 50},
      {9, 0, 225},
      {10, 0, 250},
      {11, 0, 255},
      {100, 0, 255},
      {254, 0, 255},
      {255, 0, 255},
      // A positive level above 255 still goes by byte 140.
      {5, 1, 125},
      {200, 0x7F, 255},
      // Negative levels: barred users.
      {0xFF, 0xFF, 0},
      {0xFE, 0xFF, 0},
      {0x0A, 0xFF, 0},
      {0x00, 0x80, 0},
      {0x05, 0x80, 0},
      {0x0B, 0xC0, 0},
  };
  for (const Case& c : cases) {
    MaximusRecordBuilder record;
    // Written as raw bytes, so the result does not hang on how SetLevel would lay the level out.
    record.SetRaw(mx::kLevel.offset, c.low)
        .SetRaw(mx::kLevel.offset + 1, c.high);
    EXPECT_EQ(ConvertMaximusRecord(record.bytes()).ScaledLevel, c.scaled)
        << "bytes 140, 141 = " << int{c.low} << ", " << int{c.high};
  }
}

TEST(MaximusRecord, TranslatedCodeGoesIntoBothCodeColumns) {
  // 249 is missing because it has no translation. Both 255 and 248 become 0, as a stored 0 does,
  // so the written code does not tell which one the record held.
  const std::vector<std::pair<int, int>> translated = {
      {255, 0}, {254, 4}, {253, 12}, {252, 5}, {251, 8}, {250, 11}, {248, 0},
  };
  for (const auto& [code, written] : translated) {
    MaximusRecordBuilder record;
    record.SetByte(mx::kCode, static_cast<std::uint8_t>(code));
    const TransferLine line = ConvertMaximusRecord(record.bytes());
    EXPECT_EQ(line.Code21, written) << "code " << code;
    EXPECT_EQ(line.Code22, written) << "code " << code;
  }
  // This loop tries 249 codes and the table above 7, which together make up all 256 values of the
  // byte.
  for (int code = 0; code <= 249; ++code) {
    if (code == 248) continue;
    MaximusRecordBuilder record;
    record.SetByte(mx::kCode, static_cast<std::uint8_t>(code));
    const TransferLine line = ConvertMaximusRecord(record.bytes());
    EXPECT_EQ(line.Code21, code) << "an untranslated code passes unchanged";
    EXPECT_EQ(line.Code22, code) << "an untranslated code passes unchanged";
  }
}

// The limit is the largest whole number of kilobytes that fits: 2097151 * 1024 = 2147482624. One
// kilobyte more is 2^31, which a signed 32-bit column cannot hold. The stored count is unsigned,
// so 0x80000000 is a very large count and must reach the limit, not turn negative.
TEST(MaximusRecord, KilobyteCountsBecomeBytesHeldToASigned32BitColumn) {
  constexpr std::int32_t kLargest = 2147482624;  // 2097151 kilobytes
  const std::vector<std::pair<std::uint32_t, std::int32_t>> cases = {
      {0, 0},
      {1, 1024},
      {65536, 67108864},
      {2097150, 2147481600},
      {2097151, kLargest},
      {2097152, kLargest},
      {0x7FFFFFFF, kLargest},
      {0x80000000, kLargest},
      {0xFFFFFFFF, kLargest},
      {0x00400000,
       kLargest},  // 4 * 2^20: its product is 2^32, i.e. 0 in 32 bits
  };
  for (const auto& [kilobytes, bytes] : cases) {
    // Each count is set alone, and the other column must stay 0, which catches the two being
    // swapped. Their order in the record is the reverse of their order in the line: column 14 is
    // read from 206 and column 15 from 202.
    MaximusRecordBuilder at206;
    at206.SetDword(mx::kKilobytes14, kilobytes);
    EXPECT_EQ(ConvertMaximusRecord(at206.bytes()).ByteCount14, bytes)
        << kilobytes << " kilobytes at 206";
    EXPECT_EQ(ConvertMaximusRecord(at206.bytes()).ByteCount15, 0);
    MaximusRecordBuilder at202;
    at202.SetDword(mx::kKilobytes15, kilobytes);
    EXPECT_EQ(ConvertMaximusRecord(at202.bytes()).ByteCount15, bytes)
        << kilobytes << " kilobytes at 202";
    EXPECT_EQ(ConvertMaximusRecord(at202.bytes()).ByteCount14, 0);
  }
}

// The bytes are set singly because SetDword could share a wrong byte order with the reader and
// hide it. Read the other way round, 0, 0, 1, 0 would be only 256 kilobytes.
TEST(MaximusRecord, KilobyteCountIsLittleEndian) {
  MaximusRecordBuilder record;
  // 0, 0, 1, 0 at 206: 65536 kilobytes; 1, 2, 0, 0 at 202: 513 kilobytes.
  record.SetRaw(208, 1).SetRaw(202, 1).SetRaw(203, 2);
  const TransferLine line = ConvertMaximusRecord(record.bytes());
  EXPECT_EQ(line.ByteCount14, 65536 * 1024);
  EXPECT_EQ(line.ByteCount15, 513 * 1024);
}

// The two flags follow different rules. For ANSI any bit counts, so 2 and 0x80 are as good as 1.
// For IBM only the bit worth 2 counts: 0xFD has every bit but that one and must give false.
TEST(MaximusRecord, AnsiIsAnyNonZeroByteAndIbmIsBitOne) {
  for (const auto& [byte133, ansi] : std::vector<std::pair<std::uint8_t, bool>>{
           {0, false}, {1, true}, {2, true}, {0x80, true}, {0xFF, true}}) {
    MaximusRecordBuilder record;
    record.SetByte(mx::kAnsi, byte133);
    EXPECT_EQ(ConvertMaximusRecord(record.bytes()).Ansi, ansi)
        << "byte 133 = " << int{byte133};
  }
  for (const auto& [byte138, ibm] :
       std::vector<std::pair<std::uint8_t, bool>>{{0, false},
                                                  {1, false},
                                                  {2, true},
                                                  {3, true},
                                                  {0xFD, false},
                                                  {0xFF, true},
                                                  {0x04, false}}) {
    MaximusRecordBuilder record;
    record.SetByte(mx::kIbmBits, byte138);
    EXPECT_EQ(ConvertMaximusRecord(record.bytes()).Ibm, ibm)
        << "byte 138 = " << int{byte138};
  }
}

// Asked of the raw record, apart from the conversion. 0xFE sets every bit except bit 0, so a test
// for a non-zero byte, as used for ANSI, would be wrong here.
TEST(MaximusRecord, DeletedUserIsMarkedByBitZeroOfByte164) {
  for (const auto& [byte164, deleted] :
       std::vector<std::pair<std::uint8_t, bool>>{{0x00, false},
                                                  {0x01, true},
                                                  {0x03, true},
                                                  {0xFF, true},
                                                  {0xFE, false},
                                                  {0x80, false}}) {
    MaximusRecordBuilder record = JohnDoe();
    record.SetByte(mx::kDeleteBits, byte164);
    EXPECT_EQ(IsDeletedUser(record.bytes()), deleted)
        << "byte 164 = " << int{byte164};
  }
}

// Whatever the record holds, its line has exactly 28 commas, ends with a
// comma and CR LF, holds no other CR and no byte 26, fits the reader's line,
// and every column that the reader keeps as written reads back as converted.
TEST(MaximusRecord, AnyRecordGivesOneLineThatReadsBackWhole) {
  // Uniform fills come first, for the bytes that could break a line, and then 300 random records
  // for the mixtures nobody thinks of.
  std::vector<MaximusRecordBuilder> records;
  for (std::uint8_t fill :
       std::vector<std::uint8_t>{0x00, 0xFF, ',', '\r', 0x1A, 'a', ' '}) {
    MaximusRecordBuilder record;
    for (const mx::Field& field : mx::kLayout) {
      record.Fill(field, fill);
    }
    records.push_back(record);
  }
  // The fixed seed repeats the same records on every run, so the record number in a failure can be
  // looked up again. Another standard library may turn the same seed into other bytes, as the
  // distribution's method is left to it.
  std::mt19937 random(20240501);
  // Draws int because the standard does not allow this distribution with an 8-bit type; the value
  // is narrowed when it is stored.
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 300; ++i) {
    MaximusRecordBuilder record;
    for (std::size_t offset = 0; offset < mx::kRecordSize; ++offset) {
      record.SetRaw(offset, static_cast<std::uint8_t>(byte(random)));
    }
    records.push_back(record);
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Kept in its converted form as well, to be compared with what the reader makes of the written
    // line.
    const TransferLine converted = ConvertMaximusRecord(records[i].bytes());
    const std::string line = Formatted(converted);
    SCOPED_TRACE("record " + std::to_string(i) + ": " +
                 harness::Printable(line));
    // Must be an ASSERT: on a shorter line the subtraction below would wrap round and substr would
    // throw.
    ASSERT_GE(line.size(), 3u);
    EXPECT_EQ(line.substr(line.size() - 3), ",\r\n");
    // The line without its CR LF, which is the form handed to the reader. The CR check below also
    // needs the real line end gone.
    const std::string body = line.substr(0, line.size() - 2);
    // 28 commas part 29 columns, so a comma that got through from any text would be counted here.
    EXPECT_EQ(std::count(body.begin(), body.end(), ','), 28);
    EXPECT_EQ(body.find('\r'), std::string::npos);
    EXPECT_EQ(body.find('\x1A'), std::string::npos);
    // Full texts take 36 + 36 + 16 + 15 = 103 bytes. The widest numbers with NOANSI and NOIBM take
    // 77, and the commas 28, which makes 208.
    EXPECT_LE(body.size(), 210u);

    const TransferLine read = ParseTransferLine(Text(body));
    // The reader gives the name back in capitals, so the converted name is raised the same way
    // before comparing.
    EXPECT_EQ(read.UserName, UpperCase(converted.UserName));
    EXPECT_EQ(read.City, converted.City);
    EXPECT_EQ(read.Password, converted.Password);
    EXPECT_EQ(read.Phone, converted.Phone);
    EXPECT_EQ(read.ScaledLevel, converted.ScaledLevel);
    EXPECT_EQ(read.Byte5, converted.Byte5);
    EXPECT_EQ(read.Byte6, converted.Byte6);
    EXPECT_EQ(read.Byte7, converted.Byte7);
    EXPECT_EQ(read.Ansi, converted.Ansi);
    EXPECT_EQ(read.Ibm, converted.Ibm);
    EXPECT_EQ(read.Byte10, converted.Byte10);
    EXPECT_EQ(read.Word11, converted.Word11);
    EXPECT_EQ(read.Byte12, converted.Byte12);
    EXPECT_EQ(read.Byte13, converted.Byte13);
    EXPECT_EQ(read.ByteCount14, converted.ByteCount14);
    EXPECT_EQ(read.ByteCount15, converted.ByteCount15);
    EXPECT_EQ(read.Byte17, converted.Byte17);
    EXPECT_EQ(read.Word19, converted.Word19);
    EXPECT_EQ(read.Word20, converted.Word20);
    EXPECT_GE(converted.ByteCount14, 0);
    EXPECT_GE(converted.ByteCount15, 0);
    // Holds for capped counts too, because the limit is itself a multiple of 1024. Capping at the
    // largest 32-bit value instead would leave a remainder of 1023.
    EXPECT_EQ(converted.ByteCount14 % 1024, 0);
    EXPECT_EQ(converted.ByteCount15 % 1024, 0);
  }
}

}  // namespace
}  // namespace userkit
