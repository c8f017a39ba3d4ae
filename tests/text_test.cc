// The 255-byte texts the programs carry every field in, and the helpers on
// them: padding, left parts, upper case, numbers to text and back, and
// stripping a character.
#include "shared/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>

namespace userkit {
namespace {

using namespace std::string_literals;

// The string is built from the view, so it takes the length the text reports; an embedded NUL does
// not end it, and the comparisons below cover every byte.
std::string Bytes(const Text& text) { return std::string(text.view()); }

// Every byte value once, 0 to 255, minus the last one (a text holds 255).
std::string AllBytesButLast() {
  std::string bytes;
  // Value b lands at index b, and the last one added is 254. The counter is an int because a
  // signed char could not reach 255 to end the loop.
  for (int b = 0; b < 255; ++b) bytes += static_cast<char>(b);
  return bytes;
}

// ---------------------------------------------------------------- Text

TEST(Text, HoldsEveryByteValueNulIncluded) {
  const std::string bytes = AllBytesButLast();
  const Text text(bytes);
  EXPECT_EQ(text.size(), 255u);
  EXPECT_EQ(Bytes(text), bytes);

  // The s suffix carries the length 3 along. Made into a string through a plain char pointer, the
  // literal would end at its NUL and leave one byte.
  const Text with_nul("a\0b"s);
  EXPECT_EQ(with_nul.size(), 3u);
  EXPECT_EQ(Bytes(with_nul), "a\0b"s);
}

TEST(Text, LongerValueIsCutTo255Bytes) {
  std::string long_value;
  // The letters cycle so that position shows in the content: a cut that kept the last 255 bytes
  // would start at index 45 with 't' (45 % 26 = 19), not with 'a'.
  for (int i = 0; i < 300; ++i) long_value += static_cast<char>('a' + i % 26);
  const Text text(long_value);
  EXPECT_EQ(Bytes(text), long_value.substr(0, 255));

  Text appended(std::string(250, 'x'));
  // 250 bytes leave room for five of these nine, so the part that fits is kept, not dropped as a
  // whole.
  appended.Append("123456789");
  EXPECT_EQ(Bytes(appended), std::string(250, 'x') + "12345");
  // Appending to a full text has no effect: the length stays at 255 and index 254 still holds the
  // '5' from the append before.
  appended.Append('z');
  EXPECT_EQ(appended.size(), 255u);
  EXPECT_EQ(appended[254], '5');
}

TEST(Text, CopyKeepsBytesAndLeavesOriginalAlone) {
  Text original("ab\0\xff"s);
  Text copy = original;
  // The copy is changed both in place and by growing, so storage shared with the original would
  // show up in either way.
  copy[0] = 'X';
  copy.Append("more");
  EXPECT_EQ(Bytes(original), "ab\0\xff"s);
  EXPECT_EQ(Bytes(copy), "Xb\0\xffmore"s);

  // Starts out longer than the value assigned to it, so a tail left over from the old content
  // would show after the length shrinks to four bytes.
  Text assigned("something much longer than the original");
  assigned = original;
  EXPECT_EQ(Bytes(assigned), "ab\0\xff"s);
  assigned = assigned;  // self-assignment keeps the value
  EXPECT_EQ(Bytes(assigned), "ab\0\xff"s);
}

TEST(Text, EqualityComparesLengthAndBytes) {
  EXPECT_EQ(Text("abc"), Text("abc"));
  EXPECT_FALSE(Text("abc") == Text("abd"));
  // The two agree up to the NUL and differ only in length, 2 against 3; a comparison that stopped
  // at a NUL would call them equal.
  EXPECT_FALSE(Text("ab") == Text("ab\0"s));
  EXPECT_EQ(Text(""), Text());
}

// ---------------------------------------------------------------- PadRight

struct PadCase {
  std::string text;
  // Kept as an int so that the trace prints it as a number. The call narrows it to eight bits, so
  // rows must stay within 0 to 255; 256 would turn into 0.
  int width;
  char fill;
  std::string expected;
};

TEST(PadRight, FillsOnTheRightOrCutsToExactlyWidth) {
  // The rows sit on both sides of width equal to length: "abc" at 3 is unchanged, "12345" at 3
  // loses two bytes, "a" at 4 gains three fill bytes. NUL counts as an ordinary byte both as
  // content and as fill, and 255 is the widest result a text can hold.
  const PadCase cases[] = {
      {"abc", 0, 'x', ""},
      {"", 0, 'x', ""},
      {"", 3, '*', "***"},
      {"12345", 3, ' ', "123"},
      {"12", 8, ' ', "12      "},
      {"abc", 3, '.', "abc"},
      {"a", 4, '\0', "a\0\0\0"s},
      {"\0b"s, 3, '-', "\0b-"s},
      {" x ", 5, ' ', " x   "},
      {std::string(255, 'q'), 255, ' ', std::string(255, 'q')},
      {"z", 255, '#', "z" + std::string(254, '#')},
      {std::string(255, 'q'), 254, ' ', std::string(254, 'q')},
  };
  for (const PadCase& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\" width " + std::to_string(c.width));
    const Text result =
        PadRight(Text(c.text), static_cast<std::uint8_t>(c.width), c.fill);
    EXPECT_EQ(Bytes(result), c.expected);
  }
}

// ---------------------------------------------------------------- LeftPart

TEST(LeftPart, KeepsTheFirstCountBytes) {
  // A count beyond the length, such as 6 or 255 for "hello", returns the whole text and adds no
  // padding, which is where this differs from PadRight.
  const struct {
    // Narrowed to eight bits at the call, so only 0 to 255 reach LeftPart unchanged.
    int count;
    std::string text;
    std::string expected;
  } cases[] = {
      {0, "hello", ""},
      {0, "", ""},
      {3, "hello", "hel"},
      {5, "hello", "hello"},
      {6, "hello", "hello"},
      {255, "hello", "hello"},
      {2, "\0\0\0"s, "\0\0"s},
      {254, std::string(255, 'w'), std::string(254, 'w')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count) + " of \"" + c.text + "\"");
    EXPECT_EQ(Bytes(LeftPart(static_cast<std::uint8_t>(c.count), Text(c.text))),
              c.expected);
  }
}

