// The eight-bytes-at-a-time helpers against the plain byte-by-byte rule they
// replace, over every byte value and every position in the word: a carry or
// borrow that crossed into a neighbouring byte would show here; the offsets
// of a line's commas against a plain search; a byte replaced throughout
// against a plain loop; a copy past the caches against memcpy; and the
// decimal digits written three at a time against to_chars.
#include "shared/byte_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace userkit::bytescan {
namespace {

using Word = std::array<unsigned char, 8>;

std::uint64_t Pack(const Word& bytes) { return Load64(bytes.data()); }

Word Unpack(std::uint64_t word) {
  Word bytes{};
  Store64(bytes.data(), word);
  return bytes;
}

// Every byte value at every position, among neighbours that sit next to it
// in value (a borrow or carry shows up there first).
template <typename Check>
void ForEveryByteEverywhere(Check check) {
  for (int value = 0; value < 256; ++value) {
    for (int at = 0; at < 8; ++at) {
      Word bytes{};
      for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(value + (i - at) * 37);
      }
      bytes[at] = static_cast<unsigned char>(value);
      check(bytes);
    }
  }
}

TEST(ByteScan, LoadAndStoreKeepTheByteOrderOfMemory) {
  const Word bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(Pack(bytes), 0x0807060504030201u);
  EXPECT_EQ(Unpack(0x0807060504030201u), bytes);
}

TEST(ByteScan, MasksMarkExactlyTheBytesTheyName) {
  ForEveryByteEverywhere([](const Word& bytes) {
    const std::uint64_t word = Pack(bytes);
    const Word zero = Unpack(ZeroBytes(word));
    const Word comma = Unpack(BytesEqual(word, ','));
    const Word tilde = Unpack(BytesEqual(word, '~'));
    const std::uint64_t comma_bits = MarkedBits(BytesEqual(word, ','));
    for (int i = 0; i < 8; ++i) {
      const unsigned char b = bytes[i];
      SCOPED_TRACE(::testing::Message() << "byte " << int(b) << " at " << i);
      EXPECT_EQ(zero[i], b == 0 ? 0x80 : 0);
      EXPECT_EQ(comma[i], b == ',' ? 0x80 : 0);
      EXPECT_EQ(tilde[i], b == '~' ? 0x80 : 0);
      EXPECT_EQ((comma_bits >> i) & 1, b == ',' ? 1u : 0u);
    }
    EXPECT_LT(comma_bits, 256u);
  });
}

TEST(ByteScan, EqualBitsMarkEachMatchingByteOfSixtyFourInBothForms) {
  // The form used depends on the processor; both are checked here wherever
  // the tests run. Each block holds every byte value somewhere, commas among
  // its neighbours in value, and a run of commas where blocks of eight meet.
  std::array<unsigned char, 64> block{};
  for (int round = 0; round < 256; ++round) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      block[i] = static_cast<unsigned char>(round + i * 41);
    }
    block[(round * 7) % 64] = ',';
    block[7] = block[8] = block[round % 64] = ',';
    std::uint64_t expected = 0;
    for (std::size_t i = 0; i < block.size(); ++i) {
      if (block[i] == ',') expected |= std::uint64_t{1} << i;
    }
    SCOPED_TRACE(round);
    EXPECT_EQ(EqualBits64Wordwise(block.data(), ','), expected);
    EXPECT_EQ(EqualBits64(block.data(), ','), expected);
  }
}

TEST(ByteScan, UpperCaseChangesOnlyLowerCaseLetters) {
  ForEveryByteEverywhere([](const Word& bytes) {
    const Word upper = Unpack(UpperCase(Pack(bytes)));
    for (int i = 0; i < 8; ++i) {
      const unsigned char b = bytes[i];
      SCOPED_TRACE(::testing::Message() << "byte " << int(b) << " at " << i);
      EXPECT_EQ(upper[i], b >= 'a' && b <= 'z' ? b - 32 : b);
    }
  });
}

TEST(ByteScan, CopiesUpToTheFirstCommaOrControlCharacterAtEveryPlace) {
  // Each byte value at each place of texts of every length up to five
  // words (two steps of sixteen bytes and a part word after them), among
  // letters, bytes from 128 up among them; a comma later in the text never
  // hides it. The bytes in front of it are copied, and nothing past the
  // text's length is written.
  constexpr std::size_t kRoom = 48;
  for (std::size_t size = 0; size <= 40; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      for (int value = 0; value < 256; ++value) {
        std::string text;
        for (std::size_t i = 0; i < size; ++i) {
          text += static_cast<char>(i % 2 ? 'A' + i : 0xC0 + i);
        }
        text[at] = static_cast<char>(value);
        if (at + 1 < size) text[size - 1] = ',';
        const auto b = static_cast<unsigned char>(value);
        const std::size_t expected = b == ',' || b < 0x20 ? at
                                     : at + 1 < size      ? size - 1
                                                          : size;
        SCOPED_TRACE(::testing::Message()
                     << "byte " << value << " at " << at << " of " << size);
        std::string to(kRoom, '#');
        ASSERT_EQ(CopyToCommaOrControl(to.data(), text.data(), size), expected);
        EXPECT_EQ(to.substr(0, expected), text.substr(0, expected));
        EXPECT_EQ(to.substr(size), std::string(kRoom - size, '#'));
      }
    }
    std::string to(kRoom, '#');
    EXPECT_EQ(
        CopyToCommaOrControl(to.data(), std::string(size, 'a').data(), size),
        size);
    EXPECT_EQ(to, std::string(size, 'a') + std::string(kRoom - size, '#'));
  }
}

