/*
 * Puts the class of a 3.x record's level where the 2.x conversion looks for it, and draws
 * replacement passwords from random bytes.
 */
#include "convert/maximus3_record.h"

#include <algorithm>

#include "shared/coding.h"

namespace userkit {

namespace {

constexpr char kSymbols[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Less the literal's NUL, which must not be drawn as a symbol.
constexpr std::size_t kSymbolCount = sizeof kSymbols - 1;
// The largest multiple of 62 that a byte holds: 4 x 62.
constexpr std::size_t kUsableBytes = 256 / kSymbolCount * kSymbolCount;
static_assert(kSymbolCount == 62 && kUsableBytes == 248);

}  // namespace

bool HasDigestPassword(MaximusRecordView record) {
  return (record[maximus::kPasswordBits.offset] &
          maximus::kDigestPasswordBit) != 0;
}

maximus::RecordBytes Maximus2Part(
    std::span<const std::uint8_t, maximus::kRecordSize3> record,
    const access::ClassTable& classes, access::LevelOrigin* origin) {
  maximus::RecordBytes part;
  std::copy_n(record.begin(), part.size(), part.begin());
  *origin = access::OriginOfLevel(
      DecodeFixed16(record.data() + maximus::kLevel3.offset), classes);
  // Set after the assignment above, which replaces the whole of *origin.
  origin->kept_class = static_cast<std::int16_t>(
      DecodeFixed16(record.data() + maximus::kLevel.offset));
  // A negative class keeps its two's-complement bits, so ScaleLevel sees a high byte of 0x80 or
  // more and gives 0.
  EncodeFixed16(part.data() + maximus::kLevel.offset,
                static_cast<std::uint16_t>(origin->level_class));
  return part;
}

std::optional<Text> PasswordFromRandomBytes(
    std::span<const std::uint8_t> random) {
  Text password;
  for (std::uint8_t byte : random) {
    // Unskipped, 248 to 255 would give A to H a fifth chance against four for the rest.
    if (byte >= kUsableBytes) continue;
    password.Append(kSymbols[byte % kSymbolCount]);
    if (password.size() == kNewPasswordLength) return password;
  }
  // The partial password is dropped; GiveNewPassword draws fresh bytes and starts over.
  return std::nullopt;
}

}  // namespace userkit
