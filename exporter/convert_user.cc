#include "exporter/convert_user.h"

#include "shared/coding.h"

namespace userkit {

namespace {

using Record = MaximusRecordView;

constexpr std::int32_t kLargestByteCount = 2147482624;  // 2097151 * 1024
constexpr std::uint8_t kLastScaledLevel = 10;

std::uint8_t Byte(Record record, maximus::Field field) {
  return record[field.offset];
}

std::uint16_t Word(Record record, maximus::Field field) {
  return DecodeFixed16(record.data() + field.offset);
}

// A text field at full width with its NUL padding removed. Fields in front
// of the password travel with their commas as '~'. A CR or 0x1A becomes a
// blank: a reader takes CR for a line end and 0x1A for the end of the file.
void TextField(Record record, maximus::Field field, Text* text) {
  // The NUL padding is dropped before the copy, as StripChar's mode R would
  // drop it after one; the text is built where it is kept, with no copies.
  std::size_t length = field.width;
  while (length > 0 && record[field.offset + length - 1] == 0) --length;
  text->Assign(std::string_view(
      reinterpret_cast<const char*>(record.data() + field.offset), length));
  const bool swept = field.offset < maximus::kCommaSweepEnd;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = (*text)[i];
    if (c == ',' && swept) {
      (*text)[i] = '~';
    } else if (c == '\r' || c == 0x1A) {
      (*text)[i] = ' ';
    }
  }
}

}  // namespace

bool IsDeletedUser(Record record) {
  return (Byte(record, maximus::kDeleteBits) & maximus::kDeletedBit) != 0;
}

std::uint8_t ScaleLevel(std::uint8_t low, std::uint8_t high) {
  if (high >= 0x80) return 0;  // barred users are stored below zero
  if (low <= kLastScaledLevel) return static_cast<std::uint8_t>(low * 25);
  return 255;
}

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
  TextField(record, maximus::kName, &line.UserName);
  TextField(record, maximus::kCity, &line.City);
  TextField(record, maximus::kPassword, &line.Password);
  // Only the password loses its commas; the other texts keep them as '~'.
  if (line.Password.view().find(',') != std::string_view::npos) {
    line.Password = StripChar('A', ',', line.Password);
  }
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
  TextField(record, maximus::kPhone, &line.Phone);
  return line;
}

}  // namespace userkit
