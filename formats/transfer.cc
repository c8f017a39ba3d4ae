#include "formats/transfer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "shared/byte_scan.h"
#include "shared/fatal.h"

namespace userkit {

namespace {

constexpr std::size_t kVersionPrefixWidth = 10;
constexpr std::uint8_t kSelectorVersion = 3;
constexpr std::uint8_t kExitVersion = 3;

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

// A line's bytes and the 64 readable bytes after them that the reading
// looks at without taking: the comma map reads the line in whole blocks of
// 64 bytes, a column's number is read as one word of eight from its start,
// and a column's widest text is copied as one block. The text reader gives
// lines this way where they lie in its block.
struct LineView {
  static constexpr std::size_t kSlack = 64;
  static_assert(TextReader::kLineSlack >= kSlack && kSlack >= kColumnWidth);
  const char* bytes;
  std::size_t size;
};

// The columns of a line, one after the other: what TakeColumn gives, column
// by column, but not yet cut to 40 bytes. The commas are first marked in a
// bit map, 64 bytes at a time and with no branch on the bytes, so that the
// columns cost the same whatever their lengths: a loop that stops at each
// comma it meets guesses wrong at every few words. Commas past the line's
// end are no part of the map.
class ColumnSplitter {
 public:
  explicit ColumnSplitter(LineView line)
      : next_(line.bytes), block_(line.bytes) {
    const std::size_t blocks = (line.size + 63) / 64;
    for (std::size_t block = 0; block < blocks; ++block) {
      map_[block] = bytescan::EqualBits64(line.bytes + 64 * block, ',');
    }
    if (const std::size_t past = line.size % 64; past != 0) {
      map_[blocks - 1] &= (std::uint64_t{1} << past) - 1;
    }
    commas_ = map_[0];
  }

  // The bytes in front of the next comma; with no comma left, none.
  std::string_view Next() {
    while (commas_ == 0) {
      if (block_index_ + 1 == kBlocks) return {next_, 0};
      commas_ = map_[++block_index_];
      block_ += 64;
    }
    const char* comma = block_ + std::countr_zero(commas_);
    commas_ &= commas_ - 1;
    const std::string_view column(next_, std::size_t(comma - next_));
    next_ = comma + 1;
    return column;
  }

 private:
  static constexpr std::size_t kBlocks = (Text::kCapacity + 63) / 64;

