// The transfer file's lines, written and read without a program around
// them: every column's bytes at its limits, the splitting at commas, the
// flags, the numbers each kind of column takes, and the file with its
// version line.
#include "formats/transfer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "shared/fatal.h"
#include "shared/text.h"
#include "tests/fixtures/scratch_directory.h"

namespace userkit {
namespace {

using namespace std::string_literals;

// Goes through the view, which carries a length, so NUL bytes stay in the comparison instead of
// ending it.
std::string Bytes(const Text& text) { return std::string(text.view()); }

// Puts a comma only between columns, so the last one stays unclosed: 29 columns give 28 commas.
// Tests that need column 29 to be read add the closing comma themselves.
std::string Joined(const std::vector<std::string>& columns) {
  std::string line;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) line += ',';
    line += columns[i];
  }
  return line;
}

// The 29 fields side by side, each one named when it differs.
void ExpectSameLine(const TransferLine& got, const TransferLine& want) {
  // The checks are EXPECT and not ASSERT, so one run reports all the fields that differ and not
  // just the first.
  EXPECT_EQ(Bytes(got.UserName), Bytes(want.UserName)) << "UserName";
  EXPECT_EQ(Bytes(got.City), Bytes(want.City)) << "City";
  EXPECT_EQ(Bytes(got.Password), Bytes(want.Password)) << "Password";
  EXPECT_EQ(got.ScaledLevel, want.ScaledLevel) << "ScaledLevel";
  EXPECT_EQ(got.Byte5, want.Byte5) << "Byte5";
  EXPECT_EQ(got.Byte6, want.Byte6) << "Byte6";
  EXPECT_EQ(got.Byte7, want.Byte7) << "Byte7";
  EXPECT_EQ(got.Ansi, want.Ansi) << "Ansi";
  EXPECT_EQ(got.Ibm, want.Ibm) << "Ibm";
  EXPECT_EQ(got.Byte10, want.Byte10) << "Byte10";
  EXPECT_EQ(got.Word11, want.Word11) << "Word11";
  EXPECT_EQ(got.Byte12, want.Byte12) << "Byte12";
  EXPECT_EQ(got.Byte13, want.Byte13) << "Byte13";
  EXPECT_EQ(got.ByteCount14, want.ByteCount14) << "ByteCount14";
  EXPECT_EQ(got.ByteCount15, want.ByteCount15) << "ByteCount15";
  EXPECT_EQ(got.Seconds16, want.Seconds16) << "Seconds16";
  EXPECT_EQ(got.Byte17, want.Byte17) << "Byte17";
  EXPECT_EQ(Bytes(got.Text18), Bytes(want.Text18)) << "Text18";
  EXPECT_EQ(got.Word19, want.Word19) << "Word19";
  EXPECT_EQ(got.Word20, want.Word20) << "Word20";
  EXPECT_EQ(got.Code21, want.Code21) << "Code21";
  EXPECT_EQ(got.Code22, want.Code22) << "Code22";
  EXPECT_EQ(Bytes(got.Text23), Bytes(want.Text23)) << "Text23";
  EXPECT_EQ(Bytes(got.Text24), Bytes(want.Text24)) << "Text24";
  EXPECT_EQ(Bytes(got.Text25), Bytes(want.Text25)) << "Text25";
  EXPECT_EQ(Bytes(got.Text26), Bytes(want.Text26)) << "Text26";
  EXPECT_EQ(Bytes(got.Text27), Bytes(want.Text27)) << "Text27";
  EXPECT_EQ(Bytes(got.Phone), Bytes(want.Phone)) << "Phone";
  EXPECT_EQ(Bytes(got.Text29), Bytes(want.Text29)) << "Text29";
}

// A user whose line survives a round trip unchanged: the name is already upper case, Text29 is
// empty, and 11 is the highest code the reader keeps. The fields not set here stay zero, false or
// empty, and the tests rely on that.
TransferLine JohnDoe() {
  TransferLine t;
  t.UserName = "JOHN DOE";
  t.City = "SPRINGFIELD";
  t.ScaledLevel = 50;
  t.Byte5 = 1;
  t.Ansi = true;
  t.Ibm = true;
  t.Byte10 = 80;
  t.Word11 = 12;
  t.ByteCount14 = 1024;
  t.Byte17 = 24;
  t.Code21 = 11;
  t.Code22 = 11;
  t.Phone = "555-1234";
  return t;
}

// The result still has its CR LF. Tests that hand it to ParseTransferLine cut the last two bytes
// first.
std::string Formatted(const TransferLine& t) {
  TransferLineBytes bytes;
  FormatTransferLine(t, &bytes);
  return std::string(bytes.view());
}

// A line of 29 columns, all "0" or empty as the column's type has it, with
// one column replaced.
std::string LineWithColumn(int number, const std::string& value) {
  std::vector<std::string> columns(29);
  columns[static_cast<std::size_t>(number - 1)] = value;
  return Joined(columns) + ",";
}