// ---------------------------------------------------------------- UpperCase

TEST(UpperCase, OnlyLettersAToZChangeEveryOtherByteStays) {
  const std::string bytes = AllBytesButLast();
  const Text original(bytes);
  const Text upper = UpperCase(original);
  // An assertion, not an expectation, because the loop below indexes the result up to the size of
  // the input.
  ASSERT_EQ(upper.size(), bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Taken as unsigned so that bytes from 128 up compare by value where char is signed. Since
    // each byte equals its index, the "byte" number in a failure message is also the value that
    // went wrong.
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    const unsigned char expected =
        b >= 'a' && b <= 'z' ? static_cast<unsigned char>(b - 32) : b;
    EXPECT_EQ(static_cast<unsigned char>(upper[i]), expected) << "byte " << i;
  }
  EXPECT_EQ(Bytes(original), bytes) << "the argument must not change";
}

TEST(UpperCase, AccentedLettersKeepTheirCase) {
  // Code page 437 and Latin-1 lower-case letters alike stay as they are.
  EXPECT_EQ(Bytes(UpperCase(Text("m\x81ller \xe9t\xe9"))),
            "M\x81LLER \xe9T\xe9");
  EXPECT_EQ(Bytes(UpperCase(Text("john doe, jr. #2"))), "JOHN DOE, JR. #2");
  // These are the neighbours of the letter ranges: '`' and '{' lie just outside a to z, '@' and
  // '[' just outside A to Z. A bound that is off by one changes one of the first two.
  EXPECT_EQ(Bytes(UpperCase(Text("`{@["))), "`{@[");
  EXPECT_EQ(Bytes(UpperCase(Text())), "");
}

// ---------------------------------------------------------------- IntToText

