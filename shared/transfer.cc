#include "shared/transfer.h"

#include <algorithm>
#include <cstring>

#include "shared/byte_scan.h"
#include "shared/fatal.h"

namespace userkit {

namespace {

constexpr std::size_t kVersionPrefixWidth = 10;
constexpr std::uint8_t kSelectorVersion = 3;
constexpr std::uint8_t kExitVersion = 3;
constexpr std::uint8_t kLastCode = 11;

// Texts up to this long are copied as one block of this size, which the
// compiler turns into a few moves instead of a call; the bytes past the
// text's end are overwritten by the rest of the line or lie past its end.
constexpr std::size_t kTextBlock = 48;
static_assert(kTextBlock <= Text::kCapacity);

// A column's comma and the digits of a number below 1000, in eight bytes:
// the text, then its length in the last byte. One move writes a column.
struct CommaNumberTable {
  std::uint64_t entries[1000];
};
constexpr CommaNumberTable MakeCommaNumberTable() {
  CommaNumberTable table{};
  for (std::uint32_t i = 0; i < 1000; ++i) {
    const std::uint32_t digits[3] = {i / 100, i / 10 % 10, i % 10};
    const std::size_t skip = i >= 100 ? 0 : i >= 10 ? 1 : 2;
    std::uint64_t entry = ',';
    std::size_t size = 1;
    for (std::size_t k = skip; k < 3; ++k, ++size) {
      entry |= std::uint64_t('0' + digits[k]) << (8 * size);
    }
    entry |= std::uint64_t(size) << 56;
    table.entries[i] = entry;
  }
  return table;
}
constexpr CommaNumberTable kCommaNumbers = MakeCommaNumberTable();

// The two flag columns, their commas and keywords, for each pair of flags:
// indexed by ANSI times two plus IBM.
struct Keywords {
  char bytes[16];
  std::size_t size;
};
constexpr Keywords kFlagWords[4] = {{",NOANSI,NOIBM", 13},
                                    {",NOANSI,IBM", 11},
                                    {",ANSI,NOIBM", 11},
                                    {",ANSI,IBM", 9}};

// Appends columns at a place with room for every column at its widest and
// kTextBlock bytes more, so nothing here needs a bounds test.
class LineBuilder {
 public:
  explicit LineBuilder(char* out) : end_(out) {}
  char* end() const { return end_; }

