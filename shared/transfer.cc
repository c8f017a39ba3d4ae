#include "shared/transfer.h"

#include <algorithm>
#include <cstring>

#include "shared/fatal.h"

namespace userkit {

namespace {

constexpr std::size_t kVersionPrefixWidth = 10;
constexpr std::uint8_t kSelectorVersion = 3;
constexpr std::uint8_t kExitVersion = 3;
constexpr std::uint8_t kLastCode = 11;

// Appends columns to a line buffer whose capacity holds every column at its
// widest, so nothing here needs a bounds test.
class LineBuilder {
 public:
  explicit LineBuilder(TransferLineBytes* out) : out_(out), end_(out->data) {}
  ~LineBuilder() { out_->size = std::size_t(end_ - out_->data); }

  // Columns are short: a plain loop beats a call to memcpy.
  void Put(std::string_view bytes) {
    for (char c : bytes) *end_++ = c;
  }
  void Column(std::string_view bytes) {
    *end_++ = ',';
    Put(bytes);
  }
  void Column(std::int32_t number) {
    *end_++ = ',';
    end_ += FormatDecimal(number, end_);
  }

 private:
  TransferLineBytes* out_;
  char* end_;
};

// A column's text cut to its field's width.
Text Cut(std::string_view column, std::size_t width) {
  return Text(column.substr(0, width));
}

// NextColumn's rule on a view of the line: the text in front of the next
// comma, cut to 40, and the rest after it; with no comma left, empty and
// nothing left.
std::string_view TakeColumn(std::string_view& rest) {
  // An empty view may have no data at all, which memchr must not be given.
  const void* comma =
      rest.empty() ? nullptr : std::memchr(rest.data(), ',', rest.size());
  if (comma == nullptr) {
    rest = {};
    return {};
  }
  const std::size_t width =
      std::size_t(static_cast<const char*>(comma) - rest.data());
  std::string_view column = rest.substr(0, std::min(width, kColumnWidth));
  rest.remove_prefix(width + 1);
  return column;
}

constexpr std::size_t kColumnCount = 29;

// All 29 columns of a line, taken once each without copying the line.
void SplitColumns(std::string_view line,
                  std::string_view (&columns)[kColumnCount]) {
  for (std::string_view& column : columns) column = TakeColumn(line);
}

std::uint8_t ReadCodeColumn(std::string_view column) {
  std::uint8_t code = ReadByteColumn(column);
  return code > kLastCode ? 0 : code;
}

}  // namespace

void FormatTransferLine(const TransferLine& line, TransferLineBytes* out) {
  LineBuilder b(out);
  b.Put(line.UserName.view());
  b.Column(line.City.view());
  b.Column(line.Password.view());
  b.Column(line.ScaledLevel);
  b.Column(line.Byte5);
  b.Column(line.Byte6);
  b.Column(line.Byte7);
  b.Column(line.Ansi ? "ANSI" : "NOANSI");
  b.Column(line.Ibm ? "IBM" : "NOIBM");
  b.Column(line.Byte10);
  b.Column(line.Word11);
  b.Column(line.Byte12);
  b.Column(line.Byte13);
  b.Column(line.ByteCount14);
  b.Column(line.ByteCount15);
  b.Column(line.Seconds16);
  b.Column(line.Byte17);
  b.Column(line.Text18.view());
  b.Column(line.Word19);
  b.Column(line.Word20);
  b.Column(line.Code21);
  b.Column(line.Code22);
  b.Column(line.Text23.view());
  b.Column(line.Text24.view());
  b.Column(line.Text25.view());
  b.Column(line.Text26.view());
  b.Column(line.Text27.view());
  b.Column(line.Phone.view());
  b.Column(line.Text29.view());
  b.Put(kLineEnd);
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

Text NextColumn(Text& rest) {
  std::string_view view = rest.view();
  Text column(TakeColumn(view));
  rest = Text(view);
  return column;
}

TransferLine ParseTransferLine(const Text& line) {
  std::string_view c[kColumnCount];
  SplitColumns(line.view(), c);
  TransferLine t;
  t.UserName = UpperCase(Cut(c[0], kNameWidth));
  t.City = Cut(c[1], kNameWidth);
  t.Password = Cut(c[2], kPasswordWidth);
  t.ScaledLevel = ReadByteColumn(c[3]);
  t.Byte5 = ReadByteColumn(c[4]);
  t.Byte6 = ReadByteColumn(c[5]);
  t.Byte7 = ReadByteColumn(c[6]);
  t.Ansi = c[7] == "ANSI";
  t.Ibm = c[8] == "IBM";
  t.Byte10 = ReadByteColumn(c[9]);
  t.Word11 = ReadWordColumn(c[10]);
  t.Byte12 = ReadByteColumn(c[11]);
  t.Byte13 = ReadByteColumn(c[12]);
  t.ByteCount14 = TextToInt(c[13]);
  t.ByteCount15 = TextToInt(c[14]);
  t.Seconds16 = TextToInt(c[15]);
  t.Byte17 = ReadByteColumn(c[16]);
  t.Text18 = Cut(c[17], kText18Width);
  t.Word19 = ReadWordColumn(c[18]);
  t.Word20 = ReadWordColumn(c[19]);
  t.Code21 = ReadCodeColumn(c[20]);
  t.Code22 = ReadCodeColumn(c[21]);
  t.Text23 = Cut(c[22], kListTextWidth);
  t.Text24 = Cut(c[23], kListTextWidth);
  t.Text25 = Cut(c[24], kListTextWidth);
  t.Text26 = Cut(c[25], kListTextWidth);
  t.Text27 = Cut(c[26], kListTextWidth);
  t.Phone = Cut(c[27], kListTextWidth);
  t.Text29 = Cut(c[28], kListTextWidth);
  return t;
}

TransferLine ReadTransferLine(TextReader& file, std::string_view name) {
  Text line;
  IoResult result = file.ReadLine(&line);
  if (result != platform::io::kOk) ReportIoError(result, name);
  return ParseTransferLine(line);
}

std::uint8_t ReadByteColumn(const Text& column) {
  return ReadByteColumn(column.view());
}

std::uint16_t ReadWordColumn(const Text& column) {
  return ReadWordColumn(column.view());
}

std::uint8_t ReadByteColumn(std::string_view column) {
  std::int32_t value = TextToInt(column);
  return value > 255 ? 255 : static_cast<std::uint8_t>(value & 0xFF);
}

std::uint16_t ReadWordColumn(std::string_view column) {
  std::int32_t value = TextToInt(column);
  return value > 65535 ? 65535 : static_cast<std::uint16_t>(value & 0xFFFF);
}

}  // namespace userkit
