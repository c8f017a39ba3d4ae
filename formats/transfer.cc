#include "formats/transfer.h"

#include <algorithm>
#include <cstring>

#include "shared/byte_scan.h"
#include "shared/fatal.h"

namespace userkit {

namespace {

constexpr std::uint8_t kSelectorVersion = 3;
constexpr std::uint8_t kExitVersion = 3;

// Appends columns at a place with room for every column at its widest.
class LineBuilder {
 public:
  explicit LineBuilder(char* out) : end_(out) {}
  char* end() const { return end_; }

  void Put(std::string_view bytes) {
    bytescan::CopyBytes(end_, bytes.data(), bytes.size());
    end_ += bytes.size();
  }
  void Column(std::string_view bytes) {
    *end_++ = ',';
    Put(bytes);
  }
  void Column(std::int32_t number) {
    *end_++ = ',';
    end_ += FormatDecimal(number, end_);
  }
  void Flag(bool set, std::string_view keyword) {
    *end_++ = ',';
    if (!set) Put("NO");
    Put(keyword);
  }

 private:
  char* end_;
};

// Writes the line at out, which has room for TransferLineBytes::kCapacity
// bytes; returns its end.
char* FormatLine(const TransferLine& line, char* out) {
  LineBuilder b(out);
  b.Put(line.UserName);
  b.Column(line.City);
  b.Column(line.Password);
  b.Column(line.ScaledLevel);
  b.Column(line.Byte5);
  b.Column(line.Byte6);
  b.Column(line.Byte7);
  b.Flag(line.Ansi, "ANSI");
  b.Flag(line.Ibm, "IBM");
  b.Column(line.Byte10);
  b.Column(line.Word11);
  b.Column(line.Byte12);
  b.Column(line.Byte13);
  b.Column(line.ByteCount14);
  b.Column(line.ByteCount15);
  b.Column(line.Seconds16);
  b.Column(line.Byte17);
  b.Column(line.Text18);
  b.Column(line.Word19);
  b.Column(line.Word20);
  b.Column(line.Code21);
  b.Column(line.Code22);
  b.Column(line.Text23);
  b.Column(line.Text24);
  b.Column(line.Text25);
  b.Column(line.Text26);
  b.Column(line.Text27);
  b.Column(line.Phone);
  b.Column(line.Text29);
  b.Put(kLineEnd);
  return b.end();
}

// A column's text cut to the field's width.
void Store(std::string_view column, std::size_t width, Text* text) {
  text->Assign(column.substr(0, width));
}

// A number brought into a byte's or a word's range: above the maximum gives
// the maximum, anything else keeps its low bits (so -1 gives 255 or 65535).
std::uint8_t ClampToByte(std::int32_t value) {
  return value > 255 ? 255 : static_cast<std::uint8_t>(value & 0xFF);
}
std::uint16_t ClampToWord(std::int32_t value) {
  return value > 65535 ? 65535 : static_cast<std::uint16_t>(value & 0xFFFF);
}

// A line copied where the reading may look past its end: the comma map
// reads whole blocks of 64 bytes, and a number is read as one word of eight
// from its column's start. The bytes past the line are zeros.
struct PaddedLine {
  static constexpr std::size_t kSize = bytescan::ByteOffsets::kMostBytes + 8;
  static_assert(Text::kCapacity <= bytescan::ByteOffsets::kMostBytes);
  explicit PaddedLine(std::string_view line)
      : size(std::min(line.size(), Text::kCapacity)) {
    if (size > 0) std::memcpy(bytes, line.data(), size);
  }
  char bytes[kSize] = {};
  std::size_t size;
};

// The columns of a line one after the other, by the format's one rule:
// the bytes in front of the next comma, cut to 40; with no comma left,
// empty, and nothing left after. Views into a padded copy of the line.
class ColumnReader {
 public:
  explicit ColumnReader(std::string_view line)
      : line_(line), commas_(line_.bytes, line_.size, ',') {}
  ColumnReader(const ColumnReader&) = delete;
  ColumnReader& operator=(const ColumnReader&) = delete;

  std::string_view Next() {
    const std::size_t comma = commas_.Next();
    if (comma == line_.size) {
      start_ = line_.size;
      return {};
    }
    const std::string_view column(line_.bytes + start_,
                                  std::min(comma - start_, kColumnWidth));
    start_ = comma + 1;
    return column;
  }
  // Where the rest of the line starts, after the comma of the last column.
  std::size_t taken() const { return start_; }
  // The offset in the line of a column's bytes.
  std::size_t OffsetOf(std::string_view column) const {
    return std::size_t(column.data() - line_.bytes);
  }

