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
  static_assert(field.width <= Text::kCapacity);
  const auto* bytes = record.data() + field.offset;
  text->Clear();
  for (std::size_t at = 0; at < field.width;) {
    // The text is never longer than the bytes read so far, so the rest of
    // the field fits behind it.
    const std::size_t plain = bytescan::CopyToCommaOrControl(
        text->data() + text->size(), bytes + at, field.width - at);
    text->Resize(text->size() + plain);
    at += plain;
    if (at == field.width) break;
    const char c = static_cast<char>(bytes[at]);
    if (c == '\0') break;
    if (c == ',') {
      if (commas_kept) text->Append('~');
    } else if (c == '\r' || c == 0x1A) {
      text->Append(' ');
    } else {
      text->Append(c);
    }
    ++at;
  }
}

}  // namespace

std::uint8_t ScaleLevel(std::uint8_t low, std::uint8_t high) {
  if (high >= 0x80) return 0;  // barred users are stored below zero
  if (low <= kLastScaledLevel) return static_cast<std::uint8_t>(low * 25);
  return 255;
}

// The Maximus codes that TBBS numbers differently; the others keep their
// number.
std::uint8_t TranslateCode(std::uint8_t code) {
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

std::int32_t KilobytesToBytes(std::uint32_t kilobytes) {
  if (kilobytes > std::uint32_t(kLargestByteCount / 1024)) {
    return kLargestByteCount;
  }
  return static_cast<std::int32_t>(kilobytes * 1024);
}

TransferLine ConvertMaximusRecord(Record record) {
  TransferLine line;
  line.ScaledLevel = ScaleLevel(record[maximus::kLevel.offset],
                                record[maximus::kLevel.offset + 1]);
  line.Byte5 = Byte(record, maximus::kByte5);
  line.Byte6 = Byte(record, maximus::kByte6);
  line.Byte7 = Byte(record, maximus::kByte7);
  line.Ansi = Byte(record, maximus::kAnsi) != 0;
  line.Ibm = (Byte(record, maximus::kIbmBits) & maximus::kIbmBit) != 0;
  line.Byte10 = Byte(record, maximus::kByte10);
  line.Word11 = Word(record, maximus::kWord11);
  line.Byte12 = Byte(record, maximus::kByte12);
  line.Byte13 = Byte(record, maximus::kByte13);
  line.ByteCount14 = KilobytesToBytes(
      DecodeFixed32(record.data() + maximus::kKilobytes14.offset));
  line.ByteCount15 = KilobytesToBytes(
      DecodeFixed32(record.data() + maximus::kKilobytes15.offset));
  line.Seconds16 = 0;
  line.Byte17 = Byte(record, maximus::kByte17);
  line.Word19 = Word(record, maximus::kWord19);
  line.Word20 = Word(record, maximus::kWord20);
  line.Code21 = TranslateCode(Byte(record, maximus::kCode));
  line.Code22 = line.Code21;
  TextField<maximus::kName>(record, &line.UserName);
  TextField<maximus::kCity>(record, &line.City);
  TextField<maximus::kPassword>(record, &line.Password);
  TextField<maximus::kPhone>(record, &line.Phone);
  return line;
}

}  // namespace userkit
