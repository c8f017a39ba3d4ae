// The users of a Maximus USER.BBS, a transfer file or a TBBS USERLOG.BBS as
// rows of a listing, with flags for what the migration changes. Pure: bytes
// in, rows and text out. The flags come from the programs' own conversions,
// so the listing says what the programs will do.
#ifndef USERKIT_VIEWER_USER_LIST_H_
#define USERKIT_VIEWER_USER_LIST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/text.h"

namespace userkit {

enum class FileKind {
  kEmpty,
  kMaximus2,  // 240-byte records, byte 161 is 12
  kMaximus3,  // 460-byte records, byte 161 is 23
  kMaximus1,  // byte 161 is 0: 180-byte records, which userexp refuses
  kTransfer,
  kUserLog,
  kUnknown,
};

// Enough of a file's start to recognise it: four of the largest records.
constexpr std::size_t kRecognitionBytes = 4 * 460;

// From the first bytes of a file (up to kRecognitionBytes) and its length.
FileKind RecognizeFile(std::string_view start, std::uint64_t length);

// The size of one record of the kind; 0 for a text file or no kind.
std::size_t RecordSize(FileKind kind);

// One line of description: "Maximus 2.x user file (240-byte records)".
std::string_view DescribeKind(FileKind kind);

// What the migration changes for one user, one bit each.
enum UserFlag : std::uint32_t {
  kFlagDeleted = 1u << 0,
  kFlagBarred = 1u << 1,
  kFlagNewPassword = 1u << 2,
  kFlagPasswordCut = 1u << 3,
  kFlagPasswordComma = 1u << 4,
  kFlagCountsHeld = 1u << 5,
  kFlagComma = 1u << 6,
  kFlagTilde = 1u << 7,
  kFlagCityCut = 1u << 8,
};

struct UserRow {
  std::int64_t number = 0;  // record number in the file (1 the first user)
  std::string name;
  std::string city;
  std::string password;    // shown only when asked for
  std::int32_t level = 0;  // as the file holds it
  std::int64_t calls = 0;
  std::uint32_t flags = 0;
};

// A record of a Maximus USER.BBS, record_size bytes (240 or 460).
UserRow MaximusRow(std::int64_t number, const std::uint8_t* record,
                   std::size_t record_size);
// A user line of a transfer file as the transfer file's reader returns it.
UserRow TransferRow(std::int64_t number, const Text& line);
// A user record (not record 0) of a USERLOG.BBS, 512 bytes.
UserRow UserLogRow(std::int64_t number, const std::uint8_t* record);

struct Listing {
  std::string file_name;
  FileKind kind = FileKind::kUnknown;
  std::vector<UserRow> rows;
  std::uint64_t bytes_left_over = 0;  // after the last whole record
};

// For people: a heading, one row per user, the totals and what each flag
// that occurs means.
std::string FormatTable(const Listing& listing, bool show_passwords);

// For scripts: a heading row, then one row per user; texts as their bytes,
// quoted when they hold a comma, a quote or a line end.
std::string FormatCsvHeading(bool show_passwords);
std::string FormatCsvRow(const UserRow& row, bool show_passwords);

}  // namespace userkit

#endif  // USERKIT_VIEWER_USER_LIST_H_