// ---------------------------------------------------------------- writing

TEST(TransferLineFormat, WrittenLineHasExactBytes) {
  EXPECT_EQ(Formatted(JohnDoe()),
            "JOHN DOE,SPRINGFIELD,,50,1,0,0,ANSI,IBM,80,12,0,0,1024,0,0,24,,"
            "0,0,11,11,,,,,,555-1234,\r\n");
}

// Neighbouring columns get different values, so two columns written in the wrong order change the
// expected line.
TEST(TransferLineFormat, EveryColumnAtItsLimits) {
  TransferLine t;
  t.UserName = "a";
  t.City = "b";
  t.Password = "c";
  t.ScaledLevel = 255;
  t.Byte5 = 254;
  t.Byte6 = 253;
  t.Byte7 = 252;
  t.Ansi = false;
  t.Ibm = false;
  t.Byte10 = 251;
  t.Word11 = 65535;
  t.Byte12 = 250;
  t.Byte13 = 249;
  t.ByteCount14 = 2147483647;
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, so negating that
  // literal would not be an int expression.
  t.ByteCount15 = -2147483647 - 1;
  t.Seconds16 = -5;
  t.Byte17 = 248;
  t.Text18 = "d";
  t.Word19 = 65534;
  t.Word20 = 65533;
  // Both codes are above 11. The writer puts them out as they are; only the reader turns such
  // codes into 0.
  t.Code21 = 247;
  t.Code22 = 249;
  t.Text23 = "e";
  t.Text24 = "f";
  t.Text25 = "g";
  t.Text26 = "h";
  t.Text27 = "i";
  t.Phone = "j";
  t.Text29 = "k";
  // No comma follows column 29, so the line has 28 commas and "k" is followed directly by CR LF.
  // As the reader needs a closing comma, the round-trip tests leave Text29 empty.
  EXPECT_EQ(Formatted(t),
            "a,b,c,255,254,253,252,NOANSI,NOIBM,251,65535,250,249,2147483647,"
            "-2147483648,-5,248,d,65534,65533,247,249,e,f,g,h,i,j,k\r\n");
}

TEST(TransferLineFormat, EmptyLineStillHasAllColumns) {
  EXPECT_EQ(Formatted(TransferLine()),
            ",,,0,0,0,0,NOANSI,NOIBM,0,0,0,0,0,0,0,0,,0,0,0,0,,,,,,,\r\n");
}

TEST(TransferLineFormat, TextsAreWrittenByteForByte) {
  TransferLine t = JohnDoe();
  // The s suffix keeps the bytes after the NUL; a plain literal would end there when turned into a
  // string.
  t.UserName = Text(" m\xfcller\0x "s);  // blanks, a NUL and a byte above 127
  t.City = "line\nfeed";
  t.Phone = "~";
  const std::string line = Formatted(t);
  // The name takes 10 bytes and its comma one, the city 9 and its comma one: 21 bytes in all.
  EXPECT_EQ(line.substr(0, 21), " m\xfcller\0x ,line\nfeed,"s);
  EXPECT_EQ(line.substr(line.size() - 5), ",~,\r\n");
}

TEST(TransferLineFormat, WidestLineFitsTheReader) {
  // Fills the columns to the widths of real data. Both flags stay false because NOANSI and NOIBM
  // are longer than ANSI and IBM.
  TransferLine t;
  t.UserName = Text(std::string(36, 'N'));
  t.City = Text(std::string(36, 'C'));
  t.Password = Text(std::string(16, 'P'));
  t.ScaledLevel = t.Byte5 = t.Byte6 = t.Byte7 = t.Byte10 = 255;
  t.Byte12 = t.Byte13 = t.Byte17 = 255;
  t.Code21 = t.Code22 = 249;
  t.Word11 = t.Word19 = t.Word20 = 65535;
  t.ByteCount14 = t.ByteCount15 = -2147483647;
  t.Phone = Text(std::string(15, '9'));
  const std::string line = Formatted(t);
  // The sizes are unsigned, so taking 2 from a shorter line would wrap round to a huge number; the
  // test stops here instead.
  ASSERT_GE(line.size(), 2u);
  // The sum comes out at exactly 210: texts 36 + 36 + 16 + 15 = 103, numbers 68, flags 11 and 28
  // commas. That is below the 255 bytes a Text keeps, so the reader loses nothing.
  EXPECT_LE(line.size() - 2, 210u);
  // What the writer wrote, the reader gives back, but for the codes that the
  // importer does not know.
  TransferLine want = t;
  want.Code21 = want.Code22 = 0;
  ExpectSameLine(ParseTransferLine(Text(line.substr(0, line.size() - 2))),
                 want);
}

