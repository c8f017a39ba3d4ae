// A transfer line packed into a TBBS user log record. Pure: columns in,
// bytes out.
#ifndef USERKIT_CONVERT_CONVERT_LINE_H_
#define USERKIT_CONVERT_CONVERT_LINE_H_

#include <cstdint>

#include "formats/transfer.h"
#include "formats/userlog_record.h"

namespace userkit {

using UserLogRecord = std::uint8_t[userlog::kRecordSize];

// The header record as it is written back: bytes 250 to 255 cleared.
void ClearHeaderTail(UserLogRecord& header);

// The record every user starts from: the header's bytes where the log keeps
// them, zeros where it keeps nothing.
void BuildRecordTemplate(const UserLogRecord& header, UserLogRecord& record);

// Overwrites every field of the record's 512 bytes that a column fills, in
// full, and bits 0 and 1 of the flags byte; every other byte keeps its value:
// the template's, in a record that started from it.
void PackUserLogRecord(const TransferLine& line, std::uint8_t* record);

}  // namespace userkit

#endif  // USERKIT_CONVERT_CONVERT_LINE_H_
