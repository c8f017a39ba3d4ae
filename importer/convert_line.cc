#include "importer/convert_line.h"

#include <cstring>

#include "shared/coding.h"

namespace userkit {

namespace {

// The first header byte the template takes, and one past the last.
constexpr std::size_t kTemplateCopyBegin = 1;
constexpr std::size_t kTemplateCopyEnd = 257;

// The join of the seven list texts may grow by one byte per text, so every
// text keeps its terminating NUL inside the 128 bytes.
constexpr std::size_t kFirstListLimit = 121;

// The text left-aligned in the field, cut to its width, the rest filled;
// in the two joined areas each '~' goes in as ','.
enum class Tilde { kKept, kAsComma };
void StoreText(UserLogRecord& record, userlog::Field field, const Text& text,
               char fill, Tilde tilde) {
  std::uint8_t* out = record + field.offset;
  const std::size_t count =
      text.size() < field.width ? text.size() : field.width;
  std::memcpy(out, text.data(), count);
  if (tilde == Tilde::kAsComma) {
    for (std::size_t i = 0; i < count; ++i) {
      if (out[i] == '~') out[i] = ',';
    }
  }
  std::memset(out + count, fill, field.width - count);
}

// Name, NUL, city, cut to leave room for a last NUL; blanks after it.
Text JoinNameCity(const TransferLine& line) {
  Text work = line.UserName;
  work.Append('\0');
  work.Append(line.City);
  work.Truncate(userlog::kNameCity.width - 1);
  work.Append('\0');
  return work;
}

Text JoinTextList(const TransferLine& line) {
  const Text* later[] = {&line.Text24, &line.Text25, &line.Text26,
                         &line.Text27, &line.Phone,  &line.Text29};
  Text work = LeftPart(kFirstListLimit, line.Text23);
  std::size_t limit = kFirstListLimit;
  for (const Text* text : later) {
    ++limit;
    work.Append('\0');
    work.Append(*text);
    work.Truncate(limit);
  }
  work.Append('\0');
  return work;
}

// Negative counts are stored as their two's-complement pattern, so the four
// bytes read back as the same signed number.
void StoreCount(UserLogRecord& record, userlog::Field field,
                std::int32_t count) {
  EncodeFixed32(record + field.offset, static_cast<std::uint32_t>(count));
}

// Minutes and seconds by floor division, so the seconds byte is always 0 to
// 59 and a negative time wraps in the minutes like any two's-complement
// number.
void StoreTime(UserLogRecord& record, std::int32_t seconds) {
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

}  // namespace

void ClearHeaderTail(UserLogRecord& header) {
  std::memset(header + userlog::kHeaderClearedTail.offset, 0,
              userlog::kHeaderClearedTail.width);
}

void BuildRecordTemplate(const UserLogRecord& header, UserLogRecord& record) {
  std::memset(record, 0, userlog::kRecordSize);
  std::memcpy(record + kTemplateCopyBegin, header + kTemplateCopyBegin,
              kTemplateCopyEnd - kTemplateCopyBegin);
  for (const userlog::Area& area : userlog::kLayout) {
    if (area.source == userlog::Source::kZero) {
      std::memset(record + area.field.offset, 0, area.field.width);
    }
  }
}

void PackUserLogRecord(const TransferLine& line, UserLogRecord& record) {
  StoreText(record, userlog::kNameCity, JoinNameCity(line), ' ',
            Tilde::kAsComma);
  StoreText(record, userlog::kPassword, line.Password, '\0', Tilde::kKept);
  record[userlog::kScaledLevel.offset] = line.ScaledLevel;
  record[userlog::kByte5.offset] = line.Byte5;
  record[userlog::kByte6.offset] = line.Byte6;
  record[userlog::kByte7.offset] = line.Byte7;
  std::uint8_t flags = record[userlog::kFlags.offset];
  flags = static_cast<std::uint8_t>(flags &
                                    ~(userlog::kAnsiBit | userlog::kIbmBit));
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
  StoreText(record, userlog::kText18, line.Text18, '\0', Tilde::kKept);
  EncodeFixed16(record + userlog::kWord19.offset, line.Word19);
  EncodeFixed16(record + userlog::kWord20.offset, line.Word20);
  record[userlog::kCode21.offset] = line.Code21;
  record[userlog::kCode22.offset] = line.Code22;
  StoreText(record, userlog::kTextList, JoinTextList(line), '\0',
            Tilde::kAsComma);
}

}  // namespace userkit