TEST(TransferLineFormat, OverlongTextsNeverCostTheLineEnd) {
  // A Text holds up to 255 bytes whatever its column's width; however such
  // a line is written, it must stay one line of 29 columns, or the reader
  // would take the next user as part of this one.
  TransferLine t = JohnDoe();
  for (Text* text :
       {&t.UserName, &t.City, &t.Password, &t.Text18, &t.Text23, &t.Text24,
        &t.Text25, &t.Text26, &t.Text27, &t.Phone, &t.Text29}) {
    *text = Text(std::string(255, 'w'));
  }
  const std::string line = Formatted(t);
  ASSERT_GE(line.size(), 2u);
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  // The texts are all 'w', so only separators are counted, and 28 of them part 29 columns.
  EXPECT_EQ(std::count(line.begin(), line.end(), ','), 28);
}

// ---------------------------------------------------------------- splitting

// "1,2,...,count," and then the tail.
std::string NumberedColumns(int count, const std::string& tail) {
  std::string line;
  for (int i = 1; i <= count; ++i) line += std::to_string(i) + ",";
  return line + tail;
}

// The columns expected from NumberedColumns with the same count: "1", "2" and so on, without their
// commas.
std::vector<std::string> Numbers(int count) {
  std::vector<std::string> numbers;
  for (int i = 1; i <= count; ++i) numbers.push_back(std::to_string(i));
  return numbers;
}

TEST(SplitTransferLine, EachColumnIsTheTextBeforeItsComma) {
  // The columns a line gives, in order; every column after them is empty.
  // Where a cut column is followed by another, the next one shows where the
  // rest of the line was taken from.
  const struct {
    std::string line;
    std::vector<std::string> columns;
  } cases[] = {
      {"A,B", {"A"}},  // no comma closes B: never read
      {"A,B,C", {"A", "B"}},
      {"A,B,C,", {"A", "B", "C"}},
      {",x", {}},
      {",x,", {"", "x"}},
      {",", {}},
      {",,", {}},
      {",,,x,", {"", "", "", "x"}},
      {"B", {}},
      {"", {}},
      {"  spaced  ,", {"  spaced  "}},
      {"\0a\n,b,"s, {"\0a\n"s, "b"}},
      {std::string(40, 'x') + ",r,", {std::string(40, 'x'), "r"}},
      {std::string(45, 'y') + ",r,", {std::string(40, 'y'), "r"}},
      {std::string(254, 'z') + ",", {std::string(40, 'z')}},
      {std::string(255, 'z'), {}},
      // Column 29 is read only when a 29th comma closes it.
      {NumberedColumns(28, "29"), Numbers(28)},
      {NumberedColumns(29, ""), Numbers(29)},
      {NumberedColumns(27, "28"), Numbers(27)},
      // A comma in every byte the reader takes, and past them.
      {std::string(255, ','), std::vector<std::string>(29)},
      {std::string(300, ','), std::vector<std::string>(29)},
      {std::string(63, 'q') + "," + std::string(63, 'r') + ",s,",
       {std::string(40, 'q'), std::string(40, 'r'), "s"}},
  };
  // A column keeps at most 40 characters, but the next one starts after the comma and not at the
  // 41st character. With 45 'y' and then ",r,", the last five 'y' are dropped and column 2 is "r".
  for (const auto& c : cases) {
    SCOPED_TRACE("line \"" + c.line + "\"");
    const TransferColumns columns = SplitTransferLine(c.line);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // A case lists columns only as far as they matter; the remaining ones must be empty. So "B"
      // with an empty list checks that all 29 are empty.
      const std::string want = i < c.columns.size() ? c.columns[i] : "";
      EXPECT_EQ(std::string(columns[i]), want) << "column " << i + 1;
    }
  }
}

TEST(SplitTransferLine, ColumnsAreTheLinesOwnBytesUpToThe29th) {
  // Views into the line itself, not into a copy of it, and no more than
  // 29 of them however many commas follow.
  std::string line;
  // Thirty closed columns, one more than the reader takes, so the 30th must not show up anywhere.
  for (int i = 1; i <= 30; ++i) line += std::to_string(i) + ",";
  // The columns point into this string, so it has to outlive them and stay unchanged while they
  // are used.
  const TransferColumns columns = SplitTransferLine(line);
  std::size_t at = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string want = std::to_string(i + 1);
    ASSERT_EQ(std::string(columns[i]), want);
    EXPECT_EQ(columns[i].data(), line.data() + at) << "column " << i + 1;
    // Moves past the digits and the comma: column 1 starts at offset 0, column 2 at 2, column 10
    // at 18 and column 11, after a two-digit number, at 21.
    at += want.size() + 1;
  }
}

TEST(SplitTransferLine, BytesPastTheFirst255AreNeverRead) {
  // A comma at byte 256 would close a column if the line were not cut first.
  const std::string line = std::string(250, 'a') + ",bcdef,g,";
  const TransferColumns columns = SplitTransferLine(line);
  EXPECT_EQ(std::string(columns[0]), std::string(40, 'a'));
  EXPECT_EQ(std::string(columns[1]), "");
}

// ---------------------------------------------------------------- reading

