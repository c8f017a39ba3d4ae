#include "importer/check_transfer.h"

#include <cstdio>

#include "importer/convert_line.h"
#include "shared/transfer.h"

namespace userkit {

namespace {

constexpr std::size_t kColumns = 29;
constexpr std::size_t kCommasWritten = kColumns - 1;
constexpr std::size_t kPasswordKept = userlog::kPassword.width;

enum class Kind { kText, kFlag, kByte, kWord, kLong, kCode };

struct Column {
  Kind kind;
  const char* meaning;
  std::size_t width;  // texts: what the importer keeps of the column
};

// The 29 columns in order, as the importer reads them.
constexpr Column kColumnTable[kColumns] = {
    {Kind::kText, "name", kNameWidth},
    {Kind::kText, "city", kNameWidth},
    {Kind::kText, "password", kPasswordWidth},
    {Kind::kByte, "level", 0},
    {Kind::kByte, "keys", 0},
    {Kind::kByte, "keys", 0},
    {Kind::kByte, "nulls", 0},
    {Kind::kFlag, "ANSI", 0},
    {Kind::kFlag, "IBM", 0},
    {Kind::kByte, "screen width", 0},
    {Kind::kWord, "calls", 0},
    {Kind::kByte, "keys", 0},
    {Kind::kByte, "keys", 0},
    {Kind::kLong, "bytes downloaded", 0},
    {Kind::kLong, "bytes uploaded", 0},
    {Kind::kLong, "time in seconds", 0},
    {Kind::kByte, "screen length", 0},
    {Kind::kText, "text", kText18Width},
    {Kind::kWord, "credit", 0},
    {Kind::kWord, "debit", 0},
    {Kind::kCode, "protocol", 0},
    {Kind::kCode, "protocol", 0},
    {Kind::kText, "text", kListTextWidth},
    {Kind::kText, "text", kListTextWidth},
    {Kind::kText, "text", kListTextWidth},
    {Kind::kText, "text", kListTextWidth},
    {Kind::kText, "text", kListTextWidth},
    {Kind::kText, "phone", kListTextWidth},
    {Kind::kText, "text", kListTextWidth},
};

// Every piece of the line between commas, uncut. Column k is piece k-1 when
// a comma closes it; the last piece is never read.
std::vector<std::string_view> Pieces(std::string_view line) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t comma = line.find(',');
    pieces.push_back(line.substr(0, comma));
    if (comma == std::string_view::npos) return pieces;
    line.remove_prefix(comma + 1);
  }
}

// TextToInt gives 0 for anything malformed, so a 0 is only a number when the
// text spells one.
bool SpellsZero(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    text.remove_prefix(1);
  }
  if (!text.empty() && text.front() == '$') text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of('0') == std::string_view::npos;
}

std::string Characters(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " character" : " characters");
}

std::string Named(std::size_t number, const Column& column) {
  return "column " + std::to_string(number) + " (" + column.meaning + ")";
}

void CheckNumber(std::size_t number, const Column& column,
                 std::string_view text, std::vector<std::string>& found) {
  const std::int32_t value = TextToInt(text);
  if (text.empty()) {
    found.push_back(Named(number, column) + " is empty: read as 0");
    return;
  }
  if (value == 0 && !SpellsZero(text)) {
    found.push_back(Named(number, column) + " " + Quoted(text) +
                    " is not a number: read as 0");
    return;
  }
  std::int64_t low = 0;
  std::int64_t high = 0;
  std::int64_t read = value;
  switch (column.kind) {
    case Kind::kByte:
      high = 255;
      read = ReadByteColumn(text);
      break;
    case Kind::kWord:
      high = 65535;
      read = ReadWordColumn(text);
      break;
    case Kind::kCode:
      high = 11;
      read = value >= 0 && value <= 11 ? value : 0;
      break;
    default:
      high = 2147483647;
      break;
  }
  if (value < low || value > high) {
    found.push_back(Named(number, column) + " " + std::to_string(value) +
                    " is out of range " + std::to_string(low) + " to " +
                    std::to_string(high) + ": read as " + std::to_string(read));
  }
}

void CheckFlag(std::size_t number, const Column& column, std::string_view text,
               std::vector<std::string>& found) {
  const std::string set = column.meaning;
  if (text == set || text == "NO" + set) return;
  found.push_back(Named(number, column) + " " + Quoted(text) + " is neither " +
                  set + " nor NO" + set + ": read as NO" + set);
}

// The texts of an area that holds several, each ended by a NUL.
std::vector<std::size_t> StoredLengths(const UserLogRecord& record,
                                       userlog::Field field,
                                       std::size_t count) {
  std::vector<std::size_t> lengths;
  std::size_t start = field.offset;
  const std::size_t end = field.offset + field.width;
  for (std::size_t i = 0; i < count && start < end; ++i) {
    std::size_t stop = start;
    while (stop < end && record[stop] != 0) ++stop;
    lengths.push_back(stop - start);
    start = stop + 1;
  }
  return lengths;
}