  std::uint64_t map_[kBlocks] = {};  // past the line's blocks, no comma
  const char* next_;                 // the start of the next column
  const char* block_;                // the start of the block of the next comma
  std::size_t block_index_ = 0;      // of that block
  std::uint64_t commas_;             // of that block, not yet taken
};

// TextToInt of a column that is not one to eight plain digits: a ninth
// digit, a sign, blanks, '$' and hex digits, a column past 40 bytes or none.
// Out of line: writers put only plain digits in a column.
[[gnu::noinline]] std::int32_t ReadOtherNumber(std::string_view column) {
  if (column.size() == 9) {
    const std::uint32_t head =
        bytescan::PlainDigitsValue(bytescan::Load64(column.data()), 8);
    const std::uint32_t last = std::uint32_t(std::uint8_t(column[8])) - '0';
    if (head != bytescan::kNotDigits && last <= 9) {
      return static_cast<std::int32_t>(head * 10 + last);
    }
  }
  return TextToInt(column.substr(0, kColumnWidth));
}

// TextToInt of a column of a line. One to eight plain digits, what
// nearly every column holds, are checked and read as one word with no
// branch on the digits; inline, as it runs for eighteen columns a line.
inline std::int32_t ReadNumber(std::string_view column) {
  const std::size_t size = column.size();
  if (size - 1 < 8) {
    const std::uint32_t value =
        bytescan::PlainDigitsValue(bytescan::Load64(column.data()), size);
    if (value != bytescan::kNotDigits) return static_cast<std::int32_t>(value);
  }
  return ReadOtherNumber(column);
}

// Inline, as it runs for ten columns a line.
inline std::uint8_t ReadByte(std::string_view column) {
  // One to three digits, as a writer puts here, in a word of four.
  const std::size_t size = column.size();
  if (size - 1 < 3) {
    const std::uint32_t value =
        bytescan::ShortDigitsValue(bytescan::Load32(column.data()), size);
    if (value != bytescan::kNotDigits) {
      return value > 255 ? 255 : static_cast<std::uint8_t>(value);
    }
  }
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

// The column is exactly the keyword. Compared as one word, with no branch:
// which users have a flag set follows no pattern a branch could learn.
template <std::size_t size>
bool IsKeyword(std::string_view column, const char (&keyword)[size]) {
  constexpr std::size_t kLetters = size - 1;
  static_assert(kLetters >= 1 && kLetters <= 8);
  std::uint64_t wanted = 0;
  for (std::size_t i = 0; i < kLetters; ++i) {
    wanted |= std::uint64_t(std::uint8_t(keyword[i])) << (8 * i);
  }
  const std::uint64_t letters = ~std::uint64_t{0} >> (64 - 8 * kLetters);
  const std::uint64_t word = bytescan::Load64(column.data()) & letters;
  return ((word ^ wanted) | (column.size() ^ kLetters)) == 0;
}

std::uint8_t ReadCode(std::string_view column) {
  std::uint8_t code = ReadByte(column);
  return code > kLastProtocolCode ? 0 : code;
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

TransferLine ParseLine(LineView line) {
  ColumnSplitter c(line);
  TransferLine t;
  StoreName(c.Next(), &t.UserName);
  Store<kNameWidth>(c.Next(), &t.City);
  Store<kPasswordWidth>(c.Next(), &t.Password);
  t.ScaledLevel = ReadByte(c.Next());
  t.Byte5 = ReadByte(c.Next());
  t.Byte6 = ReadByte(c.Next());
  t.Byte7 = ReadByte(c.Next());
  t.Ansi = IsKeyword(c.Next(), "ANSI");
  t.Ibm = IsKeyword(c.Next(), "IBM");
  t.Byte10 = ReadByte(c.Next());
  t.Word11 = ReadWord(c.Next());
  t.Byte12 = ReadByte(c.Next());
  t.Byte13 = ReadByte(c.Next());
  t.ByteCount14 = ReadNumber(c.Next());
  t.ByteCount15 = ReadNumber(c.Next());
  t.Seconds16 = ReadNumber(c.Next());
  t.Byte17 = ReadByte(c.Next());
  Store<kText18Width>(c.Next(), &t.Text18);
  t.Word19 = ReadWord(c.Next());
  t.Word20 = ReadWord(c.Next());
  t.Code21 = ReadCode(c.Next());
  t.Code22 = ReadCode(c.Next());
  Store<kListTextWidth>(c.Next(), &t.Text23);
  Store<kListTextWidth>(c.Next(), &t.Text24);
  Store<kListTextWidth>(c.Next(), &t.Text25);
  Store<kListTextWidth>(c.Next(), &t.Text26);
  Store<kListTextWidth>(c.Next(), &t.Text27);
  Store<kListTextWidth>(c.Next(), &t.Phone);
  Store<kListTextWidth>(c.Next(), &t.Text29);
  return t;
}

}  // namespace

TransferLine ParseTransferLine(const Text& line) {
  char bytes[Text::kCapacity + LineView::kSlack] = {};
  std::memcpy(bytes, line.data(), line.size());
  return ParseLine({bytes, line.size()});
}

TransferLine ReadTransferLine(TextReader& file, std::string_view name) {
  // The line where the reader holds it: nothing is copied before the parse.
  LineView line{};
  IoResult result = file.ViewLine(Text::kCapacity, &line.bytes, &line.size);
  if (result != platform::io::kOk) ReportIoError(result, name);
  return ParseLine(line);
}

std::uint8_t ReadByteColumn(const Text& column) {
  return ReadByteColumn(column.view());
}

std::uint16_t ReadWordColumn(const Text& column) {
  return ReadWordColumn(column.view());
}

}  // namespace userkit