TEST(TransferLineParse, WrittenLineReadsBackAsWritten) {
  TransferLine t = JohnDoe();
  t.Password = "Secret";  // case kept
  t.Ansi = false;
  t.ByteCount15 = 2147482624;
  t.Word19 = 65535;
  t.Word20 = 3;
  // Codes from 0 to 11 come back unchanged; a higher one would read as 0 and spoil the comparison.
  t.Code21 = t.Code22 = 0;
  t.Byte12 = 255;
  std::string line = Formatted(t);
  line.resize(line.size() - 2);  // the reader never sees the CR LF
  ExpectSameLine(ParseTransferLine(Text(line)), t);
}

TEST(TransferLineParse, EveryColumnIsFoundWhereverItsCommaFalls) {
  // A longer name moves every comma after it one byte further, across the
  // boundaries of the blocks in which the reader looks for commas.
  TransferLine t = JohnDoe();
  t.UserName = "";
  // With the name empty, this starts with the comma that closes the name, so any name can be put
  // in front of it.
  std::string rest = Formatted(t);
  rest.resize(rest.size() - 2);
  // The rest is 79 bytes long, so the name runs from 0 to 176 characters. One more would push the
  // line past the capacity of a Text, and its end would be cut off.
  for (std::size_t length = 0; length + rest.size() <= Text::kCapacity;
       ++length) {
    SCOPED_TRACE(length);
    t.UserName = Text(std::string(length, 'N'));
    // The name is joined on here rather than by the writer, so the commas move by exactly one byte
    // per round even when the name is wider than its field.
    const std::string line = std::string(length, 'N') + rest;
    TransferLine want = t;
    // The reader shortens the name to its field width but still finds the later columns by their
    // commas, so only this field of the expected line changes.
    want.UserName.Truncate(kNameWidth);
    ExpectSameLine(ParseTransferLine(Text(line)), want);
  }
}

TEST(TransferLineParse, TwoColumnsWithoutClosingCommaGiveOnlyTheFirst) {
  TransferLine want;
  want.UserName = "A";
  ExpectSameLine(ParseTransferLine(Text("A,B")), want);
}

TEST(TransferLineParse, EmptyOrCommalessLineGivesAnEmptyLine) {
  // Without a comma no column is closed, so even a line that is just the word ANSI sets no flag.
  for (const std::string& line :
       {""s, "JOHN DOE"s, std::string(255, 'x'), "ANSI"s}) {
    SCOPED_TRACE(line);
    ExpectSameLine(ParseTransferLine(Text(line)), TransferLine());
  }
}

TEST(TransferLineParse, OnlyTheNameIsUpperCasedAndOnlyAToZ) {
  std::vector<std::string> columns(29);
  // The byte 0xFC stays as it is although Latin-1 has a capital form of that letter; upper-casing
  // here goes by ASCII and not by a locale.
  columns[0] = "john m\xfcller-o'neil 3rd";
  columns[1] = "springfield";
  columns[2] = "pass";
  columns[17] = "text eighteen";
  columns[27] = "ext. abc";
  const TransferLine t = ParseTransferLine(Text(Joined(columns) + ","));
  EXPECT_EQ(Bytes(t.UserName), "JOHN M\xfcLLER-O'NEIL 3RD");
  EXPECT_EQ(Bytes(t.City), "springfield");
  EXPECT_EQ(Bytes(t.Password), "pass");
  EXPECT_EQ(Bytes(t.Text18), "text eighteen");
  EXPECT_EQ(Bytes(t.Phone), "ext. abc");
}

TEST(TransferLineParse, TextColumnsAreCutToTheirFieldWidths) {
  std::string long_column;  // 45 characters, each one different from the next
  // The alphabet repeats after 26 letters, so a column that started at a wrong place would show
  // different letters, not just a different length.
  for (int i = 0; i < 45; ++i) long_column += static_cast<char>('a' + i % 26);
  const std::string first40 = long_column.substr(0, 40);
  std::string upper36 = long_column.substr(0, 36);
  // In ASCII a capital letter lies 32 below its small one. The string holds only 'a' to 'z', so no
  // check is needed.
  for (char& c : upper36) c = static_cast<char>(c - 32);

  // Two lines, so that neither passes the 255 characters a line may have.
  std::vector<std::string> columns(29);
  // Four texts of 45 characters and 29 commas make 209 bytes. All eight in one line would make
  // 389, and the line limit would cut columns before their own widths did.
  for (std::size_t i : {0u, 1u, 2u, 17u}) columns[i] = long_column;
  TransferLine t = ParseTransferLine(Text(Joined(columns) + ","));
  // Two cuts follow each other: the split brings 45 characters down to 40, then the name field
  // keeps 36 of those, in upper case.
  EXPECT_EQ(Bytes(t.UserName), upper36);
  EXPECT_EQ(Bytes(t.City), long_column.substr(0, 36));
  EXPECT_EQ(Bytes(t.Password), long_column.substr(0, 16));
  // The wider fields get what a split column holds: 40 characters.
  EXPECT_EQ(Bytes(t.Text18), first40);

  columns = std::vector<std::string>(29);
  for (std::size_t i : {22u, 26u, 27u, 28u}) columns[i] = long_column;
  t = ParseTransferLine(Text(Joined(columns) + ","));
  EXPECT_EQ(Bytes(t.Text23), first40);
  EXPECT_EQ(Bytes(t.Text27), first40);
  EXPECT_EQ(Bytes(t.Phone), first40);
  EXPECT_EQ(Bytes(t.Text29), first40);
}