TEST(ByteScan, CopiesEveryLengthWithoutTouchingTheBytesPast) {
  // Every length of text up to five words, copied into bytes that must keep
  // their value past its end.
  for (std::size_t size = 0; size <= 40; ++size) {
    std::string from;
    for (std::size_t i = 0; i < size; ++i) from += char('A' + i);
    std::string to(48, '#');
    CopyBytes(to.data(), from.data(), size);
    EXPECT_EQ(to, from + std::string(48 - size, '#')) << size;
  }
}

TEST(ByteScan, CopiesPastTheCachesExactlyAsMemcpyAtAnyPlaceAndSize) {
  // Places on a 16-byte boundary and off it, sizes that are multiples of 16
  // and sizes that are not, from a source at an odd place: the bytes in
  // place once the copies are ended, and none before or after them changed.
  alignas(16) unsigned char to[160];
  unsigned char from[150];
  for (std::size_t i = 0; i < sizeof from; ++i) {
    from[i] = static_cast<unsigned char>(i * 37 + 11);
  }
  for (const std::size_t at : {0u, 16u, 32u, 1u, 8u}) {
    for (const std::size_t size : {0u, 16u, 48u, 112u, 1u, 15u, 17u, 100u}) {
      std::memset(to, '#', sizeof to);
      CopyPastCaches(to + at, from + 3, size);
      EndCopiesPastCaches();
      SCOPED_TRACE(::testing::Message() << size << " bytes at " << at);
      for (std::size_t i = 0; i < sizeof to; ++i) {
        const bool inside = i >= at && i < at + size;
        ASSERT_EQ(to[i], inside ? from[3 + i - at] : '#') << "byte " << i;
      }
    }
  }
}

TEST(ByteScan, DecimalDigitsMatchToCharsAtEveryWidth) {
  // Each power of ten and its neighbours, every number below 2000 and the
  // largest: the digits and their count as to_chars gives them, and nothing
  // changed past the four bytes a short number may touch.
  std::vector<std::uint32_t> numbers = {4294967295u, 4294967294u};
  for (std::uint32_t n = 0; n < 2000; ++n) numbers.push_back(n);
  for (std::uint32_t power = 10; power <= 1000000000u; power *= 10) {
    numbers.insert(numbers.end(), {power - 1, power, power + 1});
    if (power > 429496729u) break;
  }
  for (const std::uint32_t number : numbers) {
    char want[10];
    const auto want_size =
        std::size_t(std::to_chars(want, want + 10, number).ptr - want);
    std::string out(16, '#');
    const std::size_t size = WriteDecimalDigits(number, out.data());
    ASSERT_EQ(size, want_size) << number;
    EXPECT_EQ(out.substr(0, size), std::string(want, want_size)) << number;
    EXPECT_EQ(out.substr(std::max<std::size_t>(size, 4)),
              std::string(16 - std::max<std::size_t>(size, 4), '#'))
        << number;
  }
}

TEST(ByteScan, QuickTestsTellWhetherAnyByteQualifies) {
  auto check = [](const Word& bytes) {
    const std::uint64_t word = Pack(bytes);
    bool below_space = false;
    bool below_bang = false;
    bool nul = false;
    bool comma = false;
    for (unsigned char b : bytes) {
      below_space |= b < ' ';
      below_bang |= b < '!';
      nul |= b == 0;
      comma |= b == ',';
    }
    SCOPED_TRACE(::testing::Message() << std::hex << word);
    EXPECT_EQ(BelowMarks(word, ' ') != 0, below_space);
    EXPECT_EQ(BelowMarks(word, '!') != 0, below_bang);
    EXPECT_EQ(BelowMarks(word, 1) != 0, nul);
    EXPECT_EQ(CommaOrControlMarks(word) != 0, below_space || comma);
  };
  ForEveryByteEverywhere(check);
  for (int low = 0; low < 256; ++low) {
    for (int high = 0; high < 256; ++high) {
      for (int at : {0, 3, 6}) {
        Word bytes;
        bytes.fill('a');
        bytes[at] = static_cast<unsigned char>(low);
        bytes[at + 1] = static_cast<unsigned char>(high);
        check(bytes);
      }
    }
  }
}