TEST(IntToText, DecimalDigitsWithMinusForNegatives) {
  // The most negative value is the hard row: its magnitude, 2147483648, does not fit in 32 signed
  // bits, so simply negating the number before taking its digits would overflow.
  const struct {
    std::int32_t number;
    const char* expected;
  } cases[] = {
      {0, "0"},
      {-1, "-1"},
      {7, "7"},
      {10, "10"},
      {-10, "-10"},
      {32767, "32767"},
      {-32768, "-32768"},
      {1000000000, "1000000000"},
      {std::numeric_limits<std::int32_t>::max(), "2147483647"},
      {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(Bytes(IntToText(c.number)), c.expected);
  }
}

TEST(IntToText, ReadsBackThroughTextToInt) {
  // Every value but the most negative one, whose text TextToInt refuses.
  const std::int32_t values[] = {
      1,     -2,     9,         99,         100,        -999,       65535,
      65536, -65536, 123456789, -123456789, 2147483646, -2147483647};
  for (std::int32_t v : values) {
    SCOPED_TRACE(v);
    // A mistake made alike in both directions would cancel out here; the tables of fixed values
    // for each function are what pin them separately.
    EXPECT_EQ(TextToInt(IntToText(v)), v);
  }
}

// ---------------------------------------------------------------- TextToInt

struct ToIntCase {
  // A std::string so that a row can hold a NUL. Such a row needs the s suffix, as in "5\0"s;
  // without it the text would be just "5" and would read as 5.
  std::string text;
  std::int32_t expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ToIntCase. Without it a failing parameter would be printed as raw object bytes.
void PrintTo(const ToIntCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.text) << " -> " << c.expected;
}

// Holds no state; it only ties the parameter type to the single test body, which each group of
// rows below reuses.
class TextToIntTest : public ::testing::TestWithParam<ToIntCase> {};

TEST_P(TextToIntTest, Reads) {
  // Zero is the result both for a real zero and for a refused text, so a row that expects 0 cannot
  // tell the two apart.
  EXPECT_EQ(TextToInt(Text(GetParam().text)), GetParam().expected)
      << "text \"" << GetParam().text << "\"";
}

// The accepted form is leading spaces, then at most one sign, then digits up to the very end.
// Leading zeros do not count towards the limit, so a text much longer than ten digits can still be
// in range.
INSTANTIATE_TEST_SUITE_P(
    Decimal, TextToIntTest,
    ::testing::Values(ToIntCase{"42", 42}, ToIntCase{"  42", 42},
                      ToIntCase{"+7", 7}, ToIntCase{"-7", -7},
                      ToIntCase{"  -7", -7}, ToIntCase{"0", 0},
                      ToIntCase{"-0", 0}, ToIntCase{"007", 7},
                      ToIntCase{"2147483647", 2147483647},
                      ToIntCase{"-2147483647", -2147483647},
                      ToIntCase{"0000000000002147483647", 2147483647}));

// The '$' comes after the spaces and the sign. The digits fill a 32-bit pattern that is then read
// as signed, and the sign is applied last: $FFFFFFFF is -1, so -$FFFFFFFF is 1. This way $80000000
// gives the most negative value, which the decimal form refuses.
INSTANTIATE_TEST_SUITE_P(
    Hexadecimal, TextToIntTest,
    ::testing::Values(
        ToIntCase{"$1f", 31}, ToIntCase{"$1F", 31}, ToIntCase{"$aBc", 0xABC},
        ToIntCase{"$0", 0}, ToIntCase{"  $10", 16}, ToIntCase{"+$10", 16},
        ToIntCase{"-$10", -16}, ToIntCase{"$7FFFFFFF", 2147483647},
        ToIntCase{"$80000000", std::numeric_limits<std::int32_t>::min()},
        ToIntCase{"$FFFFFFFF", -1}, ToIntCase{"$0000000000FFFFFFFF", -1},
        ToIntCase{"-$FFFFFFFF", 1}));

// Malformed or out of range: all read as 0, like the empty text.
INSTANTIATE_TEST_SUITE_P(
    MalformedGivesZero, TextToIntTest,
    ::testing::Values(
        ToIntCase{"", 0}, ToIntCase{"42 ", 0}, ToIntCase{" ", 0},
        ToIntCase{"   ", 0}, ToIntCase{"+", 0}, ToIntCase{"-", 0},
        ToIntCase{"$", 0}, ToIntCase{"-$", 0}, ToIntCase{"+ 5", 0},
        ToIntCase{"- 5", 0}, ToIntCase{"abc", 0}, ToIntCase{"12a", 0},
        ToIntCase{"1 2", 0}, ToIntCase{"--5", 0}, ToIntCase{"+-5", 0},
        ToIntCase{"\t5", 0}, ToIntCase{"5\r", 0}, ToIntCase{"5\0"s, 0},
        ToIntCase{"$g", 0}, ToIntCase{"$1 ", 0}, ToIntCase{"$ 1", 0},
        ToIntCase{"1$", 0}, ToIntCase{"0x1F", 0}, ToIntCase{"1.5", 0},
        ToIntCase{"2147483648", 0}, ToIntCase{"-2147483648", 0},
        ToIntCase{"4294967295", 0}, ToIntCase{"4294967296", 0},
        ToIntCase{"99999999999", 0}, ToIntCase{"$100000000", 0},
        ToIntCase{"$123456789", 0}, ToIntCase{"$FFFFFFFF0", 0}));

// Up to ten bytes that start with a digit take a short way, the limit
// checked once after the last digit; the rest, and any text that starts
// otherwise, the full rules. Both sides of that line, and the bytes next to
// the digits in value, including those that are digits with the high bit
// set.
INSTANTIATE_TEST_SUITE_P(
    TenDigitsAndTheirNeighbours, TextToIntTest,
    ::testing::Values(
        ToIntCase{"1234567890", 1234567890}, ToIntCase{"0000000009", 9},
        ToIntCase{"0000000000", 0}, ToIntCase{"9999999999", 0},
        ToIntCase{"2147483648", 0}, ToIntCase{"02147483647", 2147483647},
        ToIntCase{"00000000012", 12}, ToIntCase{"99999999999", 0},
        ToIntCase{"123456789a", 0}, ToIntCase{"12345678 9", 0},
        ToIntCase{"1/", 0}, ToIntCase{"1:", 0}, ToIntCase{"/1", 0},
        ToIntCase{":1", 0}, ToIntCase{"\xb1", 0}, ToIntCase{"1\xb9", 0},
        ToIntCase{"1\xff", 0}, ToIntCase{" 1234567890", 1234567890},
        ToIntCase{"-123456789", -123456789}, ToIntCase{"+1", 1},
        ToIntCase{"$7FFFFFFF", 2147483647}, ToIntCase{"1\0"s, 0}));

// ---------------------------------------------------------------- StripChar

struct StripCase {
  // L strips the leading run, R the trailing run, B both, and A every occurrence wherever it
  // stands.
  char mode;
  char c;
  std::string text;
  std::string expected;
};

// PrintToString escapes characters that cannot be printed, so rows with a NUL or a high byte as
// mode or character stay readable in a failure.
void PrintTo(const StripCase& c, std::ostream* os) {
  *os << "mode " << ::testing::PrintToString(c.mode) << ", character "
      << ::testing::PrintToString(c.c) << ", "
      << ::testing::PrintToString(c.text);
}

class StripCharTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripCharTest, Strips) {
  const StripCase& c = GetParam();
  EXPECT_EQ(Bytes(StripChar(c.mode, c.c, Text(c.text))), c.expected)
      << "mode '" << c.mode << "' on \"" << c.text << "\"";
}

