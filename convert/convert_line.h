// A transfer line packed into a TBBS user log record, and a record read back
// into its columns. Pure: columns in, bytes out, and back.
#ifndef USERKIT_CONVERT_CONVERT_LINE_H_
#define USERKIT_CONVERT_CONVERT_LINE_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "formats/transfer.h"
#include "formats/userlog_record.h"

namespace userkit {

using UserLogRecord = std::uint8_t[userlog::kRecordSize];

// The log keeps this many characters of a password; the rest is cut.
constexpr std::size_t kPasswordKept = userlog::kPassword.width;

// The list texts, columns kFirstListColumn on, in column order: the record
// keeps them one after the other in a single area.
using ListTextMember = Text TransferLine::*;
inline constexpr std::array<ListTextMember, kListTexts> kListTextMembers = {
    &TransferLine::Text23, &TransferLine::Text24, &TransferLine::Text25,
    &TransferLine::Text26, &TransferLine::Text27, &TransferLine::Phone,
    &TransferLine::Text29};

// The header record as it is written back: bytes 250 to 255 cleared.
void ClearHeaderTail(UserLogRecord& header);

// The record every user starts from: the header's bytes where the log keeps
// them, zeros where it keeps nothing.
void BuildRecordTemplate(const UserLogRecord& header, UserLogRecord& record);

// Overwrites every field of the record's 512 bytes that a column fills, in
// full, and bits 0 and 1 of the flags byte; every other byte keeps its value:
// the template's, in a record that started from it.
void PackUserLogRecord(const TransferLine& line, std::uint8_t* record);

// Every field of a user record read back into its column, as the record
// holds it: texts up to their NUL (',' where the line had '~'), the
// password and text 18 without the NULs that fill them, the time in seconds
// again. A record the importer wrote gives the line it packed, but
// for what the packing changes.
TransferLine UnpackUserLogRecord(const std::uint8_t* record);

// The city is what the record's room for name and city cuts first: true
// when the record keeps less of the line's city than the line holds.
bool CityIsCut(const TransferLine& line);

}  // namespace userkit

#endif  // USERKIT_CONVERT_CONVERT_LINE_H_
