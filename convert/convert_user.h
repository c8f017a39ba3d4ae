// A Maximus user record turned into a transfer line. Pure: bytes in, columns
// out.
#ifndef USERKIT_CONVERT_CONVERT_USER_H_
#define USERKIT_CONVERT_CONVERT_USER_H_

#include <cstdint>
#include <span>

#include "formats/maximus_record.h"
#include "formats/transfer.h"

namespace userkit {

// A 2.x record, or the first 240 bytes of a 3.x record, which hold every
// field the transfer file has a column for at the same offsets.
using MaximusRecordView = std::span<const std::uint8_t, maximus::kRecordSize>;

// The sysop deleted this user; the record stays in USER.BBS until the file
// is packed, and it must not come back as a user.
// Inline: it is asked for every record.
inline bool IsDeletedUser(MaximusRecordView record) {
  return (record[maximus::kDeleteBits.offset] & maximus::kDeletedBit) != 0;
}

// The 29 columns for one record. Commas in the name, city and phone become
// '~', commas in the password are dropped, CR and 0x1A in any text become a
// blank, so that every record gives exactly one line that reads back whole.
TransferLine ConvertMaximusRecord(MaximusRecordView record);

// Column 4: levels 0 to 10 scaled by 25, higher levels 255, and a negative
// (barred) level 0.
std::uint8_t ScaleLevel(std::uint8_t low, std::uint8_t high);

// Columns 21 and 22: the Maximus code translated to its TBBS number.
std::uint8_t TranslateCode(std::uint8_t code);

// Columns 14 and 15: kilobytes as bytes, held at the largest multiple of
// 1024 that a signed 32-bit column takes.
std::int32_t KilobytesToBytes(std::uint32_t kilobytes);

}  // namespace userkit

#endif  // USERKIT_CONVERT_CONVERT_USER_H_
