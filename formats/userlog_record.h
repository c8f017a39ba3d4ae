// The TBBS user log: USERLOG.BBS is a sequence of 512-byte records, record 0
// the header record, then one record per user. Numbers are little-endian.
#ifndef USERKIT_FORMATS_USERLOG_RECORD_H_
#define USERKIT_FORMATS_USERLOG_RECORD_H_

#include <array>
#include <cstddef>

namespace userkit::userlog {

constexpr std::size_t kRecordSize = 512;

struct Field {
  std::size_t offset;
  std::size_t width;
};

// What fills each byte of a user record: a column of the transfer line, the
// same byte of the header record, or always 0; the flags byte takes two
// bits from columns 8 and 9 and keeps the header's other bits.
enum class Source { kColumn, kHeader, kZero, kColumnBitsOverHeader };

struct Area {
  Field field;
  Source source;
};

constexpr Field kNameCity{0, 50};  // name, 0, city, 0, blanks; '~' as ','
constexpr Field kPassword{50, 8};  // first 8 characters, NUL-filled
constexpr Field kScaledLevel{58, 1};
constexpr Field kByte5{59, 1};
constexpr Field kByte6{60, 1};
constexpr Field kByte7{61, 1};
constexpr Field kFlags{62, 1};  // bit 1 ANSI, bit 0 IBM, rest header
constexpr Field kByte10{63, 1};
constexpr Field kWord11{67, 2};
constexpr Field kByte12{128, 1};
constexpr Field kByte13{129, 1};
constexpr Field kByteCount14{135, 4};
constexpr Field kByteCount15{139, 4};
constexpr Field kTime16{156, 3};  // minutes (16-bit), then seconds
constexpr Field kByte17{169, 1};
constexpr Field kText18{170, 64};  // NUL-filled
constexpr Field kWord19{234, 2};
constexpr Field kWord20{236, 2};
constexpr Field kCode21{239, 1};
constexpr Field kCode22{240, 1};
constexpr Field kTextList{256, 128};   // seven texts, each NUL-ended
constexpr Field kReserved384{384, 2};  // written as 0

constexpr std::array kLayout = {
    Area{kNameCity, Source::kColumn},    Area{kPassword, Source::kColumn},
    Area{kScaledLevel, Source::kColumn}, Area{kByte5, Source::kColumn},
    Area{kByte6, Source::kColumn},       Area{kByte7, Source::kColumn},
    Area{kFlags, Source::kColumnBitsOverHeader},
    Area{kByte10, Source::kColumn},
    Area{{64, 3}, Source::kHeader},      Area{kWord11, Source::kColumn},
    Area{{69, 1}, Source::kHeader},      Area{{70, 3}, Source::kZero},
    Area{{73, 1}, Source::kHeader},      Area{{74, 54}, Source::kZero},
    Area{kByte12, Source::kColumn},      Area{kByte13, Source::kColumn},
    Area{{130, 5}, Source::kHeader},     Area{kByteCount14, Source::kColumn},
    Area{kByteCount15, Source::kColumn}, Area{{143, 8}, Source::kHeader},
    Area{{151, 5}, Source::kZero},       Area{kTime16, Source::kColumn},
    Area{{159, 10}, Source::kZero},      Area{kByte17, Source::kColumn},
    Area{kText18, Source::kColumn},      Area{kWord19, Source::kColumn},
    Area{kWord20, Source::kColumn},      Area{{238, 1}, Source::kZero},
    Area{kCode21, Source::kColumn},      Area{kCode22, Source::kColumn},
    Area{{241, 2}, Source::kHeader},     Area{{243, 13}, Source::kZero},
    Area{kTextList, Source::kColumn},    Area{kReserved384, Source::kZero},
    Area{{386, 126}, Source::kZero},
};

constexpr bool LayoutIsContiguous() {
  std::size_t next = 0;
  for (const Area& area : kLayout) {
    if (area.field.offset != next) return false;
    next += area.field.width;
  }
  return next == kRecordSize;
}
static_assert(LayoutIsContiguous(), "areas must tile the 512-byte record");

// Bytes of the header record that are cleared before it is written back.
constexpr Field kHeaderClearedTail{250, 6};

constexpr unsigned char kAnsiBit = 0x02;
constexpr unsigned char kIbmBit = 0x01;

// USERLOG.PTR as written: 128 bytes, all 0 but bytes 8 and 9, which are 2.
constexpr std::size_t kPointerFileSize = 128;
constexpr std::size_t kPointerMarkOffset = 8;
constexpr unsigned char kPointerMark = 2;

}  // namespace userkit::userlog

namespace userkit {

// The files of a TBBS user log, by the names TBBS and the importer give
// them: the log, its pointer file and its index, and the backups an import
// keeps of the log and the pointer file.
inline constexpr const char* kUserLogName = "USERLOG.BBS";
inline constexpr const char* kPointerName = "USERLOG.PTR";
inline constexpr const char* kIndexName = "USERLOG.INX";
inline constexpr const char* kUserLogBackupName = "ULOGBBS.BAK";
inline constexpr const char* kPointerBackupName = "ULOGPTR.BAK";

}  // namespace userkit

#endif  // USERKIT_FORMATS_USERLOG_RECORD_H_
