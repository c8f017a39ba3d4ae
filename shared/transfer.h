// The transfer file that joins the two programs: a format version line, then
// one line of 29 comma-separated columns per user.
#ifndef USERKIT_SHARED_TRANSFER_H_
#define USERKIT_SHARED_TRANSFER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shared/files.h"
#include "shared/text.h"

namespace userkit {

constexpr std::string_view kFormatVersion = "1.0";
constexpr std::string_view kLineEnd = "\r\n";

// Widths of the text fields of a transfer line as the importer keeps them.
constexpr std::size_t kNameWidth = 36;
constexpr std::size_t kPasswordWidth = 16;
constexpr std::size_t kText18Width = 64;
constexpr std::size_t kListTextWidth = 80;
// NextColumn never returns more.
constexpr std::size_t kColumnWidth = 40;

// The importer reads a protocol code (columns 21 and 22) above this as 0.
constexpr std::uint8_t kLastProtocolCode = 11;

// The exporter writes a kilobyte count too large for a byte count in the
// transfer file (2097151 KiB and more) as this many bytes.
constexpr std::int32_t kLargestByteCount = 2147482624;

// What a column holds, as the importer reads it.
enum class ColumnKind { kText, kFlag, kByte, kWord, kLong, kCode };

// A column of a transfer line, named once for every report that names it.
struct TransferColumn {
  const char* name;  // "column N (name)" in the check, "name" in a comparison
  ColumnKind kind;
  std::size_t width;  // texts: what the importer keeps of the column
  // A count that the conversion holds at the most its field can take.
  bool count = false;
};

constexpr std::size_t kTransferColumns = 29;

// The 29 columns in order: column k at k - 1.
inline constexpr TransferColumn kTransferColumnTable[kTransferColumns] = {
    {"name", ColumnKind::kText, kNameWidth},
    {"city", ColumnKind::kText, kNameWidth},
    {"password", ColumnKind::kText, kPasswordWidth},
    {"level", ColumnKind::kByte, 0},
    {"keys 1", ColumnKind::kByte, 0},
    {"keys 2", ColumnKind::kByte, 0},
    {"nulls", ColumnKind::kByte, 0},
    {"ANSI", ColumnKind::kFlag, 0},
    {"IBM", ColumnKind::kFlag, 0},
    {"screen width", ColumnKind::kByte, 0},
    {"calls", ColumnKind::kWord, 0, true},
    {"keys 3", ColumnKind::kByte, 0},
    {"keys 4", ColumnKind::kByte, 0},
    {"bytes downloaded", ColumnKind::kLong, 0, true},
    {"bytes uploaded", ColumnKind::kLong, 0, true},
    {"time online", ColumnKind::kLong, 0},
    {"screen length", ColumnKind::kByte, 0},
    {"text 18", ColumnKind::kText, kText18Width},
    {"credit", ColumnKind::kWord, 0},
    {"debit", ColumnKind::kWord, 0},
    {"protocol", ColumnKind::kCode, 0},
    {"protocol 2", ColumnKind::kCode, 0},
    {"text 23", ColumnKind::kText, kListTextWidth},
    {"text 24", ColumnKind::kText, kListTextWidth},
    {"text 25", ColumnKind::kText, kListTextWidth},
    {"text 26", ColumnKind::kText, kListTextWidth},
    {"text 27", ColumnKind::kText, kListTextWidth},
    {"phone", ColumnKind::kText, kListTextWidth},
    {"text 29", ColumnKind::kText, kListTextWidth},
};

inline const TransferColumn& ColumnAt(std::size_t number) {
  return kTransferColumnTable[number - 1];
}

// One transfer line: the 29 columns in column order.
struct TransferLine {
  Text UserName;                 // 1
  Text City;                     // 2
  Text Password;                 // 3
  std::uint8_t ScaledLevel = 0;  // 4
  std::uint8_t Byte5 = 0;        // 5
  std::uint8_t Byte6 = 0;        // 6
  std::uint8_t Byte7 = 0;        // 7
  bool Ansi = false;             // 8
  bool Ibm = false;              // 9
  std::uint8_t Byte10 = 0;       // 10
  std::uint16_t Word11 = 0;      // 11
  std::uint8_t Byte12 = 0;       // 12
  std::uint8_t Byte13 = 0;       // 13
  std::int32_t ByteCount14 = 0;  // 14
  std::int32_t ByteCount15 = 0;  // 15
  std::int32_t Seconds16 = 0;    // 16
  std::uint8_t Byte17 = 0;       // 17
  Text Text18;                   // 18
  std::uint16_t Word19 = 0;      // 19
  std::uint16_t Word20 = 0;      // 20
  std::uint8_t Code21 = 0;       // 21
  std::uint8_t Code22 = 0;       // 22
  Text Text23;                   // 23
  Text Text24;                   // 24
  Text Text25;                   // 25
  Text Text26;                   // 26
  Text Text27;                   // 27
  Text Phone;                    // 28
  Text Text29;                   // 29
};

// The bytes of one written line, its CR LF included. Room for every column
// at its widest: eleven texts of 255 bytes, eighteen numbers of up to 11
// characters, the flag words, 28 commas and the line end.
struct TransferLineBytes {
  static constexpr std::size_t kCapacity = 11 * 255 + 18 * 11 + 6 + 5 + 28 + 2;
  char data[kCapacity];
  std::size_t size = 0;
  std::string_view view() const { return {data, size}; }
};

// ---- writing (the exporter)

// Pure: the 29 columns joined by commas, then CR LF.
void FormatTransferLine(const TransferLine& line, TransferLineBytes* out);

// "1.0" and CR LF.
IoResult WriteVersionLine(TextWriter& file);

// One line, through WriteLine, so a failed write leaves only whole lines.
IoResult WriteTransferLine(TextWriter& file, const TransferLine& line);

// ---- reading (the importer)

// Opens the named file on the given stream, accepts it when line 1 begins
// with '1', closes it. Otherwise ends the run: a failed open or close through
// ReportIoError, a failed read through the generic stop, another version with
// exit code 3 and the first 10 characters of line 1.
void CheckFormatVersion(TextReader& stream, std::string_view name);

// A line's 29 columns as the reader takes them, each the bytes in front of
// its comma cut to 40; a column with no comma after it, and every one after
// that, is empty. Views into the line.
using TransferColumns = std::array<std::string_view, kTransferColumns>;
TransferColumns SplitTransferLine(std::string_view line);

// The next column of the rest of a line, by the same rule, removed from it
// together with its comma. With no comma left: empty, and the rest emptied.
Text NextColumn(Text& rest);

// Pure: a line as read, split into the 29 typed columns.
TransferLine ParseTransferLine(const Text& line);

// Reads the next line and parses it; a failed read ends the run through
// ReportIoError with the transfer file's name.
TransferLine ReadTransferLine(TextReader& file, std::string_view name);

// TextToInt, then brought into range: above the maximum gives the maximum,
// anything else keeps its low bits (so -1 gives 255 or 65535).
std::uint8_t ReadByteColumn(std::string_view column);
std::uint16_t ReadWordColumn(std::string_view column);

}  // namespace userkit

#endif  // USERKIT_SHARED_TRANSFER_H_