// The offsets of every matching byte against a plain search, for every size
// a line may have: bytes read from a buffer of exactly that size (a read past
// it shows under the sanitizers), offsets written among entries that must
// keep their value past the count returned. Commas sparse, dense, or in
// every byte, so blocks with none, some and all of their bytes marked meet.
TEST(ByteScan, AllOffsetsGiveEveryMatchingByteInOrderAtEverySize) {
  constexpr std::uint8_t kUntouched = 0xEE;
  // Round 0 has no comma, the last one a comma in every byte.
  constexpr int kRounds = 8;
  auto is_comma = [](int round, std::size_t i) {
    if (round == 0 || round == kRounds - 1) return round != 0;
    return (i * 7 + std::size_t(round) * 13) % std::size_t(round + 1) == 0;
  };
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t size = 0; size <= 255; ++size) {
      std::vector<unsigned char> bytes(size);
      std::vector<std::uint8_t> expected;
      for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(is_comma(round, i) ? ','
                                              : i % 2 == 0       ? ',' + 1
                                                                 : ',' - 1);
        if (bytes[i] == ',') expected.push_back(static_cast<std::uint8_t>(i));
      }
      std::vector<std::uint8_t> offsets(256, kUntouched);
      const std::size_t found =
          AllByteOffsets(bytes.data(), size, ',', offsets.data());
      SCOPED_TRACE(::testing::Message()
                   << "round " << round << ", size " << size);
      ASSERT_EQ(found, expected.size());
      EXPECT_TRUE(
          std::equal(expected.begin(), expected.end(), offsets.begin()));
      EXPECT_TRUE(std::all_of(offsets.begin() + std::ptrdiff_t(found),
                              offsets.end(),
                              [](std::uint8_t b) { return b == kUntouched; }));
    }
  }
}

TEST(ByteScan, AllOffsetsFindOneByteAtEveryPlaceOfEverySize) {
  // One match at each place, the bytes around it its neighbours in value;
  // a zero byte too, which the copy a short text is searched in is filled
  // with: none of the fill may count.
  for (const unsigned char c :
       {static_cast<unsigned char>(','), static_cast<unsigned char>(0),
        static_cast<unsigned char>(0xFF)}) {
    for (std::size_t size = 1; size <= 255; ++size) {
      for (std::size_t at = 0; at < size; ++at) {
        std::vector<unsigned char> bytes(size);
        for (std::size_t i = 0; i < size; ++i) {
          bytes[i] = static_cast<unsigned char>(c + (i % 2 == 0 ? 1 : -1));
        }
        bytes[at] = c;
        std::uint8_t offsets[255];
        ASSERT_EQ(AllByteOffsets(bytes.data(), size, c, offsets), 1u)
            << "byte " << int(c) << " at " << at << " of " << size;
        EXPECT_EQ(offsets[0], at)
            << "byte " << int(c) << " at " << at << " of " << size;
      }
    }
  }
}

TEST(ByteScan, ReplacesEveryMatchingByteAtEveryPlaceAndNothingElse) {
  // Each byte value at each place of texts of every length up to three
  // words, and a few longer, among bytes next to it in value and with the
  // byte to replace at both ends; the bytes past the size must keep their
  // value. Pairs of bytes with and without the high bit, so that a carry or
  // a mark moved to the wrong bit shows.
  const struct {
    unsigned char from;
    unsigned char to;
  } pairs[] = {{'~', ','}, {0, 0xFF}, {0x80, 0x7F}, {0xFF, 0}, {'a', 'a'}};
  std::vector<std::size_t> sizes;
  for (std::size_t size = 0; size <= 24; ++size) sizes.push_back(size);
  sizes.insert(sizes.end(), {31, 32, 33, 40});
  for (const auto& pair : pairs) {
    for (const std::size_t size : sizes) {
      for (std::size_t at = 0; at < std::max<std::size_t>(size, 1); ++at) {
        for (int value = 0; value < 256; ++value) {
          std::vector<unsigned char> bytes(size + 8, '#');
          for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<unsigned char>(pair.from + i % 3 - 1);
          }
          if (size > 0) {
            bytes[0] = bytes[size - 1] = pair.from;
            bytes[at] = static_cast<unsigned char>(value);
          }
          std::vector<unsigned char> expected = bytes;
          for (std::size_t i = 0; i < size; ++i) {
            if (expected[i] == pair.from) expected[i] = pair.to;
          }
          ReplaceBytes(bytes.data(), size, pair.from, pair.to);
          ASSERT_EQ(bytes, expected)
              << int(pair.from) << " to " << int(pair.to) << ": byte " << value
              << " at " << at << " of " << size;
        }
      }
    }
  }
}

}  // namespace
}  // namespace userkit::bytescan
