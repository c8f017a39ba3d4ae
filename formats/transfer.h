// The transfer file that joins the two programs: a format version line, then
// one line of 29 comma-separated columns per user.
#ifndef USERKIT_FORMATS_TRANSFER_H_
#define USERKIT_FORMATS_TRANSFER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/transfer_columns.h"
#include "shared/files.h"
#include "shared/text.h"

namespace userkit {

constexpr std::string_view kFormatVersion = "1.0";
constexpr std::string_view kLineEnd = "\r\n";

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

// Pure: a line as read, split into the 29 typed columns.
TransferLine ParseTransferLine(const Text& line);
// The same from a line already split.
TransferLine ParseTransferColumns(const TransferColumns& columns);

// Reads the next line as it stands; a failed read ends the run through
// ReportIoError with the transfer file's name.
Text ReadTransferText(TextReader& file, std::string_view name);
// The same line parsed.
TransferLine ReadTransferLine(TextReader& file, std::string_view name);

// TextToInt of a column, then brought into range: above the maximum gives the maximum,
// anything else keeps its low bits (so -1 gives 255 or 65535).
std::uint8_t ReadByteColumn(std::string_view column);
std::uint16_t ReadWordColumn(std::string_view column);

}  // namespace userkit

#endif  // USERKIT_FORMATS_TRANSFER_H_
