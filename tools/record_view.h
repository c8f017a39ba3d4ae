// Readable text of the records on both sides of a migration, so a sysop can
// see what came across. The numbered fields carry the names of the transfer
// columns they travel in (Byte5, Word11, ...), on both sides alike.
#ifndef USERKIT_TOOLS_RECORD_VIEW_H_
#define USERKIT_TOOLS_RECORD_VIEW_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/usergen.h"

namespace usergen {

// The bytes in double quotes; a byte outside ' ' to '~', or a '"' or '\', as
// \xHH.
std::string Quote(std::string_view bytes);

// Several lines, each ending in '\n'.
std::string DescribeMaximusRecord(const MaximusRecord& record);

// What the header record says about the file: its size in records and
// whether that is whole, and the bytes a new log has cleared.
std::string DescribeUserLogFile(const UserLogRecord& header,
                                std::uint64_t file_size);

// Several lines, each ending in '\n'. header is record 0 of the same file:
// the record's header bytes are checked against it.
std::string DescribeUserLogRecord(const UserLogRecord& record,
                                  const UserLogRecord& header);

}  // namespace usergen

#endif  // USERKIT_TOOLS_RECORD_VIEW_H_
