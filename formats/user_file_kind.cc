/*
 * Tells the Maximus versions apart by one byte of the first record, then answers by kind what
 * follows from it. The NG database, the transfer file and the user log never come out of
 * UserFileKindOf, so a caller has to recognise those by other means.
 */
#include "formats/user_file_kind.h"

#include "formats/maximus_record.h"
#include "formats/userlog_record.h"

namespace userkit {

UserFileKind UserFileKindOf(std::span<const std::uint8_t> head) {
  // A byte at offset n needs n + 1 bytes, so a head exactly as long as the offset is still too
  // short.
  if (head.size() <= maximus::kLengthCode.offset) {
    return UserFileKind::kMaximus2;
  }
  switch (head[maximus::kLengthCode.offset]) {
    case maximus::kLengthCodeMaximus1:
      return UserFileKind::kMaximus1;
    case maximus::kLengthCodeMaximus2:
      return UserFileKind::kMaximus2;
    case maximus::kLengthCodeMaximus3:
      return UserFileKind::kMaximus3;
    default:
      return UserFileKind::kUnknown;
  }
}

// A 0 is ambiguous: it is also the Maximus 1.x code, while UserFileKindOf calls a head too short
// Maximus 2.x.
std::uint8_t LengthCodeOf(std::span<const std::uint8_t> head) {
  return head.size() > maximus::kLengthCode.offset
             ? head[maximus::kLengthCode.offset]
             : 0;
}

std::size_t RecordSizeOf(UserFileKind kind) {
  switch (kind) {
    case UserFileKind::kMaximus2:
      return maximus::kRecordSize;
    case UserFileKind::kMaximus3:
      return maximus::kRecordSize3;
    case UserFileKind::kUserLog:
      return userlog::kRecordSize;
    // The NG database lands here too, although its rows become 240-byte records. Test for 0 before
    // dividing a file's size by the result.
    default:
      return 0;
  }
}

UserShape ShapeOf(UserFileKind kind) {
  switch (kind) {
    case UserFileKind::kTransfer:
      return UserShape::kTransferLine;
    case UserFileKind::kUserLog:
      return UserShape::kUserLogRecord;
    // Kinds whose records are not read also end here, so this shape does not show that a file can
    // be read.
    default:
      return UserShape::kMaximusRecord;
  }
}

// The views point at string literals and stay valid for the whole run.
std::string_view DescribeKind(UserFileKind kind) {
  switch (kind) {
    case UserFileKind::kMaximus2:
      return "Maximus 2.x user file (240-byte records)";
    case UserFileKind::kMaximus3:
      return "Maximus 3.x user file (460-byte records)";
    case UserFileKind::kMaximus1:
      return "Maximus 1.x user file (180-byte records)";
    case UserFileKind::kUnknown:
      return "user file of an unknown record length";
    case UserFileKind::kNgDatabase:
      return "Maximus NG user database (SQLite), rows as 2.x records";
    case UserFileKind::kTransfer:
      return "transfer file";
    case UserFileKind::kUserLog:
      return "TBBS user log (512-byte records, record 0 the header record)";
    default:
      return "not a file of this migration";
  }
}

}  // namespace userkit