  void Put(std::string_view bytes) {
    std::memcpy(end_, bytes.data(), bytes.size());
    end_ += bytes.size();
  }
  void Put(const Text& text) {
    // The size is taken first: the copy could, for all the compiler knows,
    // change it.
    const std::size_t size = text.size();
    if (size <= kTextBlock) {
      std::memcpy(end_, text.data(), kTextBlock);
    } else {
      std::memcpy(end_, text.data(), size);
    }
    end_ += size;
  }
  void Column(std::string_view bytes) {
    *end_++ = ',';
    Put(bytes);
  }
  // Numbers as a short number's column, then groups of three digits, each
  // a single move from the table.
  void Column(std::uint32_t number) {
    if (number < 1000) {
      ShortNumber(number);
    } else if (number < 1000000) {
      ShortNumber(number / 1000);
      Three(number % 1000);
    } else if (number < 1000000000) {
      ShortNumber(number / 1000000);
      const std::uint32_t rest = number % 1000000;
      Three(rest / 1000);
      Three(rest % 1000);
    } else {
      ShortNumber(number / 1000000000);
      const std::uint32_t rest = number % 1000000000;
      Three(rest / 1000000);
      Three(rest / 1000 % 1000);
      Three(rest % 1000);
    }
  }
  void Column(std::int32_t number) {
    if (number >= 0) {
      Column(static_cast<std::uint32_t>(number));
    } else {
      *end_++ = ',';
      end_ += FormatDecimal(number, end_);
    }
  }
  // Three digits, leading zeros included; the fourth byte moved with them
  // lands past them and is overwritten.
  void Three(std::uint32_t number) {
    std::memcpy(end_, text_internal::kThreeDigits.bytes + 4 * number, 4);
    end_ += 3;
  }
  // The text's last byte, its length, lands past it and is overwritten.
  void ShortNumber(std::uint32_t number) {
    const std::uint64_t entry = kCommaNumbers.entries[number];
    bytescan::Store64(end_, entry);
    end_ += entry >> 56;
  }
  // Two flag columns as one block, of which the bytes past the keywords are
  // overwritten by the rest of the line.
  void Columns(const Keywords& words) {
    std::memcpy(end_, words.bytes, sizeof words.bytes);
    end_ += words.size;
  }
  // Texts come empty in most columns and short in the rest.
  void Column(const Text& text) {
    *end_++ = ',';
    if (!text.empty()) Put(text);
  }
  // A column that is seldom empty.
  void FilledColumn(const Text& text) {
    *end_++ = ',';
    Put(text);
  }
  // Five columns that are empty on nearly every line: then only their
  // commas, as one block.
  void Columns(const Text& a, const Text& b, const Text& c, const Text& d,
               const Text& e) {
    if ((a.size() | b.size() | c.size() | d.size() | e.size()) == 0) {
      std::memcpy(end_, ",,,,,,,,", 8);
      end_ += 5;
      return;
    }
    Column(a);
    Column(b);
    Column(c);
    Column(d);
    Column(e);
  }
  // The last column and the line end, as one block when the column is
  // empty, as it nearly always is.
  void LastColumn(const Text& text) {
    if (text.empty()) {
      std::memcpy(end_, ",\r\n", 4);
      end_ += 3;
      return;
    }
    Column(text);
    Put(kLineEnd);
  }

