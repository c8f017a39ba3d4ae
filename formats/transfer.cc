#include "formats/transfer.h"

#include <algorithm>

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
    // Most of a line's texts are empty.
    if (!bytes.empty()) Put(bytes);
  }
  // Bytes and words by their own type: no sign to test, and a byte's digits
  // in one step.
  void Column(std::uint8_t number) {
    *end_++ = ',';
    end_ += bytescan::WriteDecimalDigits(number, end_);
  }
  void Column(std::uint16_t number) {
    *end_++ = ',';
    end_ += bytescan::WriteDecimalDigits(number, end_);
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

// The columns of a line one after the other, by the format's one rule:
// the bytes in front of the next comma, cut to 40; with no comma left,
// empty, and nothing left after. Only the first 255 bytes of a line count,
// as a line read into a Text keeps no more. Views into the line.
class ColumnReader {
 public:
  static_assert(Text::kCapacity <= bytescan::ByteOffsets::kMostBytes);
  explicit ColumnReader(std::string_view line)
      : line_(line.substr(0, Text::kCapacity)),
        commas_(line_.data(), line_.size(), ',') {}

  std::string_view Next() {
    const std::size_t comma = commas_.Next();
    if (comma == line_.size()) {
      start_ = line_.size();
      return {};
    }
    const std::string_view column =
        line_.substr(start_, std::min(comma - start_, kColumnWidth));
    start_ = comma + 1;
    return column;
  }

 private:
  std::string_view line_;
  bytescan::ByteOffsets commas_;
  std::size_t start_ = 0;
};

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
  for (std::string_view& column : columns) column = reader.Next();
  return columns;
}

std::uint8_t ReadByteColumn(std::string_view column) {
  const std::int32_t value = TextToInt(column);
  return value > 255 ? 255 : static_cast<std::uint8_t>(value & 0xFF);
}

std::uint16_t ReadWordColumn(std::string_view column) {
  const std::int32_t value = TextToInt(column);
  return value > 65535 ? 65535 : static_cast<std::uint16_t>(value & 0xFFFF);
}

namespace {

std::uint8_t ReadCode(std::string_view column) {
  const std::uint8_t code = ReadByteColumn(column);
  return code > kLastProtocolCode ? 0 : code;
}

// The columns of a line already split, one after the other, as a
// ColumnReader gives those of a line.
class SplitColumns {
 public:
  explicit SplitColumns(const TransferColumns& columns) : columns_(columns) {}
  std::string_view Next() { return columns_[next_++]; }

 private:
  const TransferColumns& columns_;
  std::size_t next_ = 0;
};

// Each column in turn from the reader: a ColumnReader over the line, or the
// columns of a line already split.
template <typename Columns>
TransferLine ParseColumns(Columns& c) {
  TransferLine t;
  Store(c.Next(), kNameWidth, &t.UserName);
  UpperCaseInPlace(&t.UserName);
  Store(c.Next(), kNameWidth, &t.City);
  Store(c.Next(), kPasswordWidth, &t.Password);
  t.ScaledLevel = ReadByteColumn(c.Next());
  t.Byte5 = ReadByteColumn(c.Next());
  t.Byte6 = ReadByteColumn(c.Next());
  t.Byte7 = ReadByteColumn(c.Next());
  t.Ansi = c.Next() == "ANSI";
  t.Ibm = c.Next() == "IBM";
  t.Byte10 = ReadByteColumn(c.Next());
  t.Word11 = ReadWordColumn(c.Next());
  t.Byte12 = ReadByteColumn(c.Next());
  t.Byte13 = ReadByteColumn(c.Next());
  t.ByteCount14 = TextToInt(c.Next());
  t.ByteCount15 = TextToInt(c.Next());
  t.Seconds16 = TextToInt(c.Next());
  t.Byte17 = ReadByteColumn(c.Next());
  Store(c.Next(), kText18Width, &t.Text18);
  t.Word19 = ReadWordColumn(c.Next());
  t.Word20 = ReadWordColumn(c.Next());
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

TransferLine ParseTransferColumns(const TransferColumns& columns) {
  SplitColumns reader(columns);
  return ParseColumns(reader);
}

TransferLine ParseTransferLine(const Text& line) {
  ColumnReader reader(line.view());
  return ParseColumns(reader);
}

TransferLine ReadTransferLine(TextReader& file, std::string_view name) {
  Text line;
  IoResult result = file.ReadLine(&line);
  if (result != platform::io::kOk) ReportIoError(result, name);
  return ParseTransferLine(line);
}

}  // namespace userkit
