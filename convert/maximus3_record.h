// What a Maximus 3.x record needs beyond the 2.x conversion, and the new
// password a user gets whose own cannot be exported. Pure: bytes in, answers
// out.
#ifndef USERKIT_CONVERT_MAXIMUS3_RECORD_H_
#define USERKIT_CONVERT_MAXIMUS3_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "convert/convert_user.h"
#include "formats/access_classes.h"
#include "formats/maximus_record.h"
#include "shared/text.h"

namespace userkit {

// A 3.x record whose password field holds an MD5 digest rather than the
// password: no password can be exported for that user. The bit lies in the
// first 240 bytes, the part a 3.x record shares with a 2.x one.
bool HasDigestPassword(MaximusRecordView record);

// The password field held commas and nothing else, so the line, which drops
// them, has no password: the field starts with a comma, and nothing is left.
// Inline: it is asked for every record.
inline bool LostPasswordToCommas(MaximusRecordView record,
                                 const TransferLine& line) {
  return line.Password.empty() && record[maximus::kPassword.offset] == ',';
}

// The exporter writes a new password for this user, as no password of the
// record can be: it holds a digest (where the records mark digests: 3.x
// files and NG databases), or commas only, which the line drops.
inline bool NeedsNewPassword(MaximusRecordView record, const TransferLine& line,
                             bool digests_marked) {
  return (digests_marked && HasDigestPassword(record)) ||
         LostPasswordToCommas(record, line);
}

// The part of a 3.x record that has a 2.x record's layout.
inline MaximusRecordView CommonPart(
    std::span<const std::uint8_t, maximus::kRecordSize3> record) {
  return record.first<maximus::kRecordSize>();
}

// A 3.x record as the 2.x record the conversion reads: its first 240 bytes,
// with the class of its level (not the old copy) in the level word.
maximus::RecordBytes Maximus2Part(
    std::span<const std::uint8_t, maximus::kRecordSize3> record,
    const access::ClassTable& classes, access::LevelOrigin* origin);

constexpr std::size_t kNewPasswordLength = 8;
// Enough random bytes that one call almost never runs short.
constexpr std::size_t kNewPasswordRandomBytes = 16;

// A password of 8 letters and digits from random bytes. Bytes from 248 up are
// skipped, so that each of the 62 symbols is equally likely; nothing when
// fewer than 8 bytes are left to use.
std::optional<Text> PasswordFromRandomBytes(
    std::span<const std::uint8_t> random);

}  // namespace userkit

#endif  // USERKIT_CONVERT_MAXIMUS3_RECORD_H_
