/*
 * Judges transfer lines one at a time and gathers what it finds over a whole file. Each line is
 * looked at twice: split into raw columns, to test the comma count, numbers, flags and widths, and
 * parsed, then packed into a blank record and read back, to see what the user log would cut. The
 * aggregate keeps a tally per kind of finding and the line each name first stood on. Lines must be
 * added in file order, because line numbers and the per-kind user counts are derived from the
 * order of calls.
 */
#include "importer/check_transfer.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "convert/convert_line.h"
#include "formats/transfer.h"

namespace userkit {

namespace {

constexpr std::size_t kColumns = kTransferColumns;
// Commas stand between columns, so the last column is closed by none, and the column loop below
// reaches it only on a line with a comma too many.
constexpr std::size_t kCommasWritten = kColumns - 1;
constexpr std::int64_t kLargestByte = std::numeric_limits<std::uint8_t>::max();
constexpr std::int64_t kLargestWord = std::numeric_limits<std::uint16_t>::max();

using Column = TransferColumn;
using Kind = ColumnKind;

// A column closed by a comma, as the line holds it: the splitter cuts it to
// kColumnWidth, and what it left off runs on to the comma.
std::string_view Uncut(std::string_view line, std::string_view column) {
  // A column shorter than the limit cannot have been cut. One exactly at the limit may have been,
  // so it is measured again up to its comma.
  if (column.size() < kColumnWidth) return column;
  // The column must be a view into this very line, since its start is found by subtracting
  // pointers.
  const std::size_t start = std::size_t(column.data() - line.data());
  return line.substr(start, line.find(',', start) - start);
}

// TextToInt gives 0 for anything malformed, so a 0 is only a number when the
// text spells one.
bool SpellsZero(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    text.remove_prefix(1);
  }
  if (!text.empty() && text.front() == '$') text.remove_prefix(1);
  // At least one zero must remain after the blanks, sign and '$': "-$00" spells zero, while "$",
  // "+" and "0 " do not.
  return !text.empty() && text.find_first_not_of('0') == std::string_view::npos;
}

std::string Characters(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " character" : " characters");
}

std::string Named(std::size_t number, const Column& column) {
  return "column " + std::to_string(number) + " (" + column.name + ")";
}

// quote: the column's text, and the number it spells, may be shown.
void CheckNumber(std::size_t number, const Column& column,
                 std::string_view text, bool quote,
                 std::vector<Finding>& found) {
  // A decimal above 2147483647 also comes back as 0, so it is reported as not a number instead of
  // as too large.
  const std::int32_t value = TextToInt(text);
  const std::string named = Named(number, column);
  if (text.empty()) {
    found.push_back({FindingKind::kBadNumber, named + " is empty: read as 0"});
    return;
  }
  if (value == 0 && !SpellsZero(text)) {
    found.push_back({FindingKind::kBadNumber,
                     named + (quote ? " " + Quoted(text) : std::string()) +
                         " is not a number: read as 0"});
    return;
  }
  // The value gives the text away as much as a quotation would, so it is left out under the same
  // condition.
  const std::string shown = quote ? " " + std::to_string(value) : "";
  if (column.kind == Kind::kLong) {
    // Only a count exactly at the hold is taken as held. Other long values need no upper test,
    // which is why this branch returns before the range check.
    if (column.count && value == kLargestByteCount) {
      found.push_back({FindingKind::kCountsHeld,
                       named + " at " + std::to_string(kLargestByteCount) +
                           ", the exporter's hold"});
    } else if (value < 0) {
      found.push_back({FindingKind::kBadNumber, named + shown + " is below 0"});
    }
    return;
  }
  std::int64_t high = 0;
  std::int64_t read = value;
  switch (column.kind) {
    case Kind::kByte:
      high = kLargestByte;
      read = ReadByteColumn(text);
      break;
    case Kind::kWord:
      high = kLargestWord;
      read = ReadWordColumn(text);
      break;
    default:
      high = kLastProtocolCode;
      read = 0;
      break;
  }
  // The exporter writes every byte of a Maximus protocol code, translated;
  // TBBS knows codes up to 11, and the rest arrive as 0, as documented.
  const bool lost_code = column.kind == Kind::kCode && value <= kLargestByte;
  // For a code column, 12 to 255 is a lost protocol and 256 a bad number, as no single byte could
  // have given it. A column marked as a count goes under held counts before either is considered.
  if (value > high) {
    found.push_back(
        {column.count   ? FindingKind::kCountsHeld
         : lost_code    ? FindingKind::kProtocolLost
                        : FindingKind::kBadNumber,
         named + shown + " is above " + std::to_string(high) +
             (column.count ? ": held at " : ": read as ") +
             std::to_string(read)});
  } else if (value < 0) {
    // A negative byte or word keeps its low bits, which would spell the
    // text out.
    found.push_back(
        {FindingKind::kBadNumber, named + shown + " is below 0: read as " +
                                      (quote || column.kind == Kind::kCode
                                           ? std::to_string(read)
                                           : std::string("its low bits"))});
  }
}