TEST(TransferLineParse, TextAfterTheLastCommaIsNeverRead) {
  // 28 commas: the 29th column is not closed.
  std::vector<std::string> columns(29);
  columns[27] = "555-1234";
  columns[28] = "tail";
  TransferLine t = ParseTransferLine(Text(Joined(columns)));
  EXPECT_EQ(Bytes(t.Phone), "555-1234");
  EXPECT_EQ(Bytes(t.Text29), "");

  // Without the closing comma the phone is lost as well.
  columns.resize(28);
  t = ParseTransferLine(Text(Joined(columns)));
  EXPECT_EQ(Bytes(t.Phone), "");

  // A 29th comma closes column 29; what follows it is ignored.
  columns = std::vector<std::string>(29);
  columns[28] = "last";
  t = ParseTransferLine(Text(Joined(columns) + ",extra,more,"));
  EXPECT_EQ(Bytes(t.Text29), "last");
  EXPECT_EQ(Bytes(t.Phone), "");
}

TEST(TransferLineParse, FlagsAreSetOnlyByTheExactWord) {
  const struct {
    std::string ansi;
    std::string ibm;
    bool want_ansi;
    bool want_ibm;
  } cases[] = {
      {"ANSI", "IBM", true, true},       {"ansi", "ibm", false, false},
      {"NOANSI", "NOIBM", false, false}, {"ANSI ", " IBM", false, false},
      {"Ansi", "IBMX", false, false},    {"", "", false, false},
      {"IBM", "ANSI", false, false},     {"1", "1", false, false},
  };
  // The match is on the whole column, with its case and its blanks. NOANSI and NOIBM give false
  // just as an unknown word does, and a flag word in the other flag's column does not count.
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.ansi + "\" / \"" + c.ibm + "\"");
    std::vector<std::string> columns(29);
    columns[7] = c.ansi;
    columns[8] = c.ibm;
    const TransferLine t = ParseTransferLine(Text(Joined(columns) + ","));
    EXPECT_EQ(t.Ansi, c.want_ansi);
    EXPECT_EQ(t.Ibm, c.want_ibm);
  }
}

// The expected value is 64 bits wide, so one table type serves unsigned bytes and words as well as
// signed 32-bit numbers.
struct NumberCase {
  std::string text;
  std::int64_t expected;
};

