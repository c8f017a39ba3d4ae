// The packing of one transfer line into a 512-byte TBBS user log record, the
// header record and record template it starts from, and a record read back
// into its columns, as the check and userview read what a run stores.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "convert/convert_line.h"
#include "formats/transfer.h"
#include "tests/fixtures/userlog_builder.h"

namespace userkit {
namespace {

using namespace std::string_literals;
using userlog_fixture::Bytes;
using userlog_fixture::kRecordBytes;
using userlog_fixture::PatternedHeader;
using userlog_fixture::SameBytes;
using userlog_fixture::TemplateBytesMatch;
using userlog_fixture::WithByte;

// The tests feed hand-made lines and records through the packing and unpacking calls and compare
// the outcome with bytes worked out by hand. Records travel between helpers as 512-character
// strings, since a string can be sliced, patched and compared more easily than the raw array. Pack
// makes a record in the order a run needs, template first and then the line. Unpack goes the other
// way, and Written turns a line back into its text so that two lines can be compared as a whole.
// The tests share no state; each one makes its own header and records.
std::string AsString(const UserLogRecord& record) {
  return std::string(reinterpret_cast<const char*>(record), kRecordBytes);
}

// The result goes through a parameter because ASSERT_EQ can only be used in a function that
// returns void. The size is checked first, as memcpy takes 512 bytes whatever the string holds.
void Load(const std::string& bytes, UserLogRecord& record) {
  ASSERT_EQ(bytes.size(), kRecordBytes);
  std::memcpy(record, bytes.data(), kRecordBytes);
}

std::string TemplateFrom(const std::string& header) {
  UserLogRecord head;
  Load(header, head);
  UserLogRecord record;
  // Filled with a value that is not zero, so that a byte BuildRecordTemplate forgets to write
  // shows up as 0xEE instead of passing for a cleared one.
  std::memset(record, 0xEE, kRecordBytes);
  BuildRecordTemplate(head, record);
  return AsString(record);
}

// The record a user gets: the template from the header, then the packing.
std::string Pack(const TransferLine& line,
                 const std::string& header = PatternedHeader()) {
  UserLogRecord head;
  Load(header, head);
  UserLogRecord record;
  // The order matters: the packing keeps the header's bytes and the upper six flag bits that are
  // already in the record, so the template has to be in place before the line is packed.
  BuildRecordTemplate(head, record);
  PackUserLogRecord(line, record);
  return AsString(record);
}

// Going through a string_view takes the length from the string, so a text may hold NULs or fill
// its whole width without one.
Text AsText(const std::string& bytes) { return Text(std::string_view(bytes)); }

// Built by count because a plain literal such as "\0\0" turned into a string ends at its first NUL
// and comes out empty. The literals with NULs inside carry the s suffix for the same reason.
std::string Nul(std::size_t count) { return std::string(count, '\0'); }
std::string Blanks(std::size_t count) { return std::string(count, ' '); }

// A user with every field set to something other than its empty value.
TransferLine FullUser() {
  TransferLine line;
  line.UserName = "ALICE~ANN";
  line.City = "Bristol~UK";
  // Nine characters, one more than the record holds, so the packing has to cut it to "swordfis".
  line.Password = "swordfish";
  line.ScaledLevel = 200;
  line.Byte5 = 5;
  line.Byte6 = 6;
  line.Byte7 = 7;
  line.Ansi = true;
  line.Ibm = true;
  line.Byte10 = 10;
  line.Word11 = 0xBEEF;
  line.Byte12 = 12;
  line.Byte13 = 13;
  line.ByteCount14 = 0x11223344;
  line.ByteCount15 = -2;
  line.Seconds16 = 3661;
  line.Byte17 = 17;
  line.Text18 = AsText(std::string(64, 'x'));
  line.Word19 = 0x1919;
  line.Word20 = 0x2020;
  line.Code21 = 11;
  line.Code22 = 9;
  // Seven texts of 80 with their NULs would need 567 bytes, but the list has 128. The first text
  // fits whole, the second is cut to 41 characters and the other five come out empty.
  line.Text23 = AsText(std::string(80, 'a'));
  line.Text24 = AsText(std::string(80, 'b'));
  line.Text25 = AsText(std::string(80, 'c'));
  line.Text26 = AsText(std::string(80, 'd'));
  line.Text27 = AsText(std::string(80, 'e'));
  line.Phone = AsText(std::string(80, 'f'));
  line.Text29 = AsText(std::string(80, 'g'));
  return line;
}

// ---------------------------------------------------------------- header

TEST(UserLogHeader, WrittenBackWithBytes250To255Cleared) {
  const std::string original = PatternedHeader(3);
  UserLogRecord header;
  Load(original, header);
  ClearHeaderTail(header);

  std::string expected = original;
  // Both ends count, so six bytes are cleared. The whole record is compared afterwards, so a
  // change to byte 249 or 256 fails the test as well.
  for (std::size_t i = 250; i <= 255; ++i) expected[i] = '\0';
  EXPECT_TRUE(SameBytes(expected, AsString(header)));
}

// ---------------------------------------------------------------- template

TEST(UserLogRecordTemplate, TakesHeaderBytesAndClearsTheRest) {
  for (unsigned seed : {0u, 1u, 7u}) {
    SCOPED_TRACE(seed);
    const std::string header = PatternedHeader(seed);
    const std::string record = TemplateFrom(header);
    EXPECT_TRUE(TemplateBytesMatch(record, header));
    // Byte 62 can be compared whole here because no line has been packed yet; the packing later
    // sets bits 0 and 1 from the line.
    EXPECT_EQ(record[62], header[62]) << "flags byte comes from the header";
  }
}

TEST(UserLogRecordTemplate, ClearedBytesAreZeroEvenUnderAHeaderOfOnes) {
  // With ones everywhere in the header, a byte copied from it by mistake reads 0xFF and cannot be
  // taken for a cleared one.
  const std::string header(kRecordBytes, '\xFF');
  const std::string record = TemplateFrom(header);
  EXPECT_TRUE(TemplateBytesMatch(record, header));
  EXPECT_EQ(Bytes(record, 384, 385), Nul(2));
}

// ---------------------------------------------------------------- packing

TEST(UserLogRecord, EmptyLineGivesEmptyFieldsOverTheTemplate) {
  // All eight flag bits start set, so the test can see the empty line clear bits 0 and 1: 0xFF
  // becomes 0xFC.
  const std::string header = WithByte(PatternedHeader(5), 62, 0xFF);
  const std::string record = Pack(TransferLine{}, header);

  // Built from the layout: texts empty, numbers 0, flags bits 0 and 1 clear,
  // template bytes from the header or 0.
  std::string expected(kRecordBytes, '\0');
  // Even an empty name and an empty city each keep their NUL, and blanks fill the other 48 bytes.
  expected.replace(0, 50, Nul(2) + Blanks(48));
  expected[62] = '\xFC';
  // The ranges come from the fixture and count both ends. The expected record is thus put together
  // without calling BuildRecordTemplate, and an error there cannot hide itself.
  for (const auto& range : userlog_fixture::kBytesFromHeader) {
    for (std::size_t i = range.first; i <= range.last; ++i) {
      expected[i] = header[i];
    }
  }
  EXPECT_TRUE(SameBytes(expected, record));
}

// The area is name, NUL, city, NUL, then blanks up to 50 bytes, with tildes turned into commas.
// The name goes in first and the city gets what is left, less one byte for its NUL: after a name
// of 36 there is room for 12 characters of city (36 + 1 + 12 + 1 = 50), and after a name of 20
// there is room for 28, so a city of 29 loses its last character.
TEST(UserLogRecord, NameAndCityJoinedWithNulsAndFilledWithBlanks) {
  const std::string a36(36, 'A');
  const std::string c36(36, 'c');
  const std::string a20(20, 'N');
  const std::string c28(28, 'y');
  const std::string c29(29, 'z');
  struct Case {
    std::string name;
    std::string city;
    std::string expected;  // 50 bytes
  } cases[] = {
      {"JOHN SMITH", "Smalltown!", "JOHN SMITH\0Smalltown!\0"s + Blanks(28)},
      {a36, c36, a36 + '\0' + c36.substr(0, 12) + '\0'},
      {a20, c28, a20 + '\0' + c28 + '\0'},
      {a20, c29, a20 + '\0' + c29.substr(0, 28) + '\0'},
      {"", "", Nul(2) + Blanks(48)},
      {"", "Paris", "\0Paris\0"s + Blanks(43)},
      {"BOB", "", "BOB\0\0"s + Blanks(45)},
      {"SMITH~ JOHN", "Leeds~ UK~", "SMITH, JOHN\0Leeds, UK,\0"s + Blanks(27)},
      {"M\x81LLER", "Z\xFCrich", "M\x81LLER\0Z\xFCrich\0"s + Blanks(36)},
      // Past the first forty characters of a text set by hand.
      {std::string(42, 'N') + "~N", "C",
       std::string(42, 'N') + ",N" + '\0' + "C" + '\0' + Blanks(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "/" + c.city);
    // Stops on a miscounted table entry, so that a wrong expectation is not mistaken for a wrong
    // record.
    ASSERT_EQ(c.expected.size(), 50u);
    TransferLine line;
    line.UserName = AsText(c.name);
    line.City = AsText(c.city);
    EXPECT_TRUE(SameBytes(c.expected, Bytes(Pack(line), 0, 49)));
  }
}

// A password of eight characters or more fills bytes 50 to 57 and has no NUL after it, so a reader
// must stop at the width. Longer ones are cut without an error, and a tilde stays a tilde, unlike
// in the name and city.
TEST(UserLogRecord, PasswordKeepsEightCharactersAndIsNulFilled) {
  struct Case {
    std::string password;
    std::string expected;  // 8 bytes
  } cases[] = {
      {"ab", "ab" + Nul(6)},     {"", Nul(8)},
      {"12345678", "12345678"},  {"abcdefghijklmnop", "abcdefgh"},
      {"p~ss", "p~ss" + Nul(4)}, {"A b", "A b" + Nul(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    TransferLine line;
    line.Password = AsText(c.password);
    EXPECT_TRUE(SameBytes(c.expected, Bytes(Pack(line), 50, 57)));
  }
}

TEST(UserLogRecord, SmallNumbersLandAtTheirOffsetsLittleEndian) {
  TransferLine line;
  line.ScaledLevel = 250;
  line.Byte5 = 0x05;
  line.Byte6 = 0x06;
  line.Byte7 = 0xF7;
  line.Byte10 = 0x0A;
  // 258 is 0x0102, so the low byte 02 must come first at offset 67 and 01 after it; a value with
  // two equal bytes would not show the order.
  line.Word11 = 258;
  line.Byte12 = 0x12;
  line.Byte13 = 0xFF;
  line.Byte17 = 0x17;
  line.Word19 = 0xABCD;
  line.Word20 = 65535;
  line.Code21 = 11;
  line.Code22 = 3;
  const std::string record = Pack(line);

  // These literals are plain C strings, which end at their first NUL, so the values above are
  // chosen to give no zero byte. A zero added here would need the s suffix.
  EXPECT_EQ(Bytes(record, 58, 61), "\xFA\x05\x06\xF7");
  EXPECT_EQ(Bytes(record, 63, 63), "\x0A");
  EXPECT_EQ(Bytes(record, 67, 68), "\x02\x01");
  EXPECT_EQ(Bytes(record, 128, 129), "\x12\xFF");
  EXPECT_EQ(Bytes(record, 169, 169), "\x17");
  EXPECT_EQ(Bytes(record, 234, 237), "\xCD\xAB\xFF\xFF");
  EXPECT_EQ(Bytes(record, 239, 240), "\x0B\x03");
  EXPECT_TRUE(TemplateBytesMatch(record, PatternedHeader()));
}

// The result is the header's byte with its two low bits replaced: bit 1 from Ansi, bit 0 from Ibm.
// Header 0x81 with Ansi alone loses bit 0 to give 0x80, then gains bit 1 to give 0x82. A bit set
// in the header is cleared when the line says false, as 0x03 going to 0x00 shows.
TEST(UserLogRecord, FlagsSetBitsZeroAndOneAndKeepTheHeadersOtherBits) {
  struct Case {
    std::uint8_t header_flags;
    bool ansi;
    bool ibm;
    std::uint8_t expected;
  } cases[] = {
      {0xFC, true, false, 0xFE}, {0xFC, false, true, 0xFD},
      {0x81, true, false, 0x82}, {0xFF, false, false, 0xFC},
      {0x00, true, true, 0x03},  {0x03, false, false, 0x00},
      {0x5A, true, true, 0x5B},
  };
  for (const Case& c : cases) {
    // The flags are widened to int because a stream prints a one-byte integer as a character, even
    // under std::hex.
    SCOPED_TRACE(testing::Message()
                 << "header 0x" << std::hex << int{c.header_flags} << " ansi "
                 << c.ansi << " ibm " << c.ibm);
    TransferLine line;
    line.Ansi = c.ansi;
    line.Ibm = c.ibm;
    const std::string header = WithByte(PatternedHeader(), 62, c.header_flags);
    // The cast is needed where char is signed: 0xFE would otherwise compare as -2 and not as 254.
    EXPECT_EQ(static_cast<std::uint8_t>(Pack(line, header)[62]), c.expected);
  }
}

// Negative counts are stored in two's complement, not clamped or refused: -1024 is 0xFFFFFC00,
// which lands as 00 FC FF FF.
TEST(UserLogRecord, ByteCountsStoredAsFourBytesLowestFirst) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    std::int32_t value;
    std::string expected;
  } cases[] = {
      {0, Nul(4)},
      {0x01020304, "\x04\x03\x02\x01"},
      {1048576, "\0\0\x10\0"s},
      {2147482624, "\0\xFC\xFF\x7F"s},  // the exporter's largest
      {kMax, "\xFF\xFF\xFF\x7F"},
      {-1, "\xFF\xFF\xFF\xFF"},
      {-1024, "\0\xFC\xFF\xFF"s},
      {kMin, "\0\0\0\x80"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TransferLine line;
    line.ByteCount14 = c.value;
    line.ByteCount15 = c.value;
    const std::string record = Pack(line);
    EXPECT_TRUE(SameBytes(c.expected, Bytes(record, 135, 138)));
    EXPECT_TRUE(SameBytes(c.expected, Bytes(record, 139, 142)));
  }
  // The two columns do not share bytes.
  TransferLine line;
  // The loop gives both columns the same value, so it would not notice them swapped. Eight
  // different bytes do show which column went where.
  line.ByteCount14 = 0x01020304;
  line.ByteCount15 = 0x05060708;
  EXPECT_EQ(Bytes(Pack(line), 135, 142), "\x04\x03\x02\x01\x08\x07\x06\x05");
}

// Minutes are rounded down, not towards zero, so the seconds stay between 0 and 59: -1 is minute
// -1 and second 59, and -61 is minute -2 and second 59. Only the low 16 bits of the minutes are
// kept, so 65536 minutes are stored as 0 and 65537 as 1. For the largest value, 35791394 is
// 0x2222222, which leaves 22 22.
TEST(UserLogRecord, SecondsSplitIntoMinutesAndSeconds) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    std::int32_t seconds;
    std::string expected;  // minutes low, minutes high, seconds
  } cases[] = {
      {0, Nul(3)},
      {59, "\0\0\x3B"s},
      {60, "\x01\0\0"s},
      {125, "\x02\0\x05"s},
      {257 * 60 + 5, "\x01\x01\x05"},
      {65535 * 60, "\xFF\xFF\0"s},
      {65536 * 60, Nul(3)},
      {65537 * 60 + 59, "\x01\0\x3B"s},
      {kMax, "\x22\x22\x07"},  // 35791394 minutes, 7 seconds
      {-1, "\xFF\xFF\x3B"},
      {-59, "\xFF\xFF\x01"},
      {-60, "\xFF\xFF\0"s},
      {-61, "\xFE\xFF\x3B"},
      {kMin, "\xDD\xDD\x34"},  // -35791395 minutes, 52 seconds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    TransferLine line;
    line.Seconds16 = c.seconds;
    const std::string record = Pack(line);
    EXPECT_TRUE(SameBytes(c.expected, Bytes(record, 156, 158)));
    // Minutes too large for their two bytes must be dropped without changing a byte that belongs
    // to the template.
    EXPECT_TRUE(TemplateBytesMatch(record, PatternedHeader()));
  }
}

// A text of 64 characters takes the whole area and leaves no NUL behind it. Tildes are kept here,
// although the name, the city and the text list turn them into commas.
TEST(UserLogRecord, Text18IsNulFilledAndKeepsItsTildes) {
  struct Case {
    std::string text;
    std::string expected;  // 64 bytes
  } cases[] = {
      {"", Nul(64)},
      {"Hello", "Hello" + Nul(59)},
      {"a~b", "a~b" + Nul(61)},
      {std::string(64, 'q'), std::string(64, 'q')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TransferLine line;
    line.Text18 = AsText(c.text);
    EXPECT_TRUE(SameBytes(c.expected, Bytes(Pack(line), 170, 233)));
  }
}

// Each text is cut so that it and the texts after it can still have their NULs. After 80
// characters and a NUL, 47 of the 128 bytes are left; six NULs are still owed, so the second text
// gets 41 characters. With forty characters each, three texts take 123 bytes, and of the 5 left
// four are owed as NULs, which leaves room for the single 'd'. Bytes after the last text are NUL
// too.
TEST(UserLogRecord, TextListHoldsSevenNulEndedTexts) {
  const std::string a40(40, 'a');
  const std::string b40(40, 'b');
  const std::string c40(40, 'c');
  const std::string a80(80, 'A');
  const std::string b80(80, 'B');
  struct Case {
    const char* what;
    std::vector<std::string> texts;  // Text23..Text27, Phone, Text29
    std::string expected;            // 128 bytes
  } cases[] = {
      {"all empty", {"", "", "", "", "", "", ""}, Nul(128)},
      {"only the phone",
       {"", "", "", "", "", "555-1234", ""},
       Nul(5) + "555-1234" + Nul(115)},
      {"tildes in every text",
       {"a~", "~b", "", "", "", "555~12", "z~"},
       "a,"s + '\0' + ",b" + Nul(4) + "555,12" + '\0' + "z," + Nul(110)},
      {"forty characters each",
       {a40, b40, c40, "d" + std::string(39, 'D'), std::string(40, 'e'),
        std::string(40, 'f'), std::string(40, 'g')},
       a40 + '\0' + b40 + '\0' + c40 + '\0' + 'd' + Nul(4)},
      {"eighty characters in the first two",
       {a80, b80, "", "", "", "", ""},
       a80 + '\0' + b80.substr(0, 41) + Nul(6)},
      {"long phone after empty texts",
       {"", "", "", "", "", std::string(80, '9'), "x"},
       Nul(5) + std::string(80, '9') + '\0' + 'x' + Nul(41)},
      {"a tilde past the first forty characters",
       {"", "", "", "", "", std::string(45, '9') + "~1", ""},
       Nul(5) + std::string(45, '9') + ",1" + Nul(76)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.expected.size(), 128u);
    TransferLine line;
    line.Text23 = AsText(c.texts[0]);
    line.Text24 = AsText(c.texts[1]);
    line.Text25 = AsText(c.texts[2]);
    line.Text26 = AsText(c.texts[3]);
    line.Text27 = AsText(c.texts[4]);
    line.Phone = AsText(c.texts[5]);
    line.Text29 = AsText(c.texts[6]);
    const std::string record = Pack(line);
    EXPECT_TRUE(SameBytes(c.expected, Bytes(record, 256, 383)));
    // These two bytes come right after the list, so text running past byte 383 would show here.
    EXPECT_EQ(Bytes(record, 384, 385), Nul(2));
  }
}

TEST(UserLogRecord, FullUserLeavesEveryTemplateByteAlone) {
  for (unsigned seed : {0u, 2u}) {
    SCOPED_TRACE(seed);
    const std::string header = PatternedHeader(seed);
    // With all the columns filled, a field written at a wrong offset or too wide can no longer
    // hide behind empty values when it reaches a template byte.
    EXPECT_TRUE(TemplateBytesMatch(Pack(FullUser(), header), header));
  }
}

TEST(UserLogRecord, NothingOfThePreviousUserRemains) {
  const std::string header = PatternedHeader(4);
  UserLogRecord head;
  Load(header, head);
  UserLogRecord record;
  BuildRecordTemplate(head, record);
  PackUserLogRecord(FullUser(), record);

  TransferLine next;
  next.UserName = "BO";
  next.Phone = "1";
  // Packed over the same record without a new template, the way one buffer can serve many users.
  // Each field must therefore fill its full width: "BO" has to blank out the rest of the longer
  // name, and the two flag bits set before must be cleared.
  PackUserLogRecord(next, record);

  EXPECT_TRUE(SameBytes(Pack(next, header), AsString(record)));
}

// ---------------------------------------------------------------- unpacking

// A record written byte by byte, as another program may have left it.
std::string Place(std::string record, std::size_t offset,
                  const std::string& bytes) {
  // As many bytes go out as come in, so the record stays at 512 as long as the piece ends inside
  // it. A piece that ran past the end would lengthen the string, and Load would then report it.
  record.replace(offset, bytes.size(), bytes);
  return record;
}

TransferLine Unpack(const std::string& bytes) {
  UserLogRecord record;
  Load(bytes, record);
  return UnpackUserLogRecord(record);
}

// Every column as its line would write it: two lines are equal when their
// written forms are.
std::string Written(const TransferLine& line) {
  TransferLineBytes bytes;
  FormatTransferLine(line, &bytes);
  return std::string(bytes.view());
}

TEST(UserLogRecordUnpacked, EveryFieldReadFromItsBytes) {
  std::string record =
      Place(Nul(kRecordBytes), 0, "BOB, JR\0LONDON\0"s + Blanks(35));
  record = Place(record, 50, "ab\0c"s + Nul(4));
  // Byte 62, the flags, sits inside this run: 0xFE has bit 1 set and bit 0 clear, and 0x50 after
  // it is byte 63.
  record = Place(record, 58, "\xFA\x05\x06\x07\xFE\x50"s);
  record = Place(record, 67, "\xEF\xBE"s);
  record = Place(record, 128, "\x0C\x0D"s);
  record = Place(record, 135, "\x00\x04\x00\x00\xFE\xFF\xFF\xFF"s);
  // Minutes are stored low byte first, so 02 01 is 0x0102, or 258, followed by 5 seconds.
  record = Place(record, 156, "\x02\x01\x05"s);
  record = Place(record, 169, "\x19text\0"s);
  // The zero in the middle is byte 238, which none of the columns checked below uses; the two
  // codes start at 239.
  record = Place(record, 234, "\x19\x19\x20\x20\0\x0B\x09"s);
  // Two literals are joined here because "\0" directly before "555" would be read as the octal
  // escape \055 and a 5. The NULs in a row are the empty texts, and the last text is ended by the
  // zero bytes already in the record.
  record = Place(record, 256, "a\0\0c\0\0\0"s + "555,1\0z"s);
  const TransferLine line = Unpack(record);
  EXPECT_EQ(line.UserName, Text("BOB, JR"));
  EXPECT_EQ(line.City, Text("LONDON"));
  EXPECT_EQ(line.Password, Text("ab\0c"s));  // only the filling NULs go
  EXPECT_EQ(line.ScaledLevel, 0xFA);
  EXPECT_EQ(line.Byte5, 5);
  EXPECT_EQ(line.Byte6, 6);
  EXPECT_EQ(line.Byte7, 7);
  EXPECT_TRUE(line.Ansi);  // bit 1 of 0xFE
  EXPECT_FALSE(line.Ibm);  // bit 0
  EXPECT_EQ(line.Byte10, 0x50);
  EXPECT_EQ(line.Word11, 0xBEEF);
  EXPECT_EQ(line.Byte12, 12);
  EXPECT_EQ(line.Byte13, 13);
  EXPECT_EQ(line.ByteCount14, 1024);
  EXPECT_EQ(line.ByteCount15, -2);
  EXPECT_EQ(line.Seconds16, 258 * 60 + 5);
  EXPECT_EQ(line.Byte17, 0x19);
  EXPECT_EQ(line.Text18, Text("text"));
  EXPECT_EQ(line.Word19, 0x1919);
  EXPECT_EQ(line.Word20, 0x2020);
  EXPECT_EQ(line.Code21, 11);
  EXPECT_EQ(line.Code22, 9);
  EXPECT_EQ(line.Text23, Text("a"));
  EXPECT_EQ(line.Text24, Text(""));
  EXPECT_EQ(line.Text25, Text("c"));
  EXPECT_EQ(line.Text26, Text(""));
  EXPECT_EQ(line.Text27, Text(""));
  EXPECT_EQ(line.Phone, Text("555,1"));
  EXPECT_EQ(line.Text29, Text("z"));
}

// Reading must stop at the end of each area even when no NUL is found there, and must not run on
// into the next bytes.
TEST(UserLogRecordUnpacked, TextsWithoutTheirNulTakeTheRestOfTheArea) {
  // No NUL in the name and city: all 50 bytes are the name. No NUL in the
  // list: the first text takes the 128 bytes, the other six are empty.
  std::string record = Place(Nul(kRecordBytes), 0, std::string(50, 'N'));
  record = Place(record, 170, std::string(64, 'x'));
  record = Place(record, 256, std::string(128, 'L'));
  const TransferLine line = Unpack(record);
  EXPECT_EQ(line.UserName, Text(std::string(50, 'N')));
  EXPECT_TRUE(line.City.empty());
  EXPECT_EQ(line.Text18, Text(std::string(64, 'x')));
  EXPECT_EQ(line.Text23, Text(std::string(128, 'L')));
  EXPECT_TRUE(line.Phone.empty());
  EXPECT_TRUE(line.Text29.empty());
}

TEST(UserLogRecordUnpacked, GivesBackWhatThePackingKept) {
  TransferLine fits;
  fits.UserName = "ALICE";
  fits.City = "BRISTOL";
  fits.Password = "swordfis";
  fits.Ansi = true;
  fits.Word11 = 65535;
  fits.ByteCount14 = std::numeric_limits<std::int32_t>::min();
  // The largest time that survives the trip, as 65535 is the most that two bytes of minutes can
  // hold. A negative time does not come back: -1 is stored as the same three bytes as this value.
  fits.Seconds16 = 65535 * 60 + 59;
  fits.Text18 = AsText(std::string(64, 'x'));
  fits.Code22 = 200;
  fits.Phone = "555-1234";
  fits.Text29 = "last";
  EXPECT_EQ(Written(Unpack(Pack(fits))), Written(fits));

  // What the packing changes comes back changed: tildes as commas, the
  // password cut to 8, the list texts cut so each keeps its NUL.
  const TransferLine full = FullUser();
  const TransferLine back = Unpack(Pack(full));
  EXPECT_EQ(back.UserName, Text("ALICE,ANN"));
  EXPECT_EQ(back.City, Text("Bristol,UK"));
  EXPECT_EQ(back.Password, Text("swordfis"));
  EXPECT_EQ(back.Seconds16, full.Seconds16);
  EXPECT_EQ(back.ByteCount15, full.ByteCount15);
  EXPECT_EQ(back.Text23, Text(std::string(80, 'a')));
  // 128 bytes less the first text with its NUL (81) and less the six NULs still owed leaves 41.
  EXPECT_EQ(back.Text24, Text(std::string(41, 'b')));
  EXPECT_TRUE(back.Text25.empty());
}

// The city is whole while name and city together have at most 48 characters: 36 and 12 fit, 36 and
// 13 do not. CityIsCut answers from the line alone, so its limit has to move together with the one
// in PackUserLogRecord.
TEST(UserLogRecordUnpacked, CityIsCutOnlyWhenTheRecordKeepsLessOfIt) {
  // Name, NUL and city share 49 characters before the last NUL.
  struct Case {
    std::size_t name;
    std::size_t city;
    bool cut;
  } cases[] = {
      {0, 0, false},  {36, 0, false}, {36, 12, false}, {36, 13, true},
      {0, 48, false}, {0, 49, true},  {10, 38, false}, {10, 39, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.name) + " " + std::to_string(c.city));
    TransferLine line;
    line.UserName = AsText(std::string(c.name, 'N'));
    line.City = AsText(std::string(c.city, 'C'));
    EXPECT_EQ(CityIsCut(line), c.cut);
  }
}

}  // namespace
}  // namespace userkit
