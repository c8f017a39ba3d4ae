#include "convert/convert_line.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "shared/byte_scan.h"
#include "shared/coding.h"

namespace userkit {

namespace {

// The join of the seven list texts may grow by one byte per text, so every
// text keeps its terminating NUL inside the 128 bytes.
constexpr std::size_t kFirstListLimit = 121;

// The first count bytes of the text (all of it when shorter) at out. Most
// texts are a few bytes or none, which CopyBytes moves without a call.
std::size_t PutText(std::uint8_t* out, const Text& text, std::size_t count) {
  if (text.size() < count) count = text.size();
  bytescan::CopyBytes(out, text.data(), count);
  return count;
}

// The text left-aligned in the field, cut to its width, the rest 0. The
// field's width is known, so it is cleared whole before the text goes in.
void StoreText(std::uint8_t* record, userlog::Field field, const Text& text) {
  std::uint8_t* out = record + field.offset;
  std::memset(out, 0, field.width);
  PutText(out, text, field.width);
}

// Each '~' of the first size bytes goes in as ','.
void TildesAsCommas(std::uint8_t* area, std::size_t size) {
  bytescan::ReplaceBytes(area, size, '~', ',');
}

// Name, NUL, city, cut to leave room for a last NUL; blanks after it; each
// '~' as ','. The area is blanked whole first, its width being known.
void StoreNameCity(const TransferLine& line, std::uint8_t* record) {
  constexpr userlog::Field field = userlog::kNameCity;
  constexpr std::size_t kJoinLimit = field.width - 1;
  std::uint8_t* area = record + field.offset;
  std::memset(area, ' ', field.width);
  std::size_t size = PutText(area, line.UserName, kJoinLimit);
  if (size < kJoinLimit) {
    area[size++] = 0;
    size += PutText(area + size, line.City, kJoinLimit - size);
  }
  area[size] = 0;
  TildesAsCommas(area, size);
}

// The seven texts one after the other, each ended by a NUL, then NULs; each
// '~' as ','. Each text may take one byte more than the one before, and
// never passes the limit, so the NUL of every text fits.
void StoreTextList(const TransferLine& line, std::uint8_t* record) {
  constexpr userlog::Field field = userlog::kTextList;
  std::uint8_t* area = record + field.offset;
  std::memset(area, 0, field.width);
  std::size_t limit = kFirstListLimit;
  std::size_t size = PutText(area, line.*kListTextMembers[0], limit);
  for (std::size_t i = 1; i < kListTexts; ++i) {
    ++limit;
    area[size++] = 0;
    size += PutText(area + size, line.*kListTextMembers[i], limit - size);
  }
  TildesAsCommas(area, size);
}

// Negative counts are stored as their two's-complement pattern, so the four
// bytes read back as the same signed number.
void StoreCount(std::uint8_t* record, userlog::Field field,
                std::int32_t count) {
  EncodeFixed32(record + field.offset, static_cast<std::uint32_t>(count));
}

// Minutes and seconds by floor division, so the seconds byte is always 0 to
// 59 and a negative time wraps in the minutes like any two's-complement
// number.
void StoreTime(std::uint8_t* record, std::int32_t seconds) {
  std::int64_t minutes = seconds / 60;
  std::int64_t rest = seconds % 60;
  if (rest < 0) {
    rest += 60;
    minutes -= 1;
  }
  EncodeFixed16(record + userlog::kTime16.offset,
                static_cast<std::uint16_t>(minutes & 0xFFFF));
  record[userlog::kTime16.offset + 2] = static_cast<std::uint8_t>(rest);
}

// The field's bytes.
std::string_view FieldBytes(const std::uint8_t* record, userlog::Field field) {
  return {reinterpret_cast<const char*>(record + field.offset), field.width};
}

// The field without the NULs that fill its end.
Text WithoutPadding(std::string_view field) {
  while (!field.empty() && field.back() == '\0') field.remove_suffix(1);
  return Text(field);
}

// The texts before the first NUL of the rest, then before the next, and so
// on; each taken off the front of the rest with its NUL. A text with no NUL
// after it takes the rest, and the texts after it are empty.
Text NextStoredText(std::string_view& rest) {
  const std::size_t end = rest.find('\0');
  const Text text(rest.substr(0, end));
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return text;
}

std::int32_t LoadCount(const std::uint8_t* record, userlog::Field field) {
  return static_cast<std::int32_t>(DecodeFixed32(record + field.offset));
}

std::int32_t LoadTime(const std::uint8_t* record) {
  const std::uint8_t* time = record + userlog::kTime16.offset;
  return static_cast<std::int32_t>(std::uint32_t(DecodeFixed16(time)) * 60 +
                                   time[2]);
}

}  // namespace

void ClearHeaderTail(UserLogRecord& header) {
  std::memset(header + userlog::kHeaderClearedTail.offset, 0,
              userlog::kHeaderClearedTail.width);
}

void BuildRecordTemplate(const UserLogRecord& header, UserLogRecord& record) {
  std::memset(record, 0, userlog::kRecordSize);
  for (const userlog::Area& area : userlog::kLayout) {
    if (area.source == userlog::Source::kHeader ||
        area.source == userlog::Source::kColumnBitsOverHeader) {
      std::memcpy(record + area.field.offset, header + area.field.offset,
                  area.field.width);
    }
  }
}

void PackUserLogRecord(const TransferLine& line, std::uint8_t* record) {
  StoreNameCity(line, record);
  StoreText(record, userlog::kPassword, line.Password);
  record[userlog::kScaledLevel.offset] = line.ScaledLevel;
  record[userlog::kByte5.offset] = line.Byte5;
  record[userlog::kByte6.offset] = line.Byte6;
  record[userlog::kByte7.offset] = line.Byte7;
  std::uint8_t flags =
      record[userlog::kFlags.offset] & ~(userlog::kAnsiBit | userlog::kIbmBit);
  if (line.Ansi) flags |= userlog::kAnsiBit;
  if (line.Ibm) flags |= userlog::kIbmBit;
  record[userlog::kFlags.offset] = flags;
  record[userlog::kByte10.offset] = line.Byte10;
  EncodeFixed16(record + userlog::kWord11.offset, line.Word11);
  record[userlog::kByte12.offset] = line.Byte12;
  record[userlog::kByte13.offset] = line.Byte13;
  StoreCount(record, userlog::kByteCount14, line.ByteCount14);
  StoreCount(record, userlog::kByteCount15, line.ByteCount15);
  StoreTime(record, line.Seconds16);
  record[userlog::kByte17.offset] = line.Byte17;
  StoreText(record, userlog::kText18, line.Text18);
  EncodeFixed16(record + userlog::kWord19.offset, line.Word19);
  EncodeFixed16(record + userlog::kWord20.offset, line.Word20);
  record[userlog::kCode21.offset] = line.Code21;
  record[userlog::kCode22.offset] = line.Code22;
  StoreTextList(line, record);
}

TransferLine UnpackUserLogRecord(const std::uint8_t* record) {
  TransferLine line;
  std::string_view name_city = FieldBytes(record, userlog::kNameCity);
  line.UserName = NextStoredText(name_city);
  line.City = NextStoredText(name_city);
  line.Password = WithoutPadding(FieldBytes(record, userlog::kPassword));
  line.ScaledLevel = record[userlog::kScaledLevel.offset];
  line.Byte5 = record[userlog::kByte5.offset];
  line.Byte6 = record[userlog::kByte6.offset];
  line.Byte7 = record[userlog::kByte7.offset];
  line.Ansi = (record[userlog::kFlags.offset] & userlog::kAnsiBit) != 0;
  line.Ibm = (record[userlog::kFlags.offset] & userlog::kIbmBit) != 0;
  line.Byte10 = record[userlog::kByte10.offset];
  line.Word11 = DecodeFixed16(record + userlog::kWord11.offset);
  line.Byte12 = record[userlog::kByte12.offset];
  line.Byte13 = record[userlog::kByte13.offset];
  line.ByteCount14 = LoadCount(record, userlog::kByteCount14);
  line.ByteCount15 = LoadCount(record, userlog::kByteCount15);
  line.Seconds16 = LoadTime(record);
  line.Byte17 = record[userlog::kByte17.offset];
  line.Text18 = WithoutPadding(FieldBytes(record, userlog::kText18));
  line.Word19 = DecodeFixed16(record + userlog::kWord19.offset);
  line.Word20 = DecodeFixed16(record + userlog::kWord20.offset);
  line.Code21 = record[userlog::kCode21.offset];
  line.Code22 = record[userlog::kCode22.offset];
  std::string_view list = FieldBytes(record, userlog::kTextList);
  for (const ListTextMember member : kListTextMembers) {
    line.*member = NextStoredText(list);
  }
  return line;
}

bool CityIsCut(const TransferLine& line) {
  UserLogRecord record = {};
  PackUserLogRecord(line, record);
  return UnpackUserLogRecord(record).City.size() < line.City.size();
}

}  // namespace userkit