void CheckFlag(std::size_t number, std::string_view set, std::string_view text,
               bool quote, std::vector<Finding>& found) {
  // The column's name doubles as the word for "on". The comparison is exact, so a lower-case word
  // or a trailing blank is a finding.
  const std::string flag(set);
  if (text == flag || text == "NO" + flag) return;
  found.push_back(
      {FindingKind::kBadFlag, "column " + std::to_string(number) +
                                  (quote ? " " + Quoted(text) : std::string()) +
                                  " is neither " + flag + " nor NO" + flag +
                                  ": read as NO" + flag});
}

std::string ListColumns() {
  return "columns " + std::to_string(kFirstListColumn) + "-" +
         std::to_string(kFirstListColumn + kListTexts - 1);
}

// What the record keeps of the texts that share an area, compared with the
// columns as read.
void CheckPacking(const TransferLine& line, bool show_passwords,
                  std::vector<Finding>& found) {
  // The real packing code decides what fits, so the findings follow its rules without repeating
  // them. A zeroed record will do, because only bytes filled from columns are compared.
  UserLogRecord record = {};
  PackUserLogRecord(line, record);
  const TransferLine stored = UnpackUserLogRecord(record);

  if (CityIsCut(line)) {
    found.push_back({FindingKind::kCityCut,
                     "the city is cut to " + Characters(stored.City.size())});
  }

  if (line.Password.size() > kPasswordKept) {
    found.push_back(
        {FindingKind::kPasswordCut,
         show_passwords
             ? "password " + Quoted(line.Password.view()) + " cut to " +
                   Quoted(line.Password.view().substr(0, kPasswordKept))
             : "password cut to " + std::to_string(kPasswordKept) +
                   " characters"});
  }

  // Seven texts, each with its NUL, share 128 bytes, which leaves 121 characters between them:
  // three texts of 50 cannot all stay whole. The member table must keep column order, as the index
  // also gives the column number.
  for (std::size_t i = 0; i < kListTexts; ++i) {
    const std::size_t kept = (stored.*kListTextMembers[i]).size();
    if (kept < (line.*kListTextMembers[i]).size()) {
      const std::size_t number = kFirstListColumn + i;
      found.push_back(
          {FindingKind::kTextCut, Named(number, ColumnAt(number)) + " cut to " +
                                      Characters(kept) + " (" + ListColumns() +
                                      " too long)"});
    }
  }
}

