#include "viewer/user_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "exporter/convert_user.h"
#include "importer/convert_line.h"
#include "shared/coding.h"
#include "shared/transfer.h"

namespace userkit {

namespace {

constexpr std::size_t kMaximusLengthCode = maximus::kLengthCode.offset;
constexpr std::size_t kRecordSize1 = 180;
constexpr std::size_t kVersionLineWidth = 10;
constexpr std::size_t kPasswordKept = userlog::kPassword.width;
constexpr std::int32_t kLargestByteCount = 2147482624;

std::string_view Bytes(const std::uint8_t* p, std::size_t offset,
                       std::size_t width) {
  return {reinterpret_cast<const char*>(p + offset), width};
}

std::string_view WithoutPadding(std::string_view field) {
  while (!field.empty() && field.back() == '\0') field.remove_suffix(1);
  return field;
}

bool Holds(std::string_view text, char c) {
  return text.find(c) != std::string_view::npos;
}

// A line of a transfer file's start: '1' first, as the importer wants it,
// and a line end soon after, as no name or header record has.
bool LooksLikeVersionLine(std::string_view start, std::uint64_t length) {
  if (start.empty() || start[0] != '1') return false;
  const std::size_t end = start.find_first_of("\r\n\x1A");
  if (end == std::string_view::npos) return length <= kVersionLineWidth;
  return end <= kVersionLineWidth;
}

// Maximus writes the length code into every record; a file that is not a
// user file has it by chance in all of the first four at most rarely.
bool HasLengthCode(std::string_view start, std::uint64_t length,
                   std::size_t record_size, unsigned char code) {
  if (length < record_size) return false;
  const std::uint64_t records =
      std::min<std::uint64_t>(length / record_size, 4);
  for (std::uint64_t k = 0; k < records; ++k) {
    const std::size_t at = std::size_t(k) * record_size + kMaximusLengthCode;
    if (at >= start.size() || std::uint8_t(start[at]) != code) return false;
  }
  return true;
}

// Whole 512-byte records, and a first user record whose name ends in a NUL
// within its name and city field, as every log record's does.
bool LooksLikeUserLog(std::string_view start, std::uint64_t length) {
  if (length < userlog::kRecordSize || length % userlog::kRecordSize != 0) {
    return false;
  }
  if (length == userlog::kRecordSize) return true;
  if (start.size() < userlog::kRecordSize + userlog::kNameCity.width) {
    return false;
  }
  return Holds(start.substr(userlog::kRecordSize, userlog::kNameCity.width),
               '\0');
}

// The name and city a record keeps: the texts before the first two NULs.
void StoredNameCity(const UserLogRecord& record, std::string* name,
                    std::string* city) {
  const std::string_view area =
      Bytes(record, userlog::kNameCity.offset, userlog::kNameCity.width);
  const std::size_t first = area.find('\0');
  *name = std::string(area.substr(0, first));
  if (first == std::string_view::npos) {
    city->clear();
    return;
  }
  const std::string_view rest = area.substr(first + 1);
  *city = std::string(rest.substr(0, rest.find('\0')));
}

// The city is what the log's 49 characters for name and city cut first.
bool CityIsCut(const TransferLine& line) {
  UserLogRecord record = {};
  PackUserLogRecord(line, record);
  std::string name;
  std::string city;
  StoredNameCity(record, &name, &city);
  return city.size() < line.City.size();
}

bool CountIsHeld(std::uint32_t kilobytes) {
  return std::uint64_t(KilobytesToBytes(kilobytes)) !=
         std::uint64_t(kilobytes) * 1024;
}

// Printable ASCII as it is; any other byte as \xHH.
std::string Printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < ' ' || byte > '~' || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

struct FlagText {
  UserFlag flag;
  const char* word;
  const char* meaning;
};

constexpr FlagText kFlagTexts[] = {
    {kFlagDeleted, "deleted",
     "deleted in USER.BBS: userexp leaves the user out"},
    {kFlagBarred, "barred",
     "level below 0: exported with level 0, so still barred"},
    {kFlagNewPassword, "new-password",
     "the password is a digest: userexp makes a new one"},
    {kFlagPasswordCut, "password-cut",
     "password longer than 8 characters: TBBS keeps the first 8"},
    {kFlagPasswordComma, "password-comma",
     "comma in the password: userexp drops it"},
    {kFlagCountsHeld, "counts-held",
     "upload or download count too large: held at 2147482624 bytes"},
    {kFlagComma, "comma",
     "comma in name, city or phone: travels as ~, arrives as a comma"},
    {kFlagTilde, "tilde",
     "~ in name, city or phone: arrives as a comma in USERLOG.BBS"},
    {kFlagCityCut, "city-cut",
     "name and city together longer than 49: the city is cut"},
};

std::string FlagWords(std::uint32_t flags) {
  std::string out;
  for (const FlagText& text : kFlagTexts) {
    if ((flags & text.flag) == 0) continue;
    if (!out.empty()) out += ' ';
    out += text.word;
  }
  return out;
}

std::string Padded(std::string text, std::size_t width, bool right) {
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(text);
  }
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string Count(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Totals(const Listing& listing) {
  const std::size_t rows = listing.rows.size();
  std::size_t deleted = 0;
  for (const UserRow& row : listing.rows) {
    if (row.flags & kFlagDeleted) ++deleted;
  }
  switch (listing.kind) {
    case FileKind::kMaximus2:
    case FileKind::kMaximus3:
      return Count(rows, "record", "records") + ": userexp writes " +
             Count(rows - deleted, "user", "users") + ", " +
             std::to_string(deleted) + " deleted left out.\n";
    case FileKind::kTransfer:
      return Count(rows, "user line", "user lines") +
             ": userimp writes one user record for each.\n";
    default:
      return Count(rows, "user", "users") + " after the header record.\n";
  }
}

}  // namespace

FileKind RecognizeFile(std::string_view start, std::uint64_t length) {
  if (length == 0) return FileKind::kEmpty;
  if (LooksLikeVersionLine(start, length)) return FileKind::kTransfer;
  if (HasLengthCode(start, length, maximus::kRecordSize,
                    maximus::kLengthCodeMaximus2)) {
    return FileKind::kMaximus2;
  }
  if (HasLengthCode(start, length, maximus::kRecordSize3,
                    maximus::kLengthCodeMaximus3)) {
    return FileKind::kMaximus3;
  }
  if (LooksLikeUserLog(start, length)) return FileKind::kUserLog;
  // The exporter refuses any file whose first record says 0, so a listing
  // of it would show users that never travel.
  if (length >= kRecordSize1 && start.size() > kMaximusLengthCode &&
      std::uint8_t(start[kMaximusLengthCode]) == maximus::kLengthCodeMaximus1) {
    return FileKind::kMaximus1;
  }
  return FileKind::kUnknown;
}

std::size_t RecordSize(FileKind kind) {
  switch (kind) {
    case FileKind::kMaximus2:
      return maximus::kRecordSize;
    case FileKind::kMaximus3:
      return maximus::kRecordSize3;
    case FileKind::kMaximus1:
      return kRecordSize1;
    case FileKind::kUserLog:
      return userlog::kRecordSize;
    default:
      return 0;
  }
}

std::string_view DescribeKind(FileKind kind) {
  switch (kind) {
    case FileKind::kEmpty:
      return "empty file";
    case FileKind::kMaximus2:
      return "Maximus 2.x user file (240-byte records)";
    case FileKind::kMaximus3:
      return "Maximus 3.x user file (460-byte records)";
    case FileKind::kMaximus1:
      return "Maximus 1.x user file (180-byte records)";
    case FileKind::kTransfer:
      return "transfer file";
    case FileKind::kUserLog:
      return "TBBS user log (512-byte records, record 0 the header record)";
    default:
      return "not a user file userview knows";
  }
}

UserRow MaximusRow(std::int64_t number, const std::uint8_t* bytes,
                   std::size_t record_size) {
  // Every field the exporter reads lies in the first 240 bytes, in both
  // versions.
  std::uint8_t record[maximus::kRecordSize];
  std::memcpy(record, bytes, sizeof record);
  UserRow row;
  row.number = number;
  const std::string_view name = WithoutPadding(
      Bytes(record, maximus::kName.offset, maximus::kName.width));
  const std::string_view city = WithoutPadding(
      Bytes(record, maximus::kCity.offset, maximus::kCity.width));
  const std::string_view phone = WithoutPadding(
      Bytes(record, maximus::kPhone.offset, maximus::kPhone.width));
  const std::string_view password = WithoutPadding(
      Bytes(record, maximus::kPassword.offset, maximus::kPassword.width));
  row.name = std::string(name);
  row.city = std::string(city);
  row.level =
      static_cast<std::int16_t>(DecodeFixed16(record + maximus::kLevel.offset));
  row.calls = DecodeFixed16(record + maximus::kWord11.offset);
  if (IsDeletedUser(record)) {
    row.flags = kFlagDeleted;
    row.password = std::string(password);
    return row;
  }

  const TransferLine line = ConvertMaximusRecord(record);
  const bool digest =
      record_size == maximus::kRecordSize3 &&
      (record[maximus::kPasswordBits.offset] & maximus::kDigestPasswordBit);
  if (row.level < 0) row.flags |= kFlagBarred;
  if (digest) {
    row.flags |= kFlagNewPassword;
    row.password = "(digest)";
  } else {
    row.password = std::string(password);
    if (Holds(password, ',')) row.flags |= kFlagPasswordComma;
    if (line.Password.size() > kPasswordKept) row.flags |= kFlagPasswordCut;
  }
  if (CountIsHeld(DecodeFixed32(record + maximus::kKilobytes14.offset)) ||
      CountIsHeld(DecodeFixed32(record + maximus::kKilobytes15.offset))) {
    row.flags |= kFlagCountsHeld;
  }
  if (Holds(name, ',') || Holds(city, ',') || Holds(phone, ',')) {
    row.flags |= kFlagComma;
  }
  if (Holds(name, '~') || Holds(city, '~') || Holds(phone, '~')) {
    row.flags |= kFlagTilde;
  }
  if (CityIsCut(line)) row.flags |= kFlagCityCut;
  return row;
}

UserRow TransferRow(std::int64_t number, const Text& text) {
  const TransferLine line = ParseTransferLine(text);
  UserRow row;
  row.number = number;
  row.name = std::string(line.UserName.view());
  row.city = std::string(line.City.view());
  row.password = std::string(line.Password.view());
  row.level = line.ScaledLevel;
  row.calls = line.Word11;
  if (line.Password.size() > kPasswordKept) row.flags |= kFlagPasswordCut;
  if (line.ByteCount14 == kLargestByteCount ||
      line.ByteCount15 == kLargestByteCount) {
    row.flags |= kFlagCountsHeld;
  }
  if (Holds(line.UserName, '~') || Holds(line.City, '~') ||
      Holds(line.Phone, '~')) {
    row.flags |= kFlagTilde;
  }
  if (CityIsCut(line)) row.flags |= kFlagCityCut;
  return row;
}

UserRow UserLogRow(std::int64_t number, const std::uint8_t* bytes) {
  UserLogRecord record;
  std::memcpy(record, bytes, sizeof record);
  UserRow row;
  row.number = number;
  StoredNameCity(record, &row.name, &row.city);
  row.password = std::string(WithoutPadding(
      Bytes(record, userlog::kPassword.offset, userlog::kPassword.width)));
  row.level = record[userlog::kScaledLevel.offset];
  row.calls = DecodeFixed16(record + userlog::kWord11.offset);
  const auto count14 = static_cast<std::int32_t>(
      DecodeFixed32(record + userlog::kByteCount14.offset));
  const auto count15 = static_cast<std::int32_t>(
      DecodeFixed32(record + userlog::kByteCount15.offset));
  if (count14 == kLargestByteCount || count15 == kLargestByteCount) {
    row.flags |= kFlagCountsHeld;
  }
  return row;
}

std::string FormatTable(const Listing& listing, bool show_passwords) {
  std::string out = listing.file_name + ": " +
                    std::string(DescribeKind(listing.kind)) + "\n\n";
  std::size_t name_width = 4;
  std::size_t city_width = 4;
  std::size_t password_width = 8;
  std::vector<std::string> names;
  std::vector<std::string> cities;
  for (const UserRow& row : listing.rows) {
    names.push_back(Printable(row.name));
    cities.push_back(Printable(row.city));
    name_width = std::max(name_width, names.back().size());
    city_width = std::max(city_width, cities.back().size());
    if (show_passwords) {
      password_width = std::max(password_width, Printable(row.password).size());
    }
  }
  std::uint32_t seen = 0;
  auto line = [&](std::string number, std::string name, std::string city,
                  std::string password, std::string level, std::string calls,
                  std::string flags) {
    std::string text = Padded(std::move(number), 7, true) + "  " +
                       Padded(std::move(name), name_width, false) + "  " +
                       Padded(std::move(city), city_width, false) + "  ";
    if (show_passwords) {
      text += Padded(std::move(password), password_width, false) + "  ";
    }
    text += Padded(std::move(level), 5, true) + "  " +
            Padded(std::move(calls), 5, true) + "  " + flags;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + '\n';
  };
  line("Record", "Name", "City", "Password", "Level", "Calls", "Flags");
  for (std::size_t i = 0; i < listing.rows.size(); ++i) {
    const UserRow& row = listing.rows[i];
    seen |= row.flags;
    line(std::to_string(row.number), names[i], cities[i],
         show_passwords ? Printable(row.password) : std::string(),
         std::to_string(row.level), std::to_string(row.calls),
         FlagWords(row.flags));
  }
  out += '\n';
  out += Totals(listing);
  if (listing.bytes_left_over != 0) {
    out += "The last " + std::to_string(listing.bytes_left_over) +
           " bytes are not a whole record and are not listed";
    out += listing.kind == FileKind::kUserLog
               ? ".\n"
               : ": userexp stops there with a file error.\n";
  }
  if (seen != 0) {
    out += "\nFlags:\n";
    for (const FlagText& text : kFlagTexts) {
      if ((seen & text.flag) == 0) continue;
      out += "  " + Padded(text.word, 16, false) + text.meaning + '\n';
    }
  }
  return out;
}

std::string FormatCsvHeading(bool show_passwords) {
  return show_passwords ? "record,name,city,password,level,calls,flags\n"
                        : "record,name,city,level,calls,flags\n";
}

std::string FormatCsvRow(const UserRow& row, bool show_passwords) {
  std::string out = std::to_string(row.number) + ',' + CsvField(row.name) +
                    ',' + CsvField(row.city) + ',';
  if (show_passwords) out += CsvField(row.password) + ',';
  out += std::to_string(row.level) + ',' + std::to_string(row.calls) + ',' +
         FlagWords(row.flags) + '\n';
  return out;
}

}  // namespace userkit
