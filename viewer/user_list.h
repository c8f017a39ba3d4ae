// The users of a Maximus USER.BBS, a transfer file or a TBBS USERLOG.BBS as
// rows of a listing, with flags for what the migration changes. Pure: bytes
// in, rows and text out. The flags come from the programs' own conversions,
// so the listing says what the programs will do. Rows are formatted one at
// a time, in fixed columns, so a listing is written as its file is read.
#ifndef USERKIT_VIEWER_USER_LIST_H_
#define USERKIT_VIEWER_USER_LIST_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/access_classes.h"
#include "formats/maximus_record.h"
#include "formats/user_changes.h"
#include "formats/user_file_kind.h"
#include "formats/userlog_record.h"
#include "shared/text.h"
#include "sources/user_source.h"
#include "viewer/cp437.h"

namespace userkit {

// What recognition found: the kind, and whether the file is damaged.
struct Recognition {
  UserFileKind kind = UserFileKind::kNotUserFile;
  // Bytes after the last whole record: the file was cut short. Its whole
  // records are listed all the same.
  std::uint64_t bytes_left_over = 0;
  // A USERLOG.BBS too short to hold its header record (an empty one
  // included): damaged, with no user to list.
  bool no_header = false;
};

// Enough of a file's start to recognise it: two of the largest records.
constexpr std::size_t kRecognitionBytes =
    2 * std::max(userlog::kRecordSize, maximus::kRecordSize3);

// Byte 161 of a file that RecognizeFile found of kUnknownLength.
std::uint8_t LengthCodeOfStart(std::string_view start);

// Why a file RecognizeFile found of kUnknown is no TBBS user log either, as
// a phrase: its length, or, when that is whole 512-byte records, its first
// user record.
std::string WhyNoUserLog(std::uint64_t length);

// From the first bytes of a file (up to kRecognitionBytes), its length and
// its name (only a name of USERLOG.BBS counts, for a log too damaged to
// show what it is). The rules are the programs' own: Maximus 2.x or 3.x by
// the exporter's (byte 161 of the first record); a TBBS log by its header
// record and whole 512-byte records; a transfer file by its version line.
Recognition RecognizeFile(std::string_view start, std::uint64_t length,
                          std::string_view name);

// What the migration changes for one user, one bit each, as the table of
// changes names and judges them.
enum UserFlag : std::uint32_t {
  kFlagDeleted = Bit(Change::kDeleted),
  kFlagBarred = Bit(Change::kBarred),
  kFlagNewPassword = Bit(Change::kNewPassword),
  kFlagPasswordCut = Bit(Change::kPasswordCut),
  kFlagPasswordComma = Bit(Change::kPasswordComma),
  kFlagCountsHeld = Bit(Change::kCountsHeld),
  kFlagProtocolLost = Bit(Change::kProtocolLost),
  kFlagComma = Bit(Change::kComma),
  kFlagTilde = Bit(Change::kTilde),
  kFlagCityCut = Bit(Change::kCityCut),
  kFlagOldClass = Bit(Change::kOldClass),
  kFlagLevelRounded = Bit(Change::kLevelRounded),
};

struct UserRow {
  std::int64_t number = 0;  // record number in the file (1 the first user)
  std::string name;         // bytes as the file holds them
  std::string city;
  std::string password;    // shown only when asked for
  bool password_is_digest = false;
  // As the file holds it: the 2.x class, in an NG database the class its
  // level maps to.
  std::int32_t level = 0;
  // Maximus 3 and NG: the level (0 to 65535) the class comes from.
  bool has_level = false;
  std::int64_t maximus_level = 0;
  std::int64_t calls = 0;
  std::uint32_t flags = 0;
};

// A record of a Maximus USER.BBS or an NG database: its first 240 bytes,
// and whether its records mark digests (3.x and NG, whose password may be a
// digest).
UserRow MaximusRow(std::int64_t number, const std::uint8_t* record,
                   bool digests_marked);
// The level a Maximus 3 or NG user's class came from, with its flags.
void AddLevel(const access::LevelOrigin& origin, UserRow* row);
// A user line of a transfer file as the transfer file's reader returns it.
UserRow TransferRow(std::int64_t number, const Text& line);
// A user record (not record 0) of a USERLOG.BBS, 512 bytes.
UserRow UserLogRow(std::int64_t number, const std::uint8_t* record);
// The listing's row for a user of the kind, as its source gave it.
UserRow RowOf(UserFileKind kind, const SourceUser& user);

// ---------------------------------------------------------------- table

// The columns of the table. Without wide, every row fits 79 columns: a
// longer name, city or password is cut with a mark, and flags that do not
// fit go on to lines of their own under the flags column. With wide, texts
// are whole, in columns as wide as the formats' fields.
struct TableLayout {
  TextForm form = TextForm::kUtf8;
  bool show_passwords = false;
  bool wide = false;
  bool levels = false;  // a Priv column, Maximus's level, before the class
  std::size_t name_width = 0;
  std::size_t city_width = 0;
  std::size_t password_width = 0;
};
TableLayout MakeTableLayout(TextForm form, bool show_passwords, bool wide,
                            UserFileKind kind);

constexpr std::size_t kConsoleWidth = 79;

// The file's name and kind, a blank line and the heading row.
std::string FormatTableHeading(std::string_view file_name, UserFileKind kind,
                               const TableLayout& layout);
// One user: a line, or more when the flags go on.
std::string FormatTableRow(const UserRow& row, const TableLayout& layout);

// What the end of a table says: counted while the rows went by.
struct ListingTotals {
  std::uint64_t rows = 0;
  std::uint64_t deleted = 0;
  std::uint32_t flags_seen = 0;
  Recognition recognition;
  void Count(const UserRow& row) {
    ++rows;
    if (row.flags & kFlagDeleted) ++deleted;
    flags_seen |= row.flags;
  }
};
// The totals, a damaged file's last bytes, and what each flag seen means.
std::string FormatTableEnd(const ListingTotals& totals);

// The flags as words, separated by blanks.
std::string FlagWords(std::uint32_t flags);

// ---------------------------------------------------------------- CSV

// RFC 4180: a heading row, then one row per user, each ending in CR LF;
// fields with a comma, a quote, CR or LF quoted, quotes doubled. Texts are
// shown in the form given (control bytes as \xHH in every form). With
// guard_formulas, a text field that begins with '=', '+', '-', '@', tab or
// CR gets a leading "'", so a spreadsheet takes it as text, not a formula.
struct CsvOptions {
  TextForm form = TextForm::kUtf8;
  bool show_passwords = false;
  bool guard_formulas = true;
  bool levels = false;  // a priv column, Maximus's level, before the class
};
std::string FormatCsvHeading(const CsvOptions& options);
std::string FormatCsvRow(const UserRow& row, const CsvOptions& options);
// One text field as it is written.
std::string CsvText(std::string_view shown, bool guard_formulas);

}  // namespace userkit

#endif  // USERKIT_VIEWER_USER_LIST_H_
