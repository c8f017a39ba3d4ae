#include "viewer/user_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "convert/convert_line.h"
#include "convert/convert_user.h"
#include "convert/maximus3_record.h"
#include "formats/sqlite_header.h"
#include "formats/transfer.h"
#include "shared/byte_order_mark.h"
#include "shared/coding.h"
#include "viewer/report_words.h"

namespace userkit {

namespace {

constexpr std::size_t kPrivWidth = 5;  // 0 to 65535

bool Holds(std::string_view text, char c) {
  return text.find(c) != std::string_view::npos;
}

bool IsPrintable(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte != 0x7F;
}

bool AllPrintable(std::string_view text) {
  return std::all_of(text.begin(), text.end(), IsPrintable);
}

// The last part of a path, either kind of separator.
bool IsUserLogName(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const std::string_view kUserLog = kUserLogName;
  if (name.size() != kUserLog.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kUserLog[i]) return false;
  }
  return true;
}

// A line of a transfer file's start: '1' first, as the importer wants it,
// and a line end soon after, as no name or header record has.
bool LooksLikeVersionLine(std::string_view start, std::uint64_t length) {
  // A byte-order mark in front, as some Windows editors save text, is
  // passed over by the transfer file's reader.
  if (start.starts_with(kByteOrderMark)) {
    start.remove_prefix(kByteOrderMark.size());
    length -= kByteOrderMark.size();
  }
  if (start.empty() || start[0] != '1') return false;
  const std::size_t end = start.find_first_of("\r\n\x1A");
  if (end == std::string_view::npos) return length <= kVersionPrefixWidth;
  return end <= kVersionPrefixWidth;
}

// A user record as the importer writes it: a NUL ends the name within the
// name and city field, and the name holds no control byte.
bool LooksLikeUserLogRecord(std::string_view record) {
  if (record.size() < userlog::kNameCity.width) return false;
  const std::string_view area = record.substr(0, userlog::kNameCity.width);
  const std::size_t end = area.find('\0');
  return end != std::string_view::npos && AllPrintable(area.substr(0, end));
}

// The header record is there and is not blank, and the first user record,
// when there is one, is a log record.
bool HasUserLogStart(std::string_view start, std::uint64_t length) {
  // length is the whole file's, start only its first bytes, so both must reach 512.
  if (length < userlog::kRecordSize || start.size() < userlog::kRecordSize) {
    return false;
  }
  const std::string_view header = start.substr(0, userlog::kRecordSize);
  if (header.find_first_not_of('\0') == std::string_view::npos) return false;
  // Under 1024 bytes there is no whole first user to test, so a log holding its header record
  // alone is accepted on that record.
  if (length < 2 * userlog::kRecordSize) return true;
  return LooksLikeUserLogRecord(start.substr(userlog::kRecordSize));
}

// A text of a Maximus record as Maximus reads it: up to its first NUL.
std::string_view MaximusText(const std::uint8_t* record,
                             maximus::Field field) {
  return {reinterpret_cast<const char*>(record + field.offset),
          maximus::TextLength(record + field.offset, field.width)};
}

// The 64-bit product cannot overflow, so a difference means KilobytesToBytes held the count.
// 2097151 kilobytes are 2147482624 bytes, the ceiling named in kFlagTexts; 2097152 would be
// 2147483648 and comes back smaller.
bool CountIsHeld(std::uint32_t kilobytes) {
  return std::uint64_t(KilobytesToBytes(kilobytes)) !=
         std::uint64_t(kilobytes) * 1024;
}

// The changes a row's flags can hold, in the order they are shown.
template <typename Visit>
void ForEachFlag(std::uint32_t flags, Visit visit) {
  for (std::size_t i = 0; i < kChanges; ++i) {
    const auto change = static_cast<Change>(i);
    if ((flags & Bit(change)) != 0) visit(InfoOf(change));
  }
}

// Blanks up to width columns, or nothing when the text fills them.
std::string Fill(std::size_t columns, std::size_t width) {
  return std::string(columns < width ? width - columns : 0, ' ');
}

std::string Right(const std::string& text, std::size_t width) {
  return Fill(text.size(), width) + text;
}

// A text cell: whole in a wide table, else cut to its width.
std::string Cell(std::string_view bytes, std::size_t width,
                 const TableLayout& layout) {
  // SIZE_MAX stands for no limit. The padding goes by shown.columns, not by the length of
  // shown.text, because a character may take several bytes in UTF-8.
  const ShownText shown =
      ShowTextIn(bytes, layout.form, layout.wide ? SIZE_MAX : width);
  return shown.text + Fill(shown.columns, width);
}

std::string PasswordShown(const UserRow& row, TextForm form) {
  return row.password_is_digest ? std::string("(digest)")
                                : ShowText(row.password, form);
}

// Where the flags column starts.
std::size_t FlagsColumn(const TableLayout& layout) {
  std::size_t column = 7 + 2 + layout.name_width + 2 + layout.city_width + 2;
  if (layout.show_passwords) column += layout.password_width + 2;
  if (layout.levels) column += kPrivWidth + 2;
  return column + 6 + 2 + 5 + 2;
}

std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

std::uint8_t LengthCodeOfStart(std::string_view start) {
  return LengthCodeOf(std::span(
      reinterpret_cast<const std::uint8_t*>(start.data()), start.size()));
}

std::string WhyNoUserLog(std::uint64_t length) {
  if (length % userlog::kRecordSize != 0) {
    return "its length is no TBBS user log's";
  }
  // A header record alone is a log with no users, so a file of whole
  // records is refused for its second record, as LooksLikeUserLogRecord
  // reads it.
  return "its second " + std::to_string(userlog::kRecordSize) +
         "-byte record is no TBBS user record: no printable name ended by a "
         "NUL in its first " + std::to_string(userlog::kNameCity.width) +
         " bytes";
}

Recognition RecognizeFile(std::string_view start, std::uint64_t length,
                          std::string_view name) {
  Recognition found;
  const bool user_log_name = IsUserLogName(name);
  if (length == 0) {
    // An empty file shows nothing; only its name says it was a log.
    if (user_log_name) {
      found.kind = UserFileKind::kUserLog;
      found.no_header = true;
    }
    return found;
  }
  if (LooksLikeVersionLine(start, length)) {
    found.kind = UserFileKind::kTransfer;
    return found;
  }
  // Whether it is NG's user database is found when it is opened.
  if (start.starts_with(kSqliteHeader)) {
    found.kind = UserFileKind::kNgDatabase;
    return found;
  }
  // As the exporter reads it. A start too short for the length code reads
  // as 2.x there, and is too short for a 2.x record too.
  const UserFileKind maximus = UserFileKindOf(std::span(
      reinterpret_cast<const std::uint8_t*>(start.data()), start.size()));
  const std::size_t maximus_size = RecordSizeOf(maximus);
  if (maximus_size != 0 && length >= maximus_size &&
      length % maximus_size == 0) {
    found.kind = maximus;
    return found;
  }
  if (length % userlog::kRecordSize == 0 && HasUserLogStart(start, length)) {
    found.kind = UserFileKind::kUserLog;
    return found;
  }
  // Cut short: the exporter reads the whole records and stops at the rest.
  if (maximus_size != 0 && length >= maximus_size) {
    found.kind = maximus;
    found.bytes_left_over = length % maximus_size;
    return found;
  }
  if ((length >= 2 * userlog::kRecordSize && HasUserLogStart(start, length)) ||
      user_log_name) {
    found.kind = UserFileKind::kUserLog;
    found.no_header = length < userlog::kRecordSize;
    found.bytes_left_over = found.no_header ? 0 : length % userlog::kRecordSize;
    return found;
  }
  if (length % maximus::kRecordSize1 == 0 && maximus == UserFileKind::kMaximus1 &&
      IsPrintable(start[0])) {
    found.kind = UserFileKind::kMaximus1;
  }
  // A USER.BBS of another BBS, or one whose first record is damaged: the
  // exporter refuses it, and it is no log either.
  if (found.kind == UserFileKind::kNotUserFile && maximus == UserFileKind::kUnknown) {
    found.kind = UserFileKind::kUnknown;
  }
  return found;
}

UserRow MaximusRow(std::int64_t number, const std::uint8_t* bytes,
                   bool digests_marked) {
  // Every field the exporter reads lies in the first 240 bytes, in both
  // versions.
  const MaximusRecordView record(bytes, maximus::kRecordSize);
  UserRow row;
  row.number = number;
  const std::string_view name = MaximusText(bytes, maximus::kName);
  const std::string_view city = MaximusText(bytes, maximus::kCity);
  const std::string_view phone = MaximusText(bytes, maximus::kPhone);
  const std::string_view password = MaximusText(bytes, maximus::kPassword);
  row.name = std::string(name);
  row.city = std::string(city);
  row.level =
      static_cast<std::int16_t>(DecodeFixed16(bytes + maximus::kLevel.offset));
  row.calls = DecodeFixed16(bytes + maximus::kWord11.offset);
  row.password_is_digest = digests_marked && HasDigestPassword(record);
  if (!row.password_is_digest) row.password = std::string(password);
  if (IsDeletedUser(record)) {
    row.flags = kFlagDeleted;
    return row;
  }

  const TransferLine line = ConvertMaximusRecord(record);
  if (line.ScaledLevel == 0) row.flags |= kFlagBarred;
  if (NeedsNewPassword(record, line, digests_marked)) {
    row.flags |= kFlagNewPassword;
  } else {
    if (Holds(password, ',')) row.flags |= kFlagPasswordComma;
    if (line.Password.size() > kPasswordKept) row.flags |= kFlagPasswordCut;
  }
  if (CountIsHeld(DecodeFixed32(bytes + maximus::kKilobytes14.offset)) ||
      CountIsHeld(DecodeFixed32(bytes + maximus::kKilobytes15.offset))) {
    row.flags |= kFlagCountsHeld;
  }
  if (line.Code21 > kLastProtocolCode) row.flags |= kFlagProtocolLost;
  if (Holds(name, ',') || Holds(city, ',') || Holds(phone, ',')) {
    row.flags |= kFlagComma;
  }
  if (Holds(name, '~') || Holds(city, '~') || Holds(phone, '~')) {
    row.flags |= kFlagTilde;
  }
  if (CityIsCut(line)) row.flags |= kFlagCityCut;
  return row;
}

void AddLevel(const access::LevelOrigin& origin, UserRow* row) {
  row->has_level = true;
  row->maximus_level = origin.level;
  row->level = origin.kept_class;
  if (row->flags & kFlagDeleted) return;
  if (origin.KeptClassDiffers()) row->flags |= kFlagOldClass;
  if (origin.rounded) row->flags |= kFlagLevelRounded;
}

UserRow TransferRow(std::int64_t number, const Text& text) {
  const TransferColumns columns = SplitTransferLine(text.view());
  const TransferLine line = ParseTransferColumns(columns);
  UserRow row;
  row.number = number;
  // The name and city as the file holds them: the importer upper-cases the
  // name and cuts both to their fields only as it packs them.
  row.name = std::string(columns[0]);
  row.city = std::string(columns[1]);
  row.password = std::string(line.Password.view());
  row.level = line.ScaledLevel;
  row.calls = line.Word11;
  if (line.ScaledLevel == 0) row.flags |= kFlagBarred;
  if (line.Password.size() > kPasswordKept) row.flags |= kFlagPasswordCut;
  if (line.ByteCount14 == kLargestByteCount ||
      line.ByteCount15 == kLargestByteCount) {
    row.flags |= kFlagCountsHeld;
  }
  // The parsed line holds the codes as the importer keeps them, a lost one
  // as 0: the columns themselves tell.
  for (std::size_t code = 0; code < 2; ++code) {
    if (ReadByteColumn(columns[kFirstProtocolColumn - 1 + code]) >
        kLastProtocolCode) {
      row.flags |= kFlagProtocolLost;
    }
  }
  if (Holds(line.UserName, '~') || Holds(line.City, '~') ||
      Holds(line.Phone, '~')) {
    row.flags |= kFlagTilde;
  }
  if (CityIsCut(line)) row.flags |= kFlagCityCut;
  return row;
}

UserRow UserLogRow(std::int64_t number, const std::uint8_t* record) {
  UserRow row;
  row.number = number;
  const TransferLine stored = UnpackUserLogRecord(record);
  row.name = std::string(stored.UserName.view());
  row.city = std::string(stored.City.view());
  row.password = std::string(stored.Password.view());
  row.level = stored.ScaledLevel;
  row.calls = stored.Word11;
  if (row.level == 0) row.flags |= kFlagBarred;
  if (stored.ByteCount14 == kLargestByteCount ||
      stored.ByteCount15 == kLargestByteCount) {
    row.flags |= kFlagCountsHeld;
  }
  return row;
}

UserRow RowOf(UserFileKind kind, const SourceUser& user) {
  switch (ShapeOf(kind)) {
    case UserShape::kTransferLine:
      return TransferRow(user.number, user.line);
    case UserShape::kUserLogRecord:
      return UserLogRow(user.number, user.record);
    case UserShape::kMaximusRecord:
      break;
  }
  UserRow row = MaximusRow(user.number, user.record, MarksDigests(kind));
  if (user.has_level) AddLevel(user.level, &row);
  return row;
}

std::string FlagWords(std::uint32_t flags) {
  std::string out;
  ForEachFlag(flags, [&](const ChangeInfo& info) {
    if (!out.empty()) out += ' ';
    out += info.word;
  });
  return out;
}

// ---------------------------------------------------------------- table

TableLayout MakeTableLayout(TextForm form, bool show_passwords, bool wide,
                            UserFileKind kind) {
  TableLayout layout;
  layout.form = form;
  layout.show_passwords = show_passwords;
  layout.wide = wide;
  layout.levels = HasLevels(kind);
  if (wide) {
    // As wide as the fields of the Maximus record and the transfer file.
    layout.name_width = maximus::kName.width;
    layout.city_width = maximus::kCity.width;
    layout.password_width = maximus::kPassword.width;
  } else if (show_passwords) {
    // The Priv column takes its room from the texts, so that the longest
    // flag still ends by the 79th column.
    layout.name_width = layout.levels ? 11 : 15;
    layout.city_width = layout.levels ? 8 : 10;
    layout.password_width = layout.levels ? 9 : 10;
  } else {
    layout.name_width = layout.levels ? 16 : 19;
    layout.city_width = layout.levels ? 10 : 14;
  }
  return layout;
}

std::string FormatTableHeading(std::string_view file_name, UserFileKind kind,
                               const TableLayout& layout) {
  std::string line = Right("Record", 7) + "  " + Cell("Name", layout.name_width, layout) +
                     "  " + Cell("City", layout.city_width, layout) + "  ";
  if (layout.show_passwords) {
    line += Cell("Password", layout.password_width, layout) + "  ";
  }
  if (layout.levels) line += " Priv  ";
  line += " Level  Calls  Flags";
  return ShowPath(file_name) + ": " +
         std::string(DescribeKind(kind)) + "\n\n" + line + '\n';
}

std::string FormatTableRow(const UserRow& row, const TableLayout& layout) {
  std::string line = Right(std::to_string(row.number), 7) + "  " +
                     Cell(row.name, layout.name_width, layout) + "  " +
                     Cell(row.city, layout.city_width, layout) + "  ";
  if (layout.show_passwords) {
    const std::string password = PasswordShown(row, layout.form);
    line += row.password_is_digest
                ? password + Fill(password.size(), layout.password_width)
                : Cell(row.password, layout.password_width, layout);
    line += "  ";
  }
  if (layout.levels) {
    line += Right(std::to_string(row.maximus_level), kPrivWidth) + "  ";
  }
  line += Right(std::to_string(row.level), 6) + "  " +
          Right(std::to_string(row.calls), 5) + "  ";

  // Flags that do not fit go on under the flags column.
  const std::size_t flags_column = FlagsColumn(layout);
  std::size_t column = flags_column;
  bool first_on_line = true;
  ForEachFlag(row.flags, [&](const ChangeInfo& info) {
    const std::size_t width = info.word.size();
    const std::size_t needed = width + (first_on_line ? 0 : 1);
    if (!layout.wide && !first_on_line && column + needed > kConsoleWidth) {
      line = TrimRight(std::move(line)) + '\n' + std::string(flags_column, ' ');
      column = flags_column;
      first_on_line = true;
    }
    if (!first_on_line) {
      line += ' ';
      ++column;
    }
    line += info.word;
    column += width;
    first_on_line = false;
  });
  return TrimRight(std::move(line)) + '\n';
}

std::string FormatTableEnd(const ListingTotals& totals) {
  std::string out = "\n";
  switch (totals.recognition.kind) {
    case UserFileKind::kMaximus2:
    case UserFileKind::kMaximus3:
    case UserFileKind::kNgDatabase:
      out += Count(totals.rows, "record", "records") + ": userexp writes " +
             Count(totals.rows - totals.deleted, "user", "users") + ", " +
             std::to_string(totals.deleted) + " deleted left out.\n";
      break;
    case UserFileKind::kTransfer:
      out += Count(totals.rows, "user line", "user lines") +
             ": userimp writes one user record for each.\n";
      break;
    default:
      out += Count(totals.rows, "user", "users") +
             " after the header record.\n";
      break;
  }
  const Recognition& found = totals.recognition;
  if (found.no_header) {
    out += "The file is too short to hold the header record: the log is "
           "damaged.\n";
  } else if (found.bytes_left_over != 0) {
    out += "The last " + std::to_string(found.bytes_left_over) +
           " bytes are not a whole record and are not listed: the file was "
           "cut short";
    out += totals.recognition.kind == UserFileKind::kUserLog
               ? ".\n"
               : ", and userexp stops there with a file error.\n";
  }
  if (totals.flags_seen != 0) {
    out += "\nFlags:\n";
    ForEachFlag(totals.flags_seen, [&](const ChangeInfo& info) {
      out += "  " + std::string(info.word) + Fill(info.word.size(), 16) +
             std::string(info.meaning) + '\n';
    });
  }
  return out;
}

// ---------------------------------------------------------------- CSV

std::string CsvText(std::string_view shown, bool guard_formulas) {
  // Guarding comes before quoting, so the added apostrophe lands inside the quotes: =1,2 becomes
  // '=1,2 and then "'=1,2".
  std::string field;
  if (guard_formulas && !shown.empty() &&
      std::string_view("=+-@\t\r").find(shown[0]) != std::string_view::npos) {
    field = "'";
  }
  field += shown;
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string FormatCsvHeading(const CsvOptions& options) {
  return std::string("record,name,city,") +
         (options.show_passwords ? "password," : "") +
         (options.levels ? "priv," : "") + "level,calls,flags\r\n";
}

std::string FormatCsvRow(const UserRow& row, const CsvOptions& options) {
  auto text = [&](std::string_view bytes) {
    return CsvText(ShowText(bytes, options.form), options.guard_formulas);
  };
  std::string out = std::to_string(row.number) + ',' + text(row.name) + ',' +
                    text(row.city) + ',';
  if (options.show_passwords) {
    out += row.password_is_digest ? std::string("(digest)")
                                  : text(row.password);
    out += ',';
  }
  if (options.levels) out += std::to_string(row.maximus_level) + ',';
  out += std::to_string(row.level) + ',' + std::to_string(row.calls) + ',' +
         FlagWords(row.flags) + "\r\n";
  return out;
}

}  // namespace userkit
