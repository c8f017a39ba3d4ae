#include "importer/convert_line.h"

#include <cstring>

#include "shared/byte_scan.h"
#include "shared/coding.h"

namespace userkit {

namespace {

// The first header byte the template takes, and one past the last.
constexpr std::size_t kTemplateCopyBegin = 1;
constexpr std::size_t kTemplateCopyEnd = 257;

// The join of the seven list texts may grow by one byte per text, so every
// text keeps its terminating NUL inside the 128 bytes.
constexpr std::size_t kFirstListLimit = 121;

// The first count bytes of the text (all of it when shorter) at out.
std::size_t PutText(std::uint8_t* out, const Text& text, std::size_t count) {
  if (text.size() < count) count = text.size();
  bytescan::CopyShort(out, text.data(), count);
  return count;
}

// The text left-aligned in the field, cut to its width, the rest 0.
template <userlog::Field field>
void StoreText(UserLogRecord& record, const Text& text) {
  std::uint8_t* out = record + field.offset;
  std::memset(out, 0, field.width);
  PutText(out, text, field.width);
}

// In the two joined areas each '~' of the first size bytes goes in as ','.
// The words stay inside the area: the last one may overlap the one before,
// and one past the size holds no '~' (blanks or NULs).
template <userlog::Field field>
void TildesAsCommas(UserLogRecord& record, std::size_t size) {
  static_assert(field.width >= 8);
  std::uint8_t* area = record + field.offset;
  for (std::size_t at = 0; at < size; at += 8) {
    std::uint8_t* word_at =
        area + (at + 8 <= field.width ? at : field.width - 8);
    const std::uint64_t word = bytescan::Load64(word_at);
    if (bytescan::BytesEqual(word, '~') != 0) {
      bytescan::Store64(word_at, bytescan::Replace(word, '~', ','));
    }
  }
}

// Name, NUL, city, cut to leave room for a last NUL; blanks after it.
void StoreNameCity(const TransferLine& line, UserLogRecord& record) {
  constexpr std::size_t kJoinLimit = userlog::kNameCity.width - 1;
  std::uint8_t* out = record + userlog::kNameCity.offset;
  std::memset(out, ' ', userlog::kNameCity.width);
  std::size_t size = PutText(out, line.UserName, kJoinLimit);
  if (size < kJoinLimit) {
    out[size++] = 0;
    size += PutText(out + size, line.City, kJoinLimit - size);
  }
  out[size] = 0;
  TildesAsCommas<userlog::kNameCity>(record, size);
}

// The seven texts one after the other, each ended by a NUL. The join may
// grow by one byte per text, so every text keeps its NUL inside the area.
void StoreTextList(const TransferLine& line, UserLogRecord& record) {
  const Text* later[] = {&line.Text24, &line.Text25, &line.Text26,
                         &line.Text27, &line.Phone,  &line.Text29};
  std::uint8_t* out = record + userlog::kTextList.offset;
  // The NULs between the texts and after them are in place beforehand.
  std::memset(out, 0, userlog::kTextList.width);
  std::size_t limit = kFirstListLimit;
  std::size_t size = PutText(out, line.Text23, limit);
  // The size never passes the limit before, which is one less than the new
  // one, so the NUL of the text before always fits.
  for (const Text* text : later) {
    ++limit;
    ++size;
    size += PutText(out + size, *text, limit - size);
  }
  TildesAsCommas<userlog::kTextList>(record, size);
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
  StoreNameCity(line, record);
  StoreText<userlog::kPassword>(record, line.Password);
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
  StoreText<userlog::kText18>(record, line.Text18);
  EncodeFixed16(record + userlog::kWord19.offset, line.Word19);
  EncodeFixed16(record + userlog::kWord20.offset, line.Word20);
  record[userlog::kCode21.offset] = line.Code21;
  record[userlog::kCode22.offset] = line.Code22;
  StoreTextList(line, record);
}

}  // namespace userkit
