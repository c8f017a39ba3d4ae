// The 29 columns of a transfer line, each written down once: its name in the
// reports, its TransferLine field, what it means, what it holds, the Maximus
// field it comes from and the TBBS field it goes to. The check, the
// comparison, userview's flags and the fuzzers take their names and rules
// from here.
#ifndef USERKIT_FORMATS_TRANSFER_COLUMNS_H_
#define USERKIT_FORMATS_TRANSFER_COLUMNS_H_

#include <cstddef>
#include <cstdint>

#include "formats/maximus_record.h"
#include "formats/userlog_record.h"

namespace userkit {

// The importer reads this many characters of line 1, the version line, and
// shows them when it refuses the version.
constexpr std::size_t kVersionPrefixWidth = 10;

// Widths of the text fields of a transfer line as the importer keeps them.
constexpr std::size_t kNameWidth = 36;
constexpr std::size_t kPasswordWidth = 16;
constexpr std::size_t kText18Width = 64;
constexpr std::size_t kListTextWidth = 80;
// A column as a line is split never holds more.
constexpr std::size_t kColumnWidth = 40;

// The importer reads a protocol code (columns 21 and 22) above this as 0.
constexpr std::uint8_t kLastProtocolCode = 11;

// The exporter writes a kilobyte count too large for a byte count in the
// transfer file (2097151 KiB and more) as this many bytes.
constexpr std::int32_t kLargestByteCount = 2147482624;

// What a column holds, as the importer reads it: a text, ANSI/NOANSI or
// IBM/NOIBM, an unsigned 8-bit or 16-bit number, a signed 32-bit one, or a
// protocol code (8-bit, above kLastProtocolCode read as 0).
enum class ColumnKind { kText, kFlag, kByte, kWord, kLong, kCode };

// A field no Maximus record holds: the exporter writes the column empty or
// 0.
constexpr maximus::Field kNoMaximusField{0, 0};

struct TransferColumn {
  const char* name;   // "column N (name)" in the check, "name" in a comparison
  const char* field;  // the TransferLine member
  const char* meaning;
  ColumnKind kind;
  std::size_t width;  // texts: what the importer keeps of the column
  // A count that the conversion holds at the most its field can take.
  bool count;
  const char* written;  // what the exporter writes in it
  maximus::Field from;  // the Maximus 2.x record's field
  userlog::Field to;    // the TBBS user record's field
};

constexpr std::size_t kTransferColumns = 29;

// The 29 columns in order: column k at k - 1.
inline constexpr TransferColumn kTransferColumnTable[kTransferColumns] = {
    {"name", "UserName", "the user's name, upper-cased by the importer",
     ColumnKind::kText, kNameWidth, false, "0 to 36 characters, never ','",
     maximus::kName, userlog::kNameCity},
    {"city", "City", "where the user lives", ColumnKind::kText, kNameWidth,
     false, "0 to 36 characters, never ','", maximus::kCity,
     userlog::kNameCity},
    {"password", "Password", "the password; TBBS keeps its first 8",
     ColumnKind::kText, kPasswordWidth, false, "0 to 16 characters, never ','",
     maximus::kPassword, userlog::kPassword},
    {"level", "ScaledLevel", "the access class, scaled by 25",
     ColumnKind::kByte, 0, false, "0, 25, ..., 250 or 255", maximus::kLevel,
     userlog::kScaledLevel},
    {"keys 1", "Byte5", "keys 1 to 8", ColumnKind::kByte, 0, false, "0 to 255",
     maximus::kByte5, userlog::kByte5},
    {"keys 2", "Byte6", "keys 9 to 16", ColumnKind::kByte, 0, false, "0 to 255",
     maximus::kByte6, userlog::kByte6},
    {"nulls", "Byte7", "nulls sent after each line", ColumnKind::kByte, 0,
     false, "0 to 255", maximus::kByte7, userlog::kByte7},
    {"ANSI", "Ansi", "the user's terminal takes ANSI", ColumnKind::kFlag, 0,
     false, "ANSI or NOANSI", maximus::kAnsi, userlog::kFlags},
    {"IBM", "Ibm", "the user's terminal shows IBM characters",
     ColumnKind::kFlag, 0, false, "IBM or NOIBM", maximus::kIbmBits,
     userlog::kFlags},
    {"screen width", "Byte10", "columns of the user's screen",
     ColumnKind::kByte, 0, false, "0 to 255", maximus::kByte10,
     userlog::kByte10},
    {"calls", "Word11", "calls so far", ColumnKind::kWord, 0, true,
     "0 to 65535", maximus::kWord11, userlog::kWord11},
    {"keys 3", "Byte12", "keys 17 to 24", ColumnKind::kByte, 0, false,
     "0 to 255", maximus::kByte12, userlog::kByte12},
    {"keys 4", "Byte13", "keys 25 to 32", ColumnKind::kByte, 0, false,
     "0 to 255", maximus::kByte13, userlog::kByte13},
    {"bytes downloaded", "ByteCount14", "bytes downloaded so far",
     ColumnKind::kLong, 0, true, "kilobytes x 1024, at most 2147482624",
     maximus::kKilobytes14, userlog::kByteCount14},
    {"bytes uploaded", "ByteCount15", "bytes uploaded so far",
     ColumnKind::kLong, 0, true, "kilobytes x 1024, at most 2147482624",
     maximus::kKilobytes15, userlog::kByteCount15},
    {"time online", "Seconds16", "time on line, in seconds", ColumnKind::kLong,
     0, false, "always 0", kNoMaximusField, userlog::kTime16},
    {"screen length", "Byte17", "lines of the user's screen", ColumnKind::kByte,
     0, false, "0 to 255", maximus::kByte17, userlog::kByte17},
    {"text 18", "Text18", "a text Maximus does not have", ColumnKind::kText,
     kText18Width, false, "always empty", kNoMaximusField, userlog::kText18},
    {"credit", "Word19", "the user's credit", ColumnKind::kWord, 0, false,
     "0 to 65535", maximus::kWord19, userlog::kWord19},
    {"debit", "Word20", "the user's debit", ColumnKind::kWord, 0, false,
     "0 to 65535", maximus::kWord20, userlog::kWord20},
    {"protocol", "Code21", "the default file transfer protocol",
     ColumnKind::kCode, 0, false, "TBBS's number for the Maximus code",
     maximus::kCode, userlog::kCode21},
    {"protocol 2", "Code22", "the same protocol again", ColumnKind::kCode, 0,
     false, "always column 21's value", maximus::kCode, userlog::kCode22},
    {"text 23", "Text23", "a text Maximus does not have", ColumnKind::kText,
     kListTextWidth, false, "always empty", kNoMaximusField,
     userlog::kTextList},
    {"text 24", "Text24", "a text Maximus does not have", ColumnKind::kText,
     kListTextWidth, false, "always empty", kNoMaximusField,
     userlog::kTextList},
    {"text 25", "Text25", "a text Maximus does not have", ColumnKind::kText,
     kListTextWidth, false, "always empty", kNoMaximusField,
     userlog::kTextList},
    {"text 26", "Text26", "a text Maximus does not have", ColumnKind::kText,
     kListTextWidth, false, "always empty", kNoMaximusField,
     userlog::kTextList},
    {"text 27", "Text27", "a text Maximus does not have", ColumnKind::kText,
     kListTextWidth, false, "always empty", kNoMaximusField,
     userlog::kTextList},
    {"phone", "Phone", "the user's phone number", ColumnKind::kText,
     kListTextWidth, false, "0 to 15 characters, never ','", maximus::kPhone,
     userlog::kTextList},
    {"text 29", "Text29", "never read: no comma closes it", ColumnKind::kText,
     kListTextWidth, false, "always empty", kNoMaximusField,
     userlog::kTextList},
};

inline const TransferColumn& ColumnAt(std::size_t number) {
  return kTransferColumnTable[number - 1];
}

// The columns the reports single out, by number.
constexpr std::size_t kPasswordColumn = 3;
constexpr std::size_t kFirstProtocolColumn = 21;  // then 22
// Columns 23 to 29 share one area of the TBBS record.
constexpr std::size_t kFirstListColumn = 23;
constexpr std::size_t kListTexts = 7;

constexpr bool ListColumnsShareTheArea() {
  for (std::size_t i = 0; i < kTransferColumns; ++i) {
    const bool listed =
        i + 1 >= kFirstListColumn && i + 1 < kFirstListColumn + kListTexts;
    if (listed !=
        (kTransferColumnTable[i].to.offset == userlog::kTextList.offset)) {
      return false;
    }
  }
  return true;
}
static_assert(ListColumnsShareTheArea(), "the list texts are misnumbered");
static_assert(kTransferColumnTable[kPasswordColumn - 1].to.offset ==
              userlog::kPassword.offset);
static_assert(kTransferColumnTable[kFirstProtocolColumn - 1].kind ==
                  ColumnKind::kCode &&
              kTransferColumnTable[kFirstProtocolColumn].kind ==
                  ColumnKind::kCode);

// Every text the exporter takes from a record fits the column it goes to.
constexpr bool MaximusTextsFit() {
  for (const TransferColumn& column : kTransferColumnTable) {
    if (column.kind == ColumnKind::kText && column.from.width > column.width) {
      return false;
    }
  }
  return true;
}
static_assert(MaximusTextsFit(), "a Maximus text wider than its column");

}  // namespace userkit

#endif  // USERKIT_FORMATS_TRANSFER_COLUMNS_H_