 private:
  const PaddedLine line_;
  bytescan::ByteOffsets commas_;
  std::size_t start_ = 0;
};

// TextToInt of a column of a padded line. One to eight plain digits, what a
// writer puts in every number column, are checked and read as one word.
std::int32_t ReadNumber(std::string_view column) {
  const std::size_t size = column.size();
  if (size >= 1 && size <= 8) {
    const std::uint32_t value =
        bytescan::PlainDigitsValue(bytescan::Load64(column.data()), size);
    if (value != bytescan::kNotDigits) return static_cast<std::int32_t>(value);
  }
  return TextToInt(column);
}

std::uint8_t ReadByte(std::string_view column) {
  return ClampToByte(ReadNumber(column));
}

std::uint16_t ReadWord(std::string_view column) {
  return ClampToWord(ReadNumber(column));
}

std::uint8_t ReadCode(std::string_view column) {
  const std::uint8_t code = ReadByte(column);
  return code > kLastProtocolCode ? 0 : code;
}

}  // namespace

void FormatTransferLine(const TransferLine& line, TransferLineBytes* out) {
  out->size = std::size_t(FormatLine(line, out->data) - out->data);
}

IoResult WriteVersionLine(TextWriter& file) {
  Text line(kFormatVersion);
  line.Append(kLineEnd);
  return file.WriteLine(line.view());
}

IoResult WriteTransferLine(TextWriter& file, const TransferLine& line) {
  TransferLineBytes bytes;
  FormatTransferLine(line, &bytes);
  return file.WriteLine(bytes.view());
}

void CheckFormatVersion(TextReader& stream, std::string_view name) {
  IoResult result = stream.Open(name);
  if (result != platform::io::kOk) ReportIoError(result, name);
  Text version;
  result = stream.ReadLine(&version, kVersionPrefixWidth);
  if (result != platform::io::kOk) RunTimeError(result);
  if (version.empty() || version[0] != '1') {
    FatalError(kSelectorVersion, kExitVersion, version);
  }
  result = stream.Close();
  if (result != platform::io::kOk) ReportIoError(result, name);
}

TransferColumns SplitTransferLine(std::string_view line) {
  ColumnReader reader(line);
  TransferColumns columns;
  for (std::string_view& column : columns) {
    const std::string_view taken = reader.Next();
    // The same bytes in the line itself; a missing column has none.
    if (taken.data() != nullptr) {
      column = {line.data() + reader.OffsetOf(taken), taken.size()};
    }
  }
  return columns;
}

Text NextColumn(Text& rest) {
  ColumnReader reader(rest.view());
  const Text column(reader.Next());
  rest = Text(rest.view().substr(reader.taken()));
  return column;
}

namespace {

TransferLine ParseColumns(std::string_view line) {
  ColumnReader c(line);
  TransferLine t;
  Store(c.Next(), kNameWidth, &t.UserName);
  UpperCaseInPlace(&t.UserName);
  Store(c.Next(), kNameWidth, &t.City);
  Store(c.Next(), kPasswordWidth, &t.Password);
  t.ScaledLevel = ReadByte(c.Next());
  t.Byte5 = ReadByte(c.Next());
  t.Byte6 = ReadByte(c.Next());
  t.Byte7 = ReadByte(c.Next());
  t.Ansi = c.Next() == "ANSI";
  t.Ibm = c.Next() == "IBM";
  t.Byte10 = ReadByte(c.Next());
  t.Word11 = ReadWord(c.Next());
  t.Byte12 = ReadByte(c.Next());
  t.Byte13 = ReadByte(c.Next());
  t.ByteCount14 = ReadNumber(c.Next());
  t.ByteCount15 = ReadNumber(c.Next());
  t.Seconds16 = ReadNumber(c.Next());
  t.Byte17 = ReadByte(c.Next());
  Store(c.Next(), kText18Width, &t.Text18);
  t.Word19 = ReadWord(c.Next());
  t.Word20 = ReadWord(c.Next());
  t.Code21 = ReadCode(c.Next());
  t.Code22 = ReadCode(c.Next());
  Store(c.Next(), kListTextWidth, &t.Text23);
  Store(c.Next(), kListTextWidth, &t.Text24);
  Store(c.Next(), kListTextWidth, &t.Text25);
  Store(c.Next(), kListTextWidth, &t.Text26);
  Store(c.Next(), kListTextWidth, &t.Text27);
  Store(c.Next(), kListTextWidth, &t.Phone);
  Store(c.Next(), kListTextWidth, &t.Text29);
  return t;
}

}  // namespace

TransferLine ParseTransferLine(const Text& line) {
  return ParseColumns(line.view());
}

TransferLine ReadTransferLine(TextReader& file, std::string_view name) {
  Text line;
  IoResult result = file.ReadLine(&line);
  if (result != platform::io::kOk) ReportIoError(result, name);
  return ParseTransferLine(line);
}

std::uint8_t ReadByteColumn(std::string_view column) {
  return ClampToByte(TextToInt(column));
}

std::uint16_t ReadWordColumn(std::string_view column) {
  return ClampToWord(TextToInt(column));
}

}  // namespace userkit
