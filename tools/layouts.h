// Where each field lies in a Maximus user record and in a TBBS user log
// record, as the tools read and write them. Written apart from the programs'
// own record headers on purpose: a reader that shares a program's table would
// repeat that program's mistake instead of showing it.
#ifndef USERKIT_TOOLS_LAYOUTS_H_
#define USERKIT_TOOLS_LAYOUTS_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace usergen {

struct Span {
  std::size_t offset;
  std::size_t width;
};

namespace maximus {
constexpr Span kName{0, 36};
constexpr Span kCity{36, 36};
constexpr Span kPhone{93, 15};
constexpr Span kPassword{112, 16};
constexpr std::size_t kWord11 = 128;
constexpr std::size_t kAnsi = 133;
constexpr std::size_t kByte7 = 134;
constexpr std::size_t kPasswordBits = 135;  // 3.x: bit 6 (0x40), a digest
constexpr std::size_t kIbmBits = 138;       // bit 1 (value 2)
constexpr std::size_t kLevel = 140;         // signed 16-bit; 3.x: a copy
constexpr std::size_t kLevel3 = 404;        // 3.x: the level, 0 to 65535
constexpr std::size_t kLengthCode = 161;    // record length / 20
constexpr std::size_t kDeleteBits = 164;    // bit 0
constexpr std::size_t kByte10 = 174;
constexpr std::size_t kByte17 = 175;
constexpr std::size_t kWord19 = 176;
constexpr std::size_t kWord20 = 178;
constexpr std::size_t kByte5 = 196;
constexpr std::size_t kByte6 = 197;
constexpr std::size_t kByte12 = 198;
constexpr std::size_t kByte13 = 199;
constexpr std::size_t kCode = 201;
constexpr std::size_t kKilobytes15 = 202;  // 32-bit
constexpr std::size_t kKilobytes14 = 206;  // 32-bit
constexpr std::uint8_t kIbmBit = 0x02;
constexpr std::uint8_t kDeletedBit = 0x01;
constexpr std::uint8_t kDigestPasswordBit = 0x40;
constexpr std::uint8_t kLengthCode2 = 12;  // 240 bytes
constexpr std::uint8_t kLengthCode3 = 23;  // 460 bytes
}  // namespace maximus

namespace userlog {
constexpr Span kNameCity{0, 50};
constexpr Span kPassword{50, 8};
constexpr std::size_t kLevel = 58;
constexpr std::size_t kByte5 = 59;
constexpr std::size_t kByte6 = 60;
constexpr std::size_t kByte7 = 61;
constexpr std::size_t kFlags = 62;  // bit 1 ANSI, bit 0 IBM
constexpr std::size_t kByte10 = 63;
constexpr std::size_t kWord11 = 67;
constexpr std::size_t kByte12 = 128;
constexpr std::size_t kByte13 = 129;
constexpr std::size_t kCount14 = 135;  // signed 32-bit
constexpr std::size_t kCount15 = 139;  // signed 32-bit
constexpr std::size_t kMinutes = 156;  // 16-bit
constexpr std::size_t kSeconds = 158;
constexpr std::size_t kByte17 = 169;
constexpr Span kText18{170, 64};
constexpr std::size_t kWord19 = 234;
constexpr std::size_t kWord20 = 236;
constexpr std::size_t kCode21 = 239;
constexpr std::size_t kCode22 = 240;
constexpr Span kTextList{256, 128};
constexpr Span kLeftOpen{384, 2};  // no conversion writes these
constexpr Span kHeaderClearedTail{250, 6};
constexpr std::uint8_t kAnsiBit = 0x02;
constexpr std::uint8_t kIbmBit = 0x01;

// Bytes of every user record that are the header record's bytes at the same
// offsets (besides bits 2 to 7 of the flags byte).
constexpr std::array<Span, 6> kFromHeader = {{
    {64, 3},
    {69, 1},
    {73, 1},
    {130, 5},
    {143, 8},
    {241, 2},
}};
// Bytes of every user record that are always 0.
constexpr std::array<Span, 7> kAlwaysZero = {{
    {70, 3},
    {74, 54},
    {151, 5},
    {159, 10},
    {238, 1},
    {243, 13},
    {386, 126},
}};
}  // namespace userlog

}  // namespace usergen

#endif  // USERKIT_TOOLS_LAYOUTS_H_