// With R only the run at the end goes: "A\0B\0" loses its last NUL and keeps the inner one. A text
// made up entirely of the character becomes empty. The last row's literal is split because a hex
// escape takes in every hex digit after it, so "\xffa" would be read as one oversized escape.
INSTANTIATE_TEST_SUITE_P(
    Modes, StripCharTest,
    ::testing::Values(StripCase{'L', ' ', "  a b  ", "a b  "},
                      StripCase{'R', ' ', "  a b  ", "  a b"},
                      StripCase{'B', ' ', "  a b  ", "a b"},
                      StripCase{'A', ' ', "  a b  ", "ab"},
                      StripCase{'A', ',', ",a,,b,", "ab"},
                      StripCase{'R', '\0', "\0\0\0\0"s, ""},
                      StripCase{'R', '\0', "NAME\0\0\0"s, "NAME"},
                      StripCase{'R', '\0', "A\0B\0"s, "A\0B"s},
                      StripCase{'L', 'x', "xxxx", ""},
                      StripCase{'B', 'x', "xxxx", ""},
                      StripCase{'A', 'x', "", ""},
                      StripCase{'L', 'x', "abc", "abc"},
                      StripCase{'A', '\xff',
                                "\xff"
                                "a\xff"
                                "b",
                                "ab"}));

// Each lower-case letter must act as its capital does, so all four are listed.
INSTANTIATE_TEST_SUITE_P(ModeLetterIsCaseBlind, StripCharTest,
                         ::testing::Values(StripCase{'l', ' ', "  a  ", "a  "},
                                           StripCase{'r', ' ', "  a  ", "  a"},
                                           StripCase{'b', ' ', "  a  ", "a"},
                                           StripCase{'a', ',', "a,b,c",
                                                     "abc"}));

// An unknown mode returns the text as it came, not empty. The byte 0xCC is 'L' with the high bit
// set (76 + 128 = 204); if that bit were masked off, " a " would come back as "a ".
INSTANTIATE_TEST_SUITE_P(
    OtherModesChangeNothing, StripCharTest,
    ::testing::Values(StripCase{'X', ' ', "  a  ", "  a  "},
                      StripCase{'x', ',', ",a,", ",a,"},
                      StripCase{'\0', ' ', " a ", " a "},
                      StripCase{' ', ' ', " a ", " a "},
                      // Only a to z have an upper case: these are not modes.
                      StripCase{'\xcc', ' ', " a ", " a "},
                      StripCase{static_cast<char>('L' + 128), ' ', " a ",
                                " a "}));

}  // namespace
}  // namespace userkit