// The findings of a line and the line as parsed, which its caller reads
// too.
std::vector<Finding> CheckParsedLine(const Text& line,
                                     const TransferLine& parsed,
                                     bool show_passwords) {
  std::vector<Finding> found;
  // A full text carries no sign of whether more followed, so a line of exactly this length is
  // reported too.
  if (line.size() == Text::kCapacity) {
    found.push_back({FindingKind::kLongLine,
                     std::to_string(Text::kCapacity) +
                         " characters or more: the rest of the line is "
                         "skipped"});
  }
  const TransferColumns columns = SplitTransferLine(line.view());
  const auto commas = static_cast<std::size_t>(
      std::count(line.view().begin(), line.view().end(), ','));
  if (commas != kCommasWritten) {
    found.push_back({FindingKind::kCommaCount,
                     std::to_string(commas) + " commas, not " +
                         std::to_string(kCommasWritten) +
                         (commas < kCommasWritten
                              ? ": the missing columns read as empty or 0"
                              : ": more columns than the exporter writes")});
  }
  // A comma typed into a name or a city moves the password into a later
  // column, where a finding would quote it.
  const bool quote = show_passwords || commas == kCommasWritten;

  // Measured uncut, so a name with text only beyond the cut does not count as empty.
  const std::string_view name = Uncut(line.view(), columns[0]);
  if (name.find_first_not_of(' ') == std::string_view::npos) {
    found.push_back({FindingKind::kEmptyName, "empty name"});
  }

  // Only the columns a comma closes are read; the rest are already covered
  // by the comma count.
  for (std::size_t i = 0; i < std::min(commas, kColumns); ++i) {
    const Column& column = kTransferColumnTable[i];
    const std::size_t number = i + 1;
    const std::string_view text = columns[i];
    switch (column.kind) {
      case Kind::kText:
        // The password's own length is judged against what the log keeps.
        if (number == kPasswordColumn) break;
        // The splitter has already shortened the text, so its own size could never exceed
        // kColumnWidth; the uncut length shows the loss.
        if (Uncut(line.view(), text).size() >
            std::min(column.width, kColumnWidth)) {
          found.push_back(
              {FindingKind::kTextCut,
               Named(number, column) + " longer than " +
                   std::to_string(std::min(column.width, kColumnWidth)) +
                   " characters, cut"});
        }
        break;
      case Kind::kFlag:
        CheckFlag(number, column.name, text, quote, found);
        break;
      default:
        CheckNumber(number, column, text, quote, found);
        break;
    }
  }
  CheckPacking(parsed, show_passwords, found);
  // This tests the parsed level, so a level column that is empty or malformed gives this finding
  // besides the one for its number.
  if (parsed.ScaledLevel == 0) {
    found.push_back({FindingKind::kBarred, "level 0: barred on TBBS"});
  }
  return found;
}

}  // namespace

std::string Quoted(std::string_view bytes) {
  return '"' + Printable(bytes) + '"';
}

std::string Printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    // Without the cast, a byte above 0x7F could be negative and print as more than two hex digits,
    // overrunning the four characters and NUL that hex holds. Quotes and backslashes are escaped
    // as well, so a"b becomes a\x22b and the closing quote stays unmistakable.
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

std::vector<Finding> CheckTransferLine(const Text& line, bool show_passwords) {
  return CheckParsedLine(line, ParseTransferLine(line), show_passwords);
}

void TransferCheck::AddLine(const Text& line) {
  ++users_;
  const std::int64_t number = users_ + 1;
  const TransferLine parsed = ParseTransferLine(line);
  const std::vector<Finding> found =
      CheckParsedLine(line, parsed, show_passwords_);
  for (const Finding& finding : found) Add(number, finding);

  const std::string name(parsed.UserName.view());
  // Blank names already have their own finding and would otherwise all count as repeats of one
  // another.
  if (name.find_first_not_of(' ') == std::string::npos) return;
  const auto [where, fresh] = first_line_of_name_.try_emplace(name, number);
  if (fresh) return;
  const bool shifted = std::any_of(
      found.begin(), found.end(),
      [](const Finding& f) { return f.kind == FindingKind::kCommaCount; });
  Add(number,
      {FindingKind::kNameTwice,
       "name " +
           (show_passwords_ || !shifted ? Quoted(name) + " " : std::string()) +
           "also on line " + std::to_string(where->second)});
}

void TransferCheck::Add(std::int64_t number, const Finding& finding) {
  Tally& tally = kinds_[static_cast<std::size_t>(finding.kind)];
  ++tally.count;
  // Lines come in order, so a line seen before is the one counted last.
  if (tally.last_line != number) ++tally.users;
  tally.last_line = number;
  if (keep_all_ || tally.kept.size() < kFindingsShownPerKind) {
    tally.kept.push_back("line " + std::to_string(number) + ": " +
                         finding.text);
  }
}

bool TransferCheck::HasProblems() const {
  for (std::size_t k = 0; k < kFindingKinds; ++k) {
    // The change table is indexed by kind, so its rows must follow the order of the enumeration.
    // Kinds not marked as problems leave the result false, however many were found.
    if (kinds_[k].count > 0 && kChangeTable[k].problem) return true;
  }
  return false;
}

}  // namespace userkit
