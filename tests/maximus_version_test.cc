// Which Maximus wrote a USER.BBS, and the new passwords for 3.x users whose
// password is a digest.
#include "convert/maximus3_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "formats/user_file_kind.h"
#include "tests/fixtures/maximus_builder.h"

namespace userkit {
namespace {

namespace mx = testing::mx;

using testing::MaximusRecordBuilder;
using testing::MaximusVersion;

std::vector<std::uint8_t> Head(const MaximusRecordBuilder& record,
                               std::size_t size) {
  const std::string bytes = record.str().substr(0, size);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// The password made, or "(none)".
std::string Shown(std::span<const std::uint8_t> random) {
  const std::optional<Text> password = PasswordFromRandomBytes(random);
  return password ? std::string(password->view()) : "(none)";
}

TEST(UserFileKind, ByteOneSixtyOneOfTheFirstRecordDecides) {
  // The neighbours 1, 11, 13, 22 and 24 are included so that a range test in place of an exact
  // match would fail.
  struct Case {
    std::uint8_t code;
    UserFileKind kind;
  } cases[] = {{0, UserFileKind::kMaximus1},  {12, UserFileKind::kMaximus2},
               {23, UserFileKind::kMaximus3}, {1, UserFileKind::kUnknown},
               {11, UserFileKind::kUnknown},  {13, UserFileKind::kUnknown},
               {22, UserFileKind::kUnknown},  {24, UserFileKind::kUnknown},
               {9, UserFileKind::kUnknown},   {255, UserFileKind::kUnknown}};
  for (const Case& c : cases) {
    MaximusRecordBuilder record;
    record.SetByte(mx::kLengthCode, c.code);
    // Only the bytes up to the code are needed.
    EXPECT_EQ(UserFileKindOf(Head(record, 162)), c.kind) << int(c.code);
    EXPECT_EQ(UserFileKindOf(Head(record, 240)), c.kind) << int(c.code);
    EXPECT_EQ(LengthCodeOf(Head(record, 162)), c.code);
  }
}

TEST(UserFileKind, FileTooShortForTheCodeReadsAsMaximus2) {
  MaximusRecordBuilder record;
  // Code 0 would give kMaximus1 if it were read, so the kMaximus2 answers show that the length
  // decided. A head of 161 bytes holds offsets 0 to 160, one short of the code.
  record.SetByte(mx::kLengthCode, 0);
  for (std::size_t size : {0u, 1u, 100u, 161u}) {
    EXPECT_EQ(UserFileKindOf(Head(record, size)), UserFileKind::kMaximus2)
        << size << " bytes";
  }
  EXPECT_EQ(UserFileKindOf(Head(record, 162)), UserFileKind::kMaximus1);
}

TEST(UserFileKind, RecordSizes) {
  EXPECT_EQ(RecordSizeOf(UserFileKind::kMaximus2), 240u);
  EXPECT_EQ(RecordSizeOf(UserFileKind::kMaximus3), 460u);
  // A size of 0 means there is no record size to work with, so a caller must check for it before
  // dividing or stepping by the result.
  EXPECT_EQ(RecordSizeOf(UserFileKind::kMaximus1), 0u);
  EXPECT_EQ(RecordSizeOf(UserFileKind::kUnknown), 0u);
}

TEST(DigestPassword, OnlyBitSixOfByte135Counts) {
  // 0xBF sets every bit except 0x40, which shows that the other seven have no say.
  for (const auto& [bits, digest] : std::map<std::uint8_t, bool>{
           {0x00, false}, {0x40, true}, {0xBF, false}, {0xFF, true}}) {
    MaximusRecordBuilder record(MaximusVersion::k3);
    record.SetByte(mx::kPasswordBits, bits);
    std::array<std::uint8_t, mx::kRecordSize3> bytes;
    const std::string text = record.str();
    // The array starts uninitialised and the copy is not bounded by it, so the record text must be
    // exactly kRecordSize3 bytes long.
    std::copy(text.begin(), text.end(), bytes.begin());
    EXPECT_EQ(HasDigestPassword(CommonPart(bytes)), digest) << int(bits);
  }
}

TEST(NewPassword, EachUsableByteGivesItsSymbolAndHighBytesAreSkipped) {
  // 0, 25, 26, 51, 52 and 61 are the ends of the ranges A-Z, a-z and 0-9. 62 starts over at A, and
  // 247 is 3 * 62 + 61, hence 9. 248, 255 and 252 are skipped, and the last 9 is not needed
  // because eight symbols are already found.
  const std::uint8_t random[] = {0,  248, 25,  26, 255, 51,
                                 52, 61,  252, 62, 247, 9};
  EXPECT_EQ(Shown(random), "AZaz09A9");
}

TEST(NewPassword, TooFewUsableBytesGiveNothing) {
  // 250 is unusable, so the seven 7s at 0, 5, up to 30 leave the password one symbol short. The
  // eighth, put in the very last place, shows that the input is read to its end.
  std::vector<std::uint8_t> random(40, 250);
  for (std::size_t i = 0; i < 7; ++i) random[i * 5] = 7;
  EXPECT_EQ(Shown(random), "(none)");
  random[39] = 7;
  EXPECT_EQ(Shown(random), "HHHHHHHH");
  EXPECT_EQ(Shown({}), "(none)");
}

// Uniform random bytes give uniform symbols: every one of the 62 letters and
// digits comes from exactly 4 of the 248 usable byte values.
TEST(NewPassword, EverySymbolIsEquallyLikely) {
  std::map<char, int> sources;
  for (int byte = 0; byte < 256; ++byte) {
    // Eight equal bytes are just enough for one password, so a usable value shows its symbol eight
    // times.
    const std::vector<std::uint8_t> random(8, static_cast<std::uint8_t>(byte));
    const std::string password = Shown(random);
    if (byte >= 248) {
      EXPECT_EQ(password, "(none)") << byte;
      continue;
    }
    ASSERT_EQ(password.size(), 8u) << byte;
    EXPECT_EQ(password, std::string(8, password[0])) << byte;
    const char c = password[0];
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << byte;
    ++sources[c];
  }
  // The map holds only symbols that appeared, so its size shows that none is missing. A, for
  // example, comes from 0, 62, 124 and 186.
  EXPECT_EQ(sources.size(), 62u);
  for (const auto& [symbol, count] : sources) EXPECT_EQ(count, 4) << symbol;
}

}  // namespace
}  // namespace userkit