// What the record keeps of the texts that share an area, compared with the
// columns as read.
void CheckPacking(const TransferLine& line, bool show_passwords,
                  std::vector<std::string>& found) {
  UserLogRecord record = {};
  PackUserLogRecord(line, record);

  const std::vector<std::size_t> name_city =
      StoredLengths(record, userlog::kNameCity, 2);
  if (name_city.size() == 2 && name_city[1] < line.City.size()) {
    found.push_back("name and city longer than " +
                    std::to_string(userlog::kNameCity.width - 1) +
                    " characters together: the city is cut to " +
                    Characters(name_city[1]));
  }

  if (line.Password.size() > kPasswordKept) {
    std::string finding = "password longer than " +
                          std::to_string(kPasswordKept) + " characters, cut";
    if (show_passwords) {
      finding += ": " + Quoted(line.Password.view()) + " is kept as " +
                 Quoted(line.Password.view().substr(0, kPasswordKept));
    }
    found.push_back(finding);
  }

  const Text* list[] = {&line.Text23, &line.Text24, &line.Text25, &line.Text26,
                        &line.Text27, &line.Phone,  &line.Text29};
  const std::vector<std::size_t> stored =
      StoredLengths(record, userlog::kTextList, std::size(list));
  for (std::size_t i = 0; i < std::size(list); ++i) {
    const std::size_t kept = i < stored.size() ? stored[i] : 0;
    if (kept < list[i]->size()) {
      const std::size_t number = 23 + i;
      found.push_back("columns 23 to 29 too long together: " +
                      Named(number, kColumnTable[number - 1]) + " is cut to " +
                      Characters(kept));
    }
  }
}

}  // namespace

std::string Quoted(std::string_view bytes) {
  return '"' + Printable(bytes) + '"';
}

std::string Printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < ' ' || byte > '~' || c == '"' || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> CheckTransferLine(const Text& line,
                                           bool show_passwords) {
  std::vector<std::string> found;
  if (line.size() == Text::kCapacity) {
    found.push_back("line of " + std::to_string(Text::kCapacity) +
                    " characters or more: anything after the " +
                    std::to_string(Text::kCapacity) + "th is skipped");
  }
  const std::vector<std::string_view> pieces = Pieces(line.view());
  const std::size_t commas = pieces.size() - 1;
  if (commas != kCommasWritten) {
    found.push_back(std::to_string(commas) + " commas, not " +
                    std::to_string(kCommasWritten) +
                    (commas < kCommasWritten
                         ? ": the missing columns read as empty or 0"
                         : ": more columns than the exporter writes"));
  }

  const std::string_view name = commas > 0 ? pieces[0] : std::string_view();
  if (name.find_first_not_of(' ') == std::string_view::npos) {
    found.push_back("empty name");
  }

  // Only the columns a comma closes are read; the rest are already covered
  // by the comma count.
  for (std::size_t i = 0; i < std::min(commas, kColumns); ++i) {
    const Column& column = kColumnTable[i];
    const std::size_t number = i + 1;
    const std::string_view whole = pieces[i];
    const std::string_view text = whole.substr(0, kColumnWidth);
    switch (column.kind) {
      case Kind::kText:
        // The password's own length is judged against what the log keeps.
        if (number == 3) break;
        if (whole.size() > std::min(column.width, kColumnWidth)) {
          found.push_back(Named(number, column) + " longer than " +
                          std::to_string(std::min(column.width, kColumnWidth)) +
                          " characters, cut");
        }
        break;
      case Kind::kFlag:
        CheckFlag(number, column, text, found);
        break;
      default:
        CheckNumber(number, column, text, found);
        break;
    }
  }
  CheckPacking(ParseTransferLine(line), show_passwords, found);
  return found;
}

void TransferCheck::AddLine(const Text& line) {
  ++users_;
  const std::int64_t number = users_ + 1;
  std::vector<std::string> found = CheckTransferLine(line, show_passwords_);

  const TransferLine parsed = ParseTransferLine(line);
  const std::string name(parsed.UserName.view());
  if (name.find_first_not_of(' ') != std::string::npos) {
    const auto [where, fresh] = first_line_of_name_.try_emplace(name, number);
    if (!fresh) {
      found.push_back("name " + Quoted(name) + " also on line " +
                      std::to_string(where->second) + " (letter case ignored)");
    }
  }

  if (found.empty()) return;
  ++lines_with_findings_;
  for (const std::string& finding : found) {
    findings_.push_back("line " + std::to_string(number) + ": " + finding);
  }
}

}  // namespace userkit
