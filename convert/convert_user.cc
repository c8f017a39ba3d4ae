#include "convert/convert_user.h"

#include "shared/byte_scan.h"
#include "shared/coding.h"

namespace userkit {

namespace {

using Record = MaximusRecordView;

constexpr std::uint8_t kLastScaledLevel = 10;

std::uint8_t Byte(Record record, maximus::Field field) {
  return record[field.offset];
}

std::uint16_t Word(Record record, maximus::Field field) {
  return DecodeFixed16(record.data() + field.offset);
}

// A text field up to its first NUL, as Maximus reads it (TextLength's
// rule; the NUL is found by the same search as the bytes that change).
// Fields in front of the password travel with their commas as '~'; the
// password loses its commas. A CR or 0x1A becomes a blank: a reader takes CR
// for a line end and 0x1A for the end of the file. Other control characters
// travel as they are.
template <maximus::Field field>
void TextField(Record record, Text* text) {
  constexpr bool commas_kept = field.offset < maximus::kCommaSweepEnd;
  const auto* bytes =
      reinterpret_cast<const char*>(record.data() + field.offset);
  text->Clear();
  for (std::size_t at = 0; at < field.width;) {
    const std::size_t plain =
        at + bytescan::FindCommaOrControl(bytes + at, field.width - at);
    text->Append(std::string_view(bytes + at, plain - at));
    if (plain == field.width) break;
    const char c = bytes[plain];
    if (c == '\0') break;
    if (c == ',') {
      if (commas_kept) text->Append('~');
    } else if (c == '\r' || c == 0x1A) {
      text->Append(' ');
    } else {
      text->Append(c);
    }
    at = plain + 1;
  }
}

// The Maximus codes that TBBS numbers differently; the others keep their
// number. Looked up in a table: a switch costs a jump for every record.
constexpr std::uint8_t CodeNumber(std::uint8_t code) {
  switch (code) {
    case 255:
      return 0;
    case 254:
      return 4;
    case 253:
      return 12;
    case 252:
      return 5;
    case 251:
      return 8;
    case 250:
      return 11;
    case 248:
      return 0;
    default:
      return code;
  }
}

struct CodeTable {
  std::uint8_t codes[256];
};
constexpr CodeTable MakeCodeTable() {
  CodeTable table{};
  for (int code = 0; code < 256; ++code) {
    table.codes[code] = CodeNumber(static_cast<std::uint8_t>(code));
  }
  return table;
}
constexpr CodeTable kCodes = MakeCodeTable();

}  // namespace

std::uint8_t ScaleLevel(std::uint8_t low, std::uint8_t high) {
  if (high >= 0x80) return 0;  // barred users are stored below zero
  if (low <= kLastScaledLevel) return static_cast<std::uint8_t>(low * 25);
  return 255;
}

std::uint8_t TranslateCode(std::uint8_t code) { return kCodes.codes[code]; }

std::int32_t KilobytesToBytes(std::uint32_t kilobytes) {
  if (kilobytes > std::uint32_t(kLargestByteCount / 1024)) {
    return kLargestByteCount;
  }
  return static_cast<std::int32_t>(kilobytes * 1024);
}

TransferLine ConvertMaximusRecord(Record record) {
  // Every number is read before the line is made: for all the compiler
  // knows the record's bytes may lie in the line, and a read between would
  // keep it from leaving out the zeros that the line starts with.
  const std::uint8_t scaled_level = ScaleLevel(
      record[maximus::kLevel.offset], record[maximus::kLevel.offset + 1]);
  const std::uint8_t byte5 = Byte(record, maximus::kByte5);
  const std::uint8_t byte6 = Byte(record, maximus::kByte6);
  const std::uint8_t byte7 = Byte(record, maximus::kByte7);
  const bool ansi = Byte(record, maximus::kAnsi) != 0;
  const bool ibm = (Byte(record, maximus::kIbmBits) & maximus::kIbmBit) != 0;
  const std::uint8_t byte10 = Byte(record, maximus::kByte10);
  const std::uint16_t word11 = Word(record, maximus::kWord11);
  const std::uint8_t byte12 = Byte(record, maximus::kByte12);
  const std::uint8_t byte13 = Byte(record, maximus::kByte13);
  const std::int32_t byte_count14 = KilobytesToBytes(
      DecodeFixed32(record.data() + maximus::kKilobytes14.offset));
  const std::int32_t byte_count15 = KilobytesToBytes(
      DecodeFixed32(record.data() + maximus::kKilobytes15.offset));
  const std::uint8_t byte17 = Byte(record, maximus::kByte17);
  const std::uint16_t word19 = Word(record, maximus::kWord19);
  const std::uint16_t word20 = Word(record, maximus::kWord20);
  const std::uint8_t code = TranslateCode(Byte(record, maximus::kCode));

  TransferLine line;
  line.ScaledLevel = scaled_level;
  line.Byte5 = byte5;
  line.Byte6 = byte6;
  line.Byte7 = byte7;
  line.Ansi = ansi;
  line.Ibm = ibm;
  line.Byte10 = byte10;
  line.Word11 = word11;
  line.Byte12 = byte12;
  line.Byte13 = byte13;
  line.ByteCount14 = byte_count14;
  line.ByteCount15 = byte_count15;
  line.Seconds16 = 0;
  line.Byte17 = byte17;
  line.Word19 = word19;
  line.Word20 = word20;
  line.Code21 = code;
  line.Code22 = code;
  TextField<maximus::kName>(record, &line.UserName);
  TextField<maximus::kCity>(record, &line.City);
  TextField<maximus::kPassword>(record, &line.Password);
  TextField<maximus::kPhone>(record, &line.Phone);
  return line;
}

}  // namespace userkit
