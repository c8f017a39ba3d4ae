#include "convert/convert_user.h"

#include <algorithm>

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

// StripChar('A', ',') in place, for a text too short to be worth a copy.
void DropCommas(Text* text) {
  char* bytes = text->data();
  text->Resize(
      std::size_t(std::remove(bytes, bytes + text->size(), ',') - bytes));
}

// A text field up to its first NUL, as Maximus reads it. Fields in front
// of the password travel with their commas as '~'; the password loses its
// commas. A CR or 0x1A becomes a blank: a reader takes CR for a line end and
// 0x1A for the end of the file.
template <maximus::Field field>
void TextField(Record record, Text* text) {
  constexpr bool swept = field.offset < maximus::kCommaSweepEnd;
  static_assert(field.width >= 8);
  const std::uint8_t* bytes = record.data() + field.offset;
  const std::size_t length = maximus::TextLength(bytes, field.width);
  char* out = text->data();
  std::uint64_t commas = 0;
  // Eight bytes at a time, changed as they are copied. A word's commas:
  // swept to '~', or marked to be dropped.
  auto sweep = [&](std::uint64_t word) {
    const std::uint64_t comma = bytescan::BytesEqual(word, ',');
    if constexpr (swept) {
      word ^= (comma >> 7) * (',' ^ '~');
    } else {
      commas |= comma;
    }
    return word;
  };
  auto blank = [](std::uint64_t word) {
    word = bytescan::Replace(word, '\r', ' ');
    return bytescan::Replace(word, 0x1A, ' ');
  };
  // Two words (or one twice), changed where one quick test of both shows a
  // comma or a control character, which most words lack: commas are the
  // likelier, and control characters are then tested for apart. NUL
  // padding, which nothing changes, is kept from the tests by blanks in its
  // place.
  auto change = [&](std::uint64_t& first, std::uint64_t& last,
                    std::uint64_t padding) {
    if ((bytescan::CommaOrControlMarks(first | padding) |
         bytescan::CommaOrControlMarks(last | padding)) == 0) {
      return;
    }
    first = sweep(first);
    last = sweep(last);
    if ((bytescan::BelowMarks(first | padding, ' ') |
         bytescan::BelowMarks(last | padding, ' ')) != 0) {
      first = blank(first);
      last = blank(last);
    }
  };
  // A word at the text's start and every eight bytes after, the last one
  // ending where the text ends: it may overlap the word before (a changed
  // byte changed again stays as it is), and no word holds bytes past it.
  if (length > 16) {
    for (std::size_t at = 0; at < length; at += 8) {
      const std::size_t from = at + 8 <= length ? at : length - 8;
      std::uint64_t word = bytescan::Load64(bytes + from);
      std::uint64_t same = word;
      change(word, same, 0);
      bytescan::Store64(out + from, word);
    }
  } else if (length >= 8) {
    // Most texts: two words.
    std::uint64_t first = bytescan::Load64(bytes);
    std::uint64_t last = bytescan::Load64(bytes + length - 8);
    change(first, last, 0);
    bytescan::Store64(out, first);
    bytescan::Store64(out + length - 8, last);
  } else if (length > 0) {
    // One word, the text in its low bytes and the field's other bytes past
    // it, blanked for the tests and dropped when the length is set.
    std::uint64_t word = bytescan::Load64(bytes);
    std::uint64_t same = word;
    change(word, same, (bytescan::kOnes * ' ') << (8 * length));
    bytescan::Store64(out, word);
  }
  text->Resize(length);
  if (commas != 0) DropCommas(text);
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
