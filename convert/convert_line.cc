#include "convert/convert_line.h"

#include <cstring>

#include "shared/byte_scan.h"
#include "shared/coding.h"

namespace userkit {

namespace {

// The join of the seven list texts may grow by one byte per text, so every
// text keeps its terminating NUL inside the 128 bytes.
constexpr std::size_t kFirstListLimit = 121;

// Texts up to this long, all that a transfer line gives, are copied as one
// block of this size: a few moves, no call and no branch on the length.
constexpr std::size_t kTextBlock = 40;

// The first count bytes of the text (all of it when shorter) at out, which
// has room for kTextBlock bytes; what lies past the count is overwritten
// afterwards.
std::size_t PutText(std::uint8_t* out, const Text& text, std::size_t count) {
  if (text.empty()) return 0;  // most list texts
  if (text.size() < count) count = text.size();
  if (text.size() <= kTextBlock) {
    std::memcpy(out, text.data(), kTextBlock);
  } else {
    std::memcpy(out, text.data(), count);
  }
  return count;
}

// Each area is built in a scratch block with room for the block copies and
// the fill after them, then stored whole: every size is fixed but the
// texts'.
template <userlog::Field field>
using Scratch = std::uint8_t[2 * field.width + kTextBlock];

// The text left-aligned in the field, cut to its width, the rest 0. The
// field is written once, in whole moves: bytes written in pieces and read
// back at once make the processor wait for the pieces.
template <userlog::Field field>
void StoreText(std::uint8_t* record, const Text& text) {
  if (text.empty()) {  // most such columns
    std::memset(record + field.offset, 0, field.width);
    return;
  }
  Scratch<field> work;
  const std::size_t size = PutText(work, text, field.width);
  std::memset(work + size, 0, field.width);
  std::memcpy(record + field.offset, work, field.width);
}

// An eight-byte field: the text's first eight bytes as one word, those past
// its length cleared.
template <>
void StoreText<userlog::kPassword>(std::uint8_t* record, const Text& text) {
  static_assert(userlog::kPassword.width == 8);
  const std::size_t size = text.size();
  const std::uint64_t kept =
      size >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * size)) - 1;
  bytescan::Store64(record + userlog::kPassword.offset,
                    bytescan::Load64(text.data()) & kept);
}

// Each '~' of the first size bytes goes in as ','. The words stay inside
// the area: the last one may overlap the one before, and one past the size
// holds no '~' (blanks or NULs).
template <std::size_t width>
void TildesAsCommas(std::uint8_t* area, std::size_t size) {
  static_assert(width >= 8);
  for (std::size_t at = 0; at < size; at += 8) {
    std::uint8_t* word_at = area + (at + 8 <= width ? at : width - 8);
    bytescan::Store64(word_at,
                      bytescan::Replace(bytescan::Load64(word_at), '~', ','));
  }
}

// An area built in a scratch block; Build, then Store once the record's
// other fields are in, so that the bytes of the block are stored by the
// time they are read back. The block has room for the area and for the
// fill after its texts: the name and city's blanks, the text list's last
// block copy.
template <userlog::Field field, std::size_t fill>
struct Area {
  static constexpr std::size_t kSearched = (field.width + 63) / 64 * 64;
  static_assert(field.width + fill >= kSearched);

  // Zeros from the start, laid down as a few moves at a fixed place: the
  // NULs the text list ends with. (A memset of a larger block would become
  // a string instruction, whose start costs more than all the moves.)
  std::uint8_t work[field.width + fill] = {};
  std::size_t size = 0;  // of the texts and the NULs between them

  // Tildes are rare: the area is searched 64 bytes at a time, as a line
  // for its commas, and rewritten word by word only when it holds one.
  void Store(std::uint8_t* record) {
    std::uint64_t tildes = 0;
    for (std::size_t at = 0; at < field.width; at += 64) {
      const std::size_t in_area = field.width - at;
      const std::uint64_t area_bits =
          in_area >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << in_area) - 1;
      tildes |= bytescan::EqualBits64(work + at, '~') & area_bits;
    }
    if (tildes != 0) TildesAsCommas<field.width>(work, size);
    std::memcpy(record + field.offset, work, field.width);
  }
};

using NameCityArea = Area<userlog::kNameCity, userlog::kNameCity.width>;
using TextListArea = Area<userlog::kTextList, kTextBlock>;

// Name, NUL, city, cut to leave room for a last NUL; blanks after it; each
// '~' as ','.
void BuildNameCity(const TransferLine& line, NameCityArea* area) {
  constexpr std::size_t kJoinLimit = userlog::kNameCity.width - 1;
  std::uint8_t* work = area->work;
  std::size_t size = PutText(work, line.UserName, kJoinLimit);
  if (size < kJoinLimit) {
    work[size++] = 0;
    size += PutText(work + size, line.City, kJoinLimit - size);
  }
  work[size] = 0;
  std::memset(work + size + 1, ' ', kJoinLimit);
  area->size = size;
}

// The seven texts one after the other, each ended by a NUL, then NULs; each
// '~' as ','. The join may grow by one byte per text, so every text keeps
// its NUL inside the area.
void BuildTextList(const TransferLine& line, TextListArea* area) {
  // The area's zeros are in place; what the block copies leave past the
  // texts lies within one block of their end, and is cleared at the end.
  std::uint8_t* work = area->work;
  std::size_t limit = kFirstListLimit;
  std::size_t size = PutText(work, line.Text23, limit);
  // The size never passes the limit before, which is one less than the new
  // one, so the NUL of the text before always fits.
  const auto put_next = [&](const Text& text) {
    ++limit;
    work[size++] = 0;
    size += PutText(work + size, text, limit - size);
  };
  put_next(line.Text24);
  put_next(line.Text25);
  put_next(line.Text26);
  put_next(line.Text27);
  put_next(line.Phone);
  put_next(line.Text29);
  std::memset(work + size, 0, kTextBlock);
  area->size = size;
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
  NameCityArea name_city;
  BuildNameCity(line, &name_city);
  TextListArea text_list;
  BuildTextList(line, &text_list);
  StoreText<userlog::kPassword>(record, line.Password);
  record[userlog::kScaledLevel.offset] = line.ScaledLevel;
  record[userlog::kByte5.offset] = line.Byte5;
  record[userlog::kByte6.offset] = line.Byte6;
  record[userlog::kByte7.offset] = line.Byte7;
  // The two bits by arithmetic: which users have them set follows no
  // pattern a branch could learn.
  const std::uint8_t kept =
      record[userlog::kFlags.offset] & ~(userlog::kAnsiBit | userlog::kIbmBit);
  record[userlog::kFlags.offset] = static_cast<std::uint8_t>(
      kept | userlog::kAnsiBit * line.Ansi | userlog::kIbmBit * line.Ibm);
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
  name_city.Store(record);
  text_list.Store(record);
}

}  // namespace userkit
