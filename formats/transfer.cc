#include "formats/transfer.h"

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

// A column's text cut to the field's width. Every width is below a Text's
// capacity, so the bytes go in as they are, without the cut Assign makes.
static_assert(kNameWidth <= Text::kCapacity &&
              kPasswordWidth <= Text::kCapacity &&
              kText18Width <= Text::kCapacity &&
              kListTextWidth <= Text::kCapacity);
void Store(std::string_view column, std::size_t width, Text* text) {
  const std::size_t size = column.size() < width ? column.size() : width;
  bytescan::CopyBytes(text->data(), column.data(), size);
  text->Resize(size);
}

// The columns of a line by the format's one rule: the bytes in front of
// the column's comma, cut to 40; a column with no comma after it is empty,
// and so is every one after it. Only the first 255 bytes of a line count, as
// a line read into a Text keeps no more. Views into the line. The commas
// are all found first, in one pass, so that a column is two loads of its
// ends.
class ColumnReader {
 public:
  explicit ColumnReader(std::string_view line) : line_(line.data()) {
    const std::size_t kept =
        line.size() < Text::kCapacity ? line.size() : Text::kCapacity;
    commas_found_ = bytescan::AllByteOffsets(line_, kept, ',', commas_);
  }

  // Column number 1 to 29. Its comma lies inside the line and after the
  // column's start, so the view needs none of substr's checks.
  std::string_view Column(std::size_t number) const {
    if (number > commas_found_) return {};
    const std::size_t comma = commas_[number - 1];
    const std::size_t start = number == 1 ? 0 : commas_[number - 2] + 1;
    const std::size_t length = comma - start;
    return {line_ + start, length < kColumnWidth ? length : kColumnWidth};
  }

 private:
  static_assert(Text::kCapacity <= 255, "a comma's offset is kept in a byte");
  const char* line_;
  // Room for a comma at every byte; only the first commas_found_ are set.
  std::uint8_t commas_[Text::kCapacity];
  std::size_t commas_found_;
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
  const ColumnReader reader(line);
  TransferColumns columns;
  for (std::size_t i = 0; i < kTransferColumns; ++i) {
    columns[i] = reader.Column(i + 1);
  }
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

// The columns of a line already split, by number, as a ColumnReader gives
// those of a line.
class SplitColumns {
 public:
  explicit SplitColumns(const TransferColumns& columns) : columns_(columns) {}
  std::string_view Column(std::size_t number) const {
    return columns_[number - 1];
  }

 private:
  const TransferColumns& columns_;
};

// Each column by its number from the reader: a ColumnReader over the line,
// or the columns of a line already split.
template <typename Columns>
TransferLine ParseColumns(const Columns& c) {
  TransferLine t;
  Store(c.Column(1), kNameWidth, &t.UserName);
  UpperCaseInPlace(&t.UserName);
  Store(c.Column(2), kNameWidth, &t.City);
  Store(c.Column(3), kPasswordWidth, &t.Password);
  t.ScaledLevel = ReadByteColumn(c.Column(4));
  t.Byte5 = ReadByteColumn(c.Column(5));
  t.Byte6 = ReadByteColumn(c.Column(6));
  t.Byte7 = ReadByteColumn(c.Column(7));
  t.Ansi = c.Column(8) == "ANSI";
  t.Ibm = c.Column(9) == "IBM";
  t.Byte10 = ReadByteColumn(c.Column(10));
  t.Word11 = ReadWordColumn(c.Column(11));
  t.Byte12 = ReadByteColumn(c.Column(12));
  t.Byte13 = ReadByteColumn(c.Column(13));
  t.ByteCount14 = TextToInt(c.Column(14));
  t.ByteCount15 = TextToInt(c.Column(15));
  t.Seconds16 = TextToInt(c.Column(16));
  t.Byte17 = ReadByteColumn(c.Column(17));
  Store(c.Column(18), kText18Width, &t.Text18);
  t.Word19 = ReadWordColumn(c.Column(19));
  t.Word20 = ReadWordColumn(c.Column(20));
  t.Code21 = ReadCode(c.Column(21));
  t.Code22 = ReadCode(c.Column(22));
  Store(c.Column(23), kListTextWidth, &t.Text23);
  Store(c.Column(24), kListTextWidth, &t.Text24);
  Store(c.Column(25), kListTextWidth, &t.Text25);
  Store(c.Column(26), kListTextWidth, &t.Text26);
  Store(c.Column(27), kListTextWidth, &t.Text27);
  Store(c.Column(28), kListTextWidth, &t.Phone);
  Store(c.Column(29), kListTextWidth, &t.Text29);
  return t;
}

}  // namespace

TransferLine ParseTransferColumns(const TransferColumns& columns) {
  return ParseColumns(SplitColumns(columns));
}

TransferLine ParseTransferLine(const Text& line) {
  return ParseColumns(ColumnReader(line.view()));
}

Text ReadTransferText(TextReader& file, std::string_view name) {
  Text line;
  const IoResult result = file.ReadLine(&line);
  if (result != platform::io::kOk) ReportIoError(result, name);
  return line;
}

TransferLine ReadTransferLine(TextReader& file, std::string_view name) {
  return ParseTransferLine(ReadTransferText(file, name));
}

}  // namespace userkit
