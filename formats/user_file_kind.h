// The kinds of file that hold users, and what each kind says about its users:
// how long its records are, how a user is held, whether a password may be a
// digest. Every program decides a file's kind, and what follows from it, here.
#ifndef USERKIT_FORMATS_USER_FILE_KIND_H_
#define USERKIT_FORMATS_USER_FILE_KIND_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace userkit {

enum class UserFileKind {
  kMaximus1,  // 180-byte records of Maximus 1.x or Opus: not read
  kMaximus2,  // 240-byte records
  kMaximus3,  // 460-byte records
  // A user file of another BBS, or one whose first record is damaged: byte
  // 161 holds no Maximus code. Not read.
  kUnknown,
  kNgDatabase,  // the SQLite user database of Maximus NG: rows as 2.x records
  kTransfer,
  kUserLog,      // TBBS USERLOG.BBS: 512-byte records, record 0 the header
  kNotUserFile,  // not a file of this migration
};

// The kind of a USER.BBS from the first bytes of its first record (as many
// as there are, up to the length code): 12 is Maximus 2.x, 23 is 3.x, 0 is
// 1.x, and any other code is unknown, since reading such a file as either
// would cut its records into junk users. An empty file and a file too short
// to hold the code read as Maximus 2.x, so a file cut short stops where it
// always did. Every reader of USER.BBS decides by this.
UserFileKind UserFileKindOf(std::span<const std::uint8_t> head);

// The length code that UserFileKindOf read; 0 when head is too short.
std::uint8_t LengthCodeOf(std::span<const std::uint8_t> head);

// Bytes per record of a kind whose records are read; 0 for any other.
std::size_t RecordSizeOf(UserFileKind kind);

// How a user of a kind is held: every kind of input gives one of these, so
// a new source of Maximus records is listed and compared as USER.BBS is.
enum class UserShape {
  kMaximusRecord,  // 240 bytes in the 2.x layout (a 3.x record's first part)
  kTransferLine,   // a user line as the transfer file's reader returns it
  kUserLogRecord,  // 512 bytes, a user record of USERLOG.BBS
};
UserShape ShapeOf(UserFileKind kind);

// Maximus 3 and NG: a record's digest bit marks a password stored as a
// digest (in a 2.x file the bit means nothing), and each user has a level
// beside the 2.x class. Inline: they are asked for every record.
constexpr bool MarksDigests(UserFileKind kind) {
  return kind == UserFileKind::kMaximus3 || kind == UserFileKind::kNgDatabase;
}
constexpr bool HasLevels(UserFileKind kind) { return MarksDigests(kind); }

// One line of description: "Maximus 2.x user file (240-byte records)".
std::string_view DescribeKind(UserFileKind kind);

}  // namespace userkit

#endif  // USERKIT_FORMATS_USER_FILE_KIND_H_
