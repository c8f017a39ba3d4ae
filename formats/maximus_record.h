// The Maximus user record: USER.BBS is a plain sequence of these records with
// no header, 240 bytes each for Maximus 2.x and 460 for Maximus 3.x, which
// keeps every field below at the same place and adds its own after byte 240.
// Text fields are filled from their start and padded with NUL bytes; numbers
// are little-endian.
#ifndef USERKIT_FORMATS_MAXIMUS_RECORD_H_
#define USERKIT_FORMATS_MAXIMUS_RECORD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace userkit::maximus {

constexpr std::size_t kRecordSize = 240;
constexpr std::size_t kRecordSize3 = 460;
// Maximus 1.x and Opus, whose files no program reads.
constexpr std::size_t kRecordSize1 = 180;

struct Field {
  std::size_t offset;
  std::size_t width;
};

// Every byte of the record, in order, including the ones the exporter does
// not read, so the layout can be checked to add up.
constexpr Field kName{0, 36};   // column 1
constexpr Field kCity{36, 36};  // column 2
constexpr Field kUnused72{72, 21};
constexpr Field kPhone{93, 15};  // column 28
constexpr Field kUnused108{108, 4};
constexpr Field kPassword{112, 16};  // column 3
constexpr Field kWord11{128, 2};     // column 11
constexpr Field kUnused130{130, 3};
constexpr Field kAnsi{133, 1};          // column 8: non-zero means ANSI
constexpr Field kByte7{134, 1};         // column 7
constexpr Field kPasswordBits{135, 1};  // 3.x: bit 6 means an MD5 digest
constexpr Field kUnused136{136, 2};
constexpr Field kIbmBits{138, 1};  // column 9: bit 1 means IBM
constexpr Field kUnused139{139, 1};
// Column 4 for 2.x: the signed 16-bit class (-2 barred to 11). Maximus 3
// keeps an old copy here that it refreshes only now and then, and reads the
// level at kLevel3 instead.
constexpr Field kLevel{140, 2};
constexpr Field kUnused142{142, 19};
constexpr Field kLengthCode{161, 1};  // record length / 20: 0, 12 or 23
constexpr Field kUnused162{162, 2};
constexpr Field kDeleteBits{164, 1};  // bit 0: deleted, not yet packed
constexpr Field kUnused165{165, 9};
constexpr Field kByte10{174, 1};  // column 10
constexpr Field kByte17{175, 1};  // column 17
constexpr Field kWord19{176, 2};  // column 19
constexpr Field kWord20{178, 2};  // column 20
constexpr Field kUnused180{180, 16};
constexpr Field kByte5{196, 1};   // column 5
constexpr Field kByte6{197, 1};   // column 6
constexpr Field kByte12{198, 1};  // column 12
constexpr Field kByte13{199, 1};  // column 13
constexpr Field kUnused200{200, 1};
constexpr Field kCode{201, 1};         // columns 21 and 22
constexpr Field kKilobytes15{202, 4};  // column 15
constexpr Field kKilobytes14{206, 4};  // column 14
constexpr Field kUnused210{210, 30};

constexpr std::array kLayout = {
    kName,         kCity,        kUnused72,    kPhone,      kUnused108,
    kPassword,     kWord11,      kUnused130,   kAnsi,       kByte7,
    kPasswordBits, kUnused136,   kIbmBits,     kUnused139,  kLevel,
    kUnused142,    kLengthCode,  kUnused162,   kDeleteBits, kUnused165,
    kByte10,       kByte17,      kWord19,      kWord20,     kUnused180,
    kByte5,        kByte6,       kByte12,      kByte13,     kUnused200,
    kCode,         kKilobytes15, kKilobytes14, kUnused210};

constexpr bool LayoutIsContiguous() {
  std::size_t next = 0;
  for (const Field& field : kLayout) {
    if (field.offset != next) return false;
    next += field.width;
  }
  return next == kRecordSize;
}
static_assert(LayoutIsContiguous(), "fields must tile the 240-byte record");

// Maximus 3 only, past the 2.x record: the user's level (priv), 0 to 65535,
// which its access class table maps to a 2.x class.
constexpr Field kLevel3{404, 2};

// The comma sweep covers the four text fields in front of the password.
constexpr std::size_t kCommaSweepEnd = 108;

constexpr unsigned char kIbmBit = 0x02;
constexpr unsigned char kDigestPasswordBit = 0x40;

// Byte 161 of the first record tells the record length of the whole file.
constexpr unsigned char kLengthCodeMaximus1 = 0;   // 180 bytes, also Opus
constexpr unsigned char kLengthCodeMaximus2 = 12;  // 240 bytes
constexpr unsigned char kLengthCodeMaximus3 = 23;  // 460 bytes
constexpr unsigned char kDeletedBit = 0x01;

// The 2.x record, and the 2.x record a 3.x record or an NG row stands for.
using RecordBytes = std::array<std::uint8_t, kRecordSize>;

// The length of a text field's text. Maximus copies its texts as C strings
// and reads them up to the first NUL: a text shortened in place keeps the
// rest of the longer one after that NUL, and it is not part of the text.
inline std::size_t TextLength(const std::uint8_t* field, std::size_t width) {
  const void* nul = std::memchr(field, 0, width);
  return nul == nullptr ? width
                        : std::size_t(static_cast<const std::uint8_t*>(nul) -
                                      field);
}

}  // namespace userkit::maximus

#endif  // USERKIT_FORMATS_MAXIMUS_RECORD_H_