 private:
  char* end_;
};

// The room past the widest line takes the last text block.
static_assert(kLineRoom >= TransferLineBytes::kCapacity + kTextBlock);

char* FormatLine(const TransferLine& line, char* out) {
  LineBuilder b(out);
  b.Put(line.UserName);
  b.FilledColumn(line.City);
  b.FilledColumn(line.Password);
  b.ShortNumber(line.ScaledLevel);
  b.ShortNumber(line.Byte5);
  b.ShortNumber(line.Byte6);
  b.ShortNumber(line.Byte7);
  b.Columns(kFlagWords[(line.Ansi ? 2 : 0) + (line.Ibm ? 1 : 0)]);
  b.ShortNumber(line.Byte10);
  b.Column(std::uint32_t{line.Word11});
  b.ShortNumber(line.Byte12);
  b.ShortNumber(line.Byte13);
  b.Column(line.ByteCount14);
  b.Column(line.ByteCount15);
  b.Column(line.Seconds16);
  b.ShortNumber(line.Byte17);
  b.Column(line.Text18);
  b.Column(std::uint32_t{line.Word19});
  b.Column(std::uint32_t{line.Word20});
  b.ShortNumber(line.Code21);
  b.ShortNumber(line.Code22);
  b.Columns(line.Text23, line.Text24, line.Text25, line.Text26, line.Text27);
  b.FilledColumn(line.Phone);
  b.LastColumn(line.Text29);
  return b.end();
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

// A line as read, followed by NUL bytes, so that from the start of any
// column eight bytes can be read as one word and a column's widest text
// copied as one block.
struct PaddedLine {
  static constexpr std::size_t kPadding = kColumnWidth;
  char bytes[Text::kCapacity + kPadding];
  std::size_t size = 0;

  // For a reader that puts the line's bytes and size in place, then pads.
  PaddedLine() = default;
  explicit PaddedLine(const Text& line) : size(line.size()) {
    std::memcpy(bytes, line.data(), size);
    Pad();
  }
  void Pad() { std::memset(bytes + size, 0, kPadding); }
};

// A column of a padded line. Plain data: the 29 of a line are set once,
// by the split, and not first made empty.
struct Column {
  const char* data;
  std::size_t size;
  operator std::string_view() const { return {data, size}; }  // NOLINT
};

// All 29 columns of a line, taken in one pass over its bytes, eight at a
// time, without copying the line: what TakeColumn gives, column by column,
// but not yet cut to 40 bytes. The padding holds no comma.
void SplitColumns(const PaddedLine& line, Column (&columns)[kColumnCount]) {
  const char* const data = line.bytes;
  const char* const end = data + line.size;
  Column* out = columns;
  Column* const out_end = columns + kColumnCount;
  const char* start = data;  // of the column being read
  for (const char* word = data; word < end; word += 8) {
    std::uint64_t commas = bytescan::BytesEqual(bytescan::Load64(word), ',');
    for (; commas != 0; commas &= commas - 1) {
      const char* comma = word + bytescan::FirstMarked(commas);
      *out = {start, std::size_t(comma - start)};
      if (++out == out_end) return;
      start = comma + 1;
    }
  }
  // A column that no comma closes is empty.
  for (; out < out_end; ++out) *out = {data, 0};
}

// ReadNumber of a column of four bytes or more, or none: one to nine plain
// digits are read eight digits at a time; any other form goes to TextToInt.
std::int32_t ReadLongNumber(std::string_view column) {
  const std::size_t size = column.size();
  if (size == 0 || size > 9) return TextToInt(column.substr(0, kColumnWidth));
  const std::size_t head = size < 8 ? size : 8;
  const std::uint64_t in_column = ~std::uint64_t{0} >> (64 - 8 * head);
  const std::uint64_t word = bytescan::Load64(column.data());
  if ((bytescan::DecimalDigits(word) & in_column) !=
      (bytescan::kHigh & in_column)) {
    return TextToInt(column);
  }
  std::uint32_t value = bytescan::DigitsValue(word, head);
  if (size == 9) {
    const std::uint32_t last = std::uint32_t(std::uint8_t(column[8])) - '0';
    if (last > 9) return TextToInt(column);
    value = value * 10 + last;
  }
  return static_cast<std::int32_t>(value);
}

// A digit's value, or more than 9 for any other byte.
inline std::uint32_t DigitValue(char c) {
  return std::uint32_t(std::uint8_t(c)) - '0';
}

// TextToInt of a column of a padded line. Most columns are one to three
// plain digits, read here without a loop; inline, as it is called for
// eighteen columns of every line.
inline std::int32_t ReadNumber(std::string_view column) {
  const std::size_t size = column.size();
  if (size - 1 >= 3) return ReadLongNumber(column);
  const char* p = column.data();
  std::uint32_t value = DigitValue(p[0]);
  bool other = value > 9;
  if (size >= 2) {
    const std::uint32_t digit = DigitValue(p[1]);
    other |= digit > 9;
    value = value * 10 + digit;
    if (size == 3) {
      const std::uint32_t last = DigitValue(p[2]);
      other |= last > 9;
      value = value * 10 + last;
    }
  }
  if (other) return TextToInt(column);
  return static_cast<std::int32_t>(value);
}

std::uint8_t ReadByte(std::string_view column) {
  const std::int32_t value = ReadNumber(column);
  return value > 255 ? 255 : static_cast<std::uint8_t>(value & 0xFF);
}

std::uint16_t ReadWord(std::string_view column) {
  const std::int32_t value = ReadNumber(column);
  return value > 65535 ? 65535 : static_cast<std::uint16_t>(value & 0xFFFF);
}

// A column's text cut to the field's width, the bytes copied only once:
// 40 of them, the most a column keeps, in one block of fixed size, which
// needs no call and no branch; the text's length says how many count.
// The texts of a new line are empty, and most columns too.
template <std::size_t width>
void Store(std::string_view column, Text* text) {
  static_assert(kColumnWidth <= Text::kCapacity);
  if (column.empty()) return;
  constexpr std::size_t kLongest = std::min(width, kColumnWidth);
  std::memcpy(text->data(), column.data(), kColumnWidth);
  text->Resize(std::min(column.size(), kLongest));
}

// The name: stored as any text, then its block upper-cased eight bytes a
// step (the bytes past the text are the line's, or its NUL padding).
void StoreName(std::string_view column, Text* text) {
  Store<kNameWidth>(column, text);
  if (column.empty()) return;
  static_assert(kColumnWidth % 8 == 0);
  for (std::size_t at = 0; at < kColumnWidth; at += 8) {
    char* word = text->data() + at;
    bytescan::Store64(word, bytescan::UpperCase(bytescan::Load64(word)));
  }
}

std::uint8_t ReadCode(std::string_view column) {
  std::uint8_t code = ReadByte(column);
  return code > kLastCode ? 0 : code;
}

}  // namespace

char* FormatTransferLineAt(const TransferLine& line, char* out) {
  return FormatLine(line, out);
}

void FormatTransferLine(const TransferLine& line, TransferLineBytes* out) {
  char bytes[kLineRoom];
  out->size = std::size_t(FormatLine(line, bytes) - bytes);
  std::memcpy(out->data, bytes, out->size);
}

IoResult WriteVersionLine(TextWriter& file) {
  Text line(kFormatVersion);
  line.Append(kLineEnd);
  return file.WriteLine(line.view());
}

IoResult WriteTransferLineApart(TextWriter& file, const TransferLine& line) {
  char bytes[kLineRoom];
  const char* end = FormatLine(line, bytes);
  return file.WriteLine(std::string_view(bytes, std::size_t(end - bytes)));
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

namespace {

TransferLine ParsePaddedLine(const PaddedLine& padded) {
  Column c[kColumnCount];
  SplitColumns(padded, c);
  TransferLine t;
  StoreName(c[0], &t.UserName);
  Store<kNameWidth>(c[1], &t.City);
  Store<kPasswordWidth>(c[2], &t.Password);
  t.ScaledLevel = ReadByte(c[3]);
  t.Byte5 = ReadByte(c[4]);
  t.Byte6 = ReadByte(c[5]);
  t.Byte7 = ReadByte(c[6]);
  t.Ansi = std::string_view(c[7]) == "ANSI";
  t.Ibm = std::string_view(c[8]) == "IBM";
  t.Byte10 = ReadByte(c[9]);
  t.Word11 = ReadWord(c[10]);
  t.Byte12 = ReadByte(c[11]);
  t.Byte13 = ReadByte(c[12]);
  t.ByteCount14 = ReadNumber(c[13]);
  t.ByteCount15 = ReadNumber(c[14]);
  t.Seconds16 = ReadNumber(c[15]);
  t.Byte17 = ReadByte(c[16]);
  Store<kText18Width>(c[17], &t.Text18);
  t.Word19 = ReadWord(c[18]);
  t.Word20 = ReadWord(c[19]);
  t.Code21 = ReadCode(c[20]);
  t.Code22 = ReadCode(c[21]);
  Store<kListTextWidth>(c[22], &t.Text23);
  Store<kListTextWidth>(c[23], &t.Text24);
  Store<kListTextWidth>(c[24], &t.Text25);
  Store<kListTextWidth>(c[25], &t.Text26);
  Store<kListTextWidth>(c[26], &t.Text27);
  Store<kListTextWidth>(c[27], &t.Phone);
  Store<kListTextWidth>(c[28], &t.Text29);
  return t;
}

}  // namespace

TransferLine ParseTransferLine(const Text& line) {
  return ParsePaddedLine(PaddedLine(line));
}

TransferLine ReadTransferLine(TextReader& file, std::string_view name) {
  // Read straight into the padded line, so the line is copied only once.
  PaddedLine line;
  IoResult result = file.ReadLine(line.bytes, Text::kCapacity, &line.size);
  if (result != platform::io::kOk) ReportIoError(result, name);
  line.Pad();
  return ParsePaddedLine(line);
}

std::uint8_t ReadByteColumn(const Text& column) {
  return ReadByteColumn(column.view());
}

std::uint16_t ReadWordColumn(const Text& column) {
  return ReadWordColumn(column.view());
}

}  // namespace userkit