// The text is first read as a signed 32-bit number, and text that is no such number gives 0. Above
// 255 the result is 255; below 0 the low 8 bits stay, so -255 gives 1 and -257 gives 255.
// "$FFFFFFFF" is -1 and so wraps, while "$7FFFFFFF" is positive and is clamped. Leading blanks are
// accepted, trailing ones are not.
TEST(TransferNumbers, ByteColumnClampsAboveAndWrapsBelow) {
  const NumberCase cases[] = {
      {"0", 0},
      {"255", 255},
      {"256", 255},
      {"300", 255},
      {"70000", 255},
      {"-1", 255},
      {"-255", 1},
      {"-256", 0},
      {"-257", 255},
      {" 12", 12},
      {"12 ", 0},
      {"+7", 7},
      {"$1F", 31},
      {"$FF", 255},
      {"$FFFFFFFF", 255},
      {"$7FFFFFFF", 255},
      {"2147483648", 0},
      {"abc", 0},
      {"", 0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(ReadByteColumn(Text(c.text)), c.expected);
    // Every byte column of a line reads the same way.
    for (int number : {4, 5, 6, 7, 10, 12, 13, 17}) {
      SCOPED_TRACE(number);
      const TransferLine t =
          ParseTransferLine(Text(LineWithColumn(number, c.text)));
      // The last branch takes whatever number is left, here 17. A column added to the list above
      // needs its own branch, or Byte17 would be checked in its place.
      const std::uint8_t got = number == 4    ? t.ScaledLevel
                               : number == 5  ? t.Byte5
                               : number == 6  ? t.Byte6
                               : number == 7  ? t.Byte7
                               : number == 10 ? t.Byte10
                               : number == 12 ? t.Byte12
                               : number == 13 ? t.Byte13
                                              : t.Byte17;
      EXPECT_EQ(got, c.expected);
    }
  }
}

// The same rules as for bytes, with 16 bits: 70000 is clamped to 65535, while -65535 keeps its low
// 16 bits and gives 1.
TEST(TransferNumbers, WordColumnClampsAboveAndWrapsBelow) {
  const NumberCase cases[] = {
      {"0", 0},      {"65535", 65535}, {"65536", 65535},  {"70000", 65535},
      {"-1", 65535}, {"-65535", 1},    {"-65536", 0},     {" 300", 300},
      {"300 ", 0},   {"$FFFF", 65535}, {"$10000", 65535}, {"x", 0},
      {"", 0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(ReadWordColumn(Text(c.text)), c.expected);
    for (int number : {11, 19, 20}) {
      SCOPED_TRACE(number);
      const TransferLine t =
          ParseTransferLine(Text(LineWithColumn(number, c.text)));
      // As in the byte test, the last branch stands for the one number left, 20, so this chain and
      // the list must change together.
      const std::uint16_t got = number == 11   ? t.Word11
                                : number == 19 ? t.Word19
                                               : t.Word20;
      EXPECT_EQ(got, c.expected);
    }
  }
}

// Nothing is clamped here: one above the highest value counts as unreadable and gives 0, and eight
// hex digits fill the sign bit too, so "$FFFFFFFF" is -1.
TEST(TransferNumbers, LongColumnsReadTheSigned32BitValue) {
  const NumberCase cases[] = {
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-5", -5},
      {"-2147483647", -2147483647},
      {"$FFFFFFFF", -1},
      {" 1024", 1024},
      {"1024 ", 0},
      {"", 0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(ParseTransferLine(Text(LineWithColumn(14, c.text))).ByteCount14,
              c.expected);
    EXPECT_EQ(ParseTransferLine(Text(LineWithColumn(15, c.text))).ByteCount15,
              c.expected);
    EXPECT_EQ(ParseTransferLine(Text(LineWithColumn(16, c.text))).Seconds16,
              c.expected);
  }
}

// The limit is applied after the byte conversion. So "-245" wraps to 256 - 245 = 11 and is kept,
// while "300" is clamped to 255 and "-1" wraps to 255, and both become 0.
TEST(TransferNumbers, CodesAboveElevenReadAsZero) {
  const NumberCase cases[] = {
      {"0", 0},   {"1", 1},  {"11", 11},   {"12", 0},  {"249", 0},
      {"300", 0}, {"-1", 0}, {"-245", 11}, {"$B", 11}, {"", 0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(ParseTransferLine(Text(LineWithColumn(21, c.text))).Code21,
              c.expected);
    EXPECT_EQ(ParseTransferLine(Text(LineWithColumn(22, c.text))).Code22,
              c.expected);
  }
}

// Column 14 of a line holding the text there and nothing else.
std::int32_t ReadColumn14(const std::string& text) {
  // The 13 commas close 13 empty columns, so the text is column 14, and the comma after it closes
  // it.
  return ParseTransferLine(Text(std::string(13, ',') + text + ",")).ByteCount14;
}

// Nine digits are at most 999999999 and cannot overflow 32 bits, whereas ten can. The cases put a
// wrong character first, in the middle, eighth and ninth, and a single one makes the whole column
// 0; the last case has ten digits that still fit.
TEST(TransferNumbers, PlainDigitsAreReadWholeUpToNineOfThem) {
  struct Case {
    std::string text;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"1", 1},
      {"12345678", 12345678},
      {"99999999", 99999999},
      {"123456789", 123456789},
      {"000000001", 1},
      {"1234567x", 0},
      {"12345678x", 0},
      {"x2345678", 0},
      {"1234 678", 0},
      {"1234567890", 1234567890},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadColumn14(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(TransferNumbers, NumberAtTheEndOfTheLongestLineIsReadWhole) {
  // 240 name bytes, 13 commas, then column 14 and its comma end the 255
  // bytes a line keeps.
  const std::string line = std::string(240, 'N') + std::string(13, ',') + "7,";
  // The first of the 13 commas closes the name and the other twelve close columns 2 to 13. One
  // byte more and the final comma would be cut off, leaving column 14 unclosed and read as 0.
  ASSERT_EQ(line.size(), Text::kCapacity);
  EXPECT_EQ(ParseTransferLine(Text(line)).ByteCount14, 7);
}

// ---------------------------------------------------------------- files

// A fresh directory that the test works in; removed afterwards.
class TransferFileTest : public userkit::testing::ScratchDirectoryTest {
 protected:
  // The importer's main pass: line 1 skipped, then one TransferLine per line
  // until the data or a 0x1A ends the file.
  static std::vector<TransferLine> ReadAll(const std::string& name) {
    std::vector<TransferLine> lines;
    TextReader file;
    // Checked with EXPECT because ASSERT returns without a value, which this function's return
    // type does not allow.
    EXPECT_EQ(file.Open(Text(name)), platform::io::kOk);
    Text version;
    // The version is read only to get past it and its text is not checked; CheckFormatVersion has
    // its own tests.
    EXPECT_EQ(file.ReadLine(&version), platform::io::kOk);
    for (;;) {
      // Starts as true, so an AtEnd that fails without setting it ends the loop.
      bool at_end = true;
      EXPECT_EQ(file.AtEnd(&at_end), platform::io::kOk);
      // The cap keeps a reader that never reports the end from hanging the test. A file for this
      // helper can therefore have at most 101 lines after the first.
      if (at_end || lines.size() > 100) break;
      lines.push_back(ReadTransferLine(file, Text(name)));
    }
    EXPECT_EQ(file.Close(), platform::io::kOk);
    return lines;
  }
};

TEST_F(TransferFileTest, WriterPutsVersionLineAndLinesWithCrLf) {
  {
    TextWriter out;
    ASSERT_EQ(out.Create(Text("EXPORT.TXT")), platform::io::kOk);
    EXPECT_EQ(WriteVersionLine(out), platform::io::kOk);
    EXPECT_EQ(WriteTransferLine(out, JohnDoe()), platform::io::kOk);
    EXPECT_EQ(out.Close(), platform::io::kOk);
  }
  // Compares the raw file, so the CR LF after each line is checked as well as the text.
  EXPECT_EQ(Get("EXPORT.TXT"),
            "1.0\r\n"
            "JOHN DOE,SPRINGFIELD,,50,1,0,0,ANSI,IBM,80,12,0,0,1024,0,0,24,,"
            "0,0,11,11,,,,,,555-1234,\r\n");
}

TEST_F(TransferFileTest, ExportedUsersReadBackInOrder) {
  std::vector<TransferLine> users;
  for (int i = 0; i < 3; ++i) {
    TransferLine t = JohnDoe();
    // Upper case, because the reader would change a lower-case name and the comparison would fail.
    t.UserName = Text("USER " + std::to_string(i));
    t.Word11 = static_cast<std::uint16_t>(1000 * i);
    users.push_back(t);
  }
  {
    TextWriter out;
    ASSERT_EQ(out.Create(Text("EXPORT.TXT")), platform::io::kOk);
    ASSERT_EQ(WriteVersionLine(out), platform::io::kOk);
    for (const TransferLine& t : users) {
      ASSERT_EQ(WriteTransferLine(out, t), platform::io::kOk);
    }
    ASSERT_EQ(out.Close(), platform::io::kOk);
  }
  const std::vector<TransferLine> read = ReadAll("EXPORT.TXT");
  // Stops the test on a wrong count, as the loop below indexes both lists with the same number.
  ASSERT_EQ(read.size(), users.size());
  for (std::size_t i = 0; i < users.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectSameLine(read[i], users[i]);
  }
}

TEST_F(TransferFileTest, NoUsersGivesVersionLineOnlyAndNothingToRead) {
  {
    TextWriter out;
    ASSERT_EQ(out.Create(Text("EMPTY.TXT")), platform::io::kOk);
    ASSERT_EQ(WriteVersionLine(out), platform::io::kOk);
    ASSERT_EQ(out.Close(), platform::io::kOk);
  }
  EXPECT_EQ(Get("EMPTY.TXT"), "1.0\r\n");
  // The line end after the version closes that line and does not begin an empty one, so no blank
  // user appears.
  EXPECT_TRUE(ReadAll("EMPTY.TXT").empty());
}

TEST_F(TransferFileTest, EveryLineReadGivesOneTransferLine) {
  const std::string user = Formatted(JohnDoe());
  TransferLine john = JohnDoe();
  // A line with nothing in it still counts as a user, one with all fields at their defaults; the
  // reader does not skip it.
  TransferLine empty;
  const struct {
    const char* what;
    std::string file;
    // The pointers refer to the two lines above, which live until the end of the test.
    std::vector<const TransferLine*> want;
  } cases[] = {
      {"empty line between users",
       "1.0\r\n" + user + "\r\n" + user,
       {&john, &empty, &john}},
      {"empty line at the end", "1.0\r\n" + user + "\r\n", {&john, &empty}},
      {"last line without line end",
       "1.0\r\n" + user.substr(0, user.size() - 2),
       {&john}},
      {"0x1A at the start of a line",
       "1.0\r\n" + user + "\x1a" + user,
       {&john}},
      {"0x1A right after line 1", "1.0\r\n\x1a" + user, {}},
      {"LF-only line ends, as an editor leaves them",
       "1.0\n" + user.substr(0, user.size() - 2) + "\n" +
           user.substr(0, user.size() - 2),
       {&john, &john}},
      {"one CR LF among LF line ends: its CR is part of the line end",
       "1.0\n" + user.substr(0, user.size() - 2) + "\n" + user,
       {&john, &john}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put("IN.TXT", c.file);
    const std::vector<TransferLine> got = ReadAll("IN.TXT");
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      ExpectSameLine(got[i], *c.want[i]);
    }
  }
}

TEST_F(TransferFileTest, EndOfFileMarkInsideALineKeepsTheClosedColumns) {
  // The mark ends the file, so "10" has no comma after it and column 4 stays 0, although its
  // digits were there. Bob's line lies beyond the mark and is never reached.
  Put("IN.TXT", "1.0\r\nann,paris,pw,10\x1a,20,\r\nbob,rome,,\r\n");
  const std::vector<TransferLine> got = ReadAll("IN.TXT");
  ASSERT_EQ(got.size(), 1u);
  TransferLine want;
  want.UserName = "ANN";
  want.City = "paris";
  want.Password = "pw";
  ExpectSameLine(got[0], want);
}

TEST_F(TransferFileTest, LineBeyond255CharactersLosesTheColumnsPastTheCut) {
  // Columns of 9 characters and a comma: the 26th column holds characters
  // 251 to 259 and so is cut by the 255-character limit.
  std::string line;
  for (int i = 0; i < 29; ++i) {
    // The first three columns are texts and get letters. The others get nine digits that read as
    // 1, which fits the number columns and keeps each column ten characters wide with its comma,
    // so column n is closed at character 10 * n.
    line += i < 3 ? std::string(9, static_cast<char>('a' + i))
                  : std::string("000000001");
    line += ',';
  }
  Put("IN.TXT", "1.0\r\n" + line + "\r\nnext,\r\n");
  const std::vector<TransferLine> got = ReadAll("IN.TXT");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Bytes(got[0].UserName), "AAAAAAAAA");
  EXPECT_EQ(got[0].Code22, 1);  // column 22 ends at character 220
  EXPECT_EQ(Bytes(got[0].Text25), "000000001");  // column 25, up to 250
  EXPECT_EQ(Bytes(got[0].Text26), "");           // cut inside: never closed
  EXPECT_EQ(Bytes(got[0].Text27), "");
  EXPECT_EQ(Bytes(got[0].Phone), "");
  // The rest of the long line is skipped, not taken as a line of its own.
  EXPECT_EQ(Bytes(got[1].UserName), "NEXT");
}

// ---------------------------------------------------------------- version

// A literal text as a pattern for a death test's message.
std::string EscapeRegex(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    // These characters have a meaning of their own in a pattern. Escaped, "2.0" becomes "2\.0" and
    // matches only a real dot.
    if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) {
      pattern += '\\';
    }
    pattern += c;
  }
  return pattern;
}

// To be called inside EXPECT_EXIT, whose statement runs in a child process, so the new session and
// the program profile do not reach the other tests.
void StartImporterForDeath() {
  setsid();  // no controlling terminal: the screen is standard error
  platform::StartProcess(0, nullptr);
  SetProgramProfile(
      {ComposeImporterMessage, 9, "Abort requested by user......", nullptr});
}

TEST_F(TransferFileTest, VersionLineBeginningWithOneIsAccepted) {
  // Only the first character decides: "12345678901234567890" passes, and so does a "1" ended by
  // the end of the file or by 0x1A.
  for (const std::string& file :
       {"1.0\r\nJOHN,\r\n"s, "1"s, "1\r\n"s, "1.0 and more text\r\n"s, "1\x1a"s,
        "12345678901234567890\r\n"s, "1.0\n2\n"s}) {
    SCOPED_TRACE(file);
    Put("IN.TXT", file);
    // Handed over unopened: CheckFormatVersion opens the file by its name and, when it accepts the
    // version, has closed it again on return.
    TextReader stream;
    CheckFormatVersion(stream, Text("IN.TXT"));
    EXPECT_FALSE(stream.IsOpen());
  }
}

TEST_F(TransferFileTest, OtherVersionLinesEndTheRunWithExitCodeThree) {
  const struct {
    std::string file;
    // The message shows at most the first ten characters of the line, so "abcdefghijklmnop"
    // appears as "abcdefghij". An empty file, an empty first line and a leading 0x1A all show
    // nothing, and a leading blank is kept.
    std::string shown;
  } cases[] = {
      {"2.0\r\n1.0\r\n", "2.0"},
      {" 1.0\r\n", " 1.0"},
      {"\r\n1.0\r\n", ""},
      {"", ""},
      {"\x1a"
       "1.0",
       ""},
      {"abcdefghijklmnop\r\n", "abcdefghij"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Put("IN.TXT", c.file);
    // A refused version ends the process, so the check runs in a child. The pattern is matched
    // against standard error, and its closing $ allows nothing after the message.
    EXPECT_EXIT(
        {
          StartImporterForDeath();
          TextReader stream;
          CheckFormatVersion(stream, Text("IN.TXT"));
        },
        ::testing::ExitedWithCode(3),
        "\n<< ERROR >> Input file version " + EscapeRegex(c.shown) +
            " is not supported yet\n$");
  }
}

// No file is put in place first, so the open itself fails. That ends with exit code 4, distinct
// from the 3 of a file that opens but has an unsupported version.
TEST_F(TransferFileTest, MissingTransferFileIsAFileError) {
  EXPECT_EXIT(
      {
        StartImporterForDeath();
        TextReader stream;
        CheckFormatVersion(stream, Text("NOFILE.TXT"));
      },
      ::testing::ExitedWithCode(4),
      "<< ERROR >> File: NOFILE\\.TXT not found\n$");
}

}  // namespace
}  // namespace userkit
