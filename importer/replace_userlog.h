// The old TBBS user log replaced, in the order a run meets it: its header
// record read, what would stop the replacement part way looked for, the
// sysop's word on a saved log it deletes, then the backups made, the index
// dropped and the new pointer file written.
#ifndef USERKIT_IMPORTER_REPLACE_USERLOG_H_
#define USERKIT_IMPORTER_REPLACE_USERLOG_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>

#include "formats/userlog_record.h"
#include "importer/import_state.h"

namespace userkit {

// Requires USERLOG.BBS and reads its record 0 into the header buffer.
void ReadHeaderRecord(ImportState& state);

// Something that would stop the replacement part way: a file the run must
// delete or rename but cannot, or a directory it cannot change.
struct ReplacementObstacle {
  std::string name;
  std::string reason;
  // One screen line: the name and the reason.
  std::string Line() const { return name + ": " + reason; }
};

// The lock against change on the named file or directory (see
// platform::ChangeLockOf) and what follows from it; none when it has none.
std::optional<std::string> LockReason(const char* name,
                                      std::string_view consequence);

// The first obstacle in the order the run meets them, or none. The run and
// --check both ask here, so they cannot disagree. Looks only; opens nothing.
std::optional<ReplacementObstacle> FindReplacementObstacle();

// The stop a failed deletion or rename would give, with the obstacle's line
// above it, when there is an obstacle; otherwise returns.
void StopAtReplacementObstacle();

// The length of the named file; none when it cannot be opened and measured.
std::optional<std::uint64_t> LengthOf(const char* name);
// The users of a log of whole records after its header record; none when
// the file is missing, unreadable or not such a log.
std::optional<std::int64_t> UsersInLog(const char* name);
// "1 user", "3 users".
std::string Users(std::int64_t count);
// A log for the sysop: "3 users", or its length when it is not a log of
// whole records.
std::string DescribeLog(const char* name);

// A second import deletes what may be the only copy of the original log:
// at a terminal the sysop says so first. Without one the run goes on as it
// always has; --check shows a script the same warning.
void ConfirmBackupDeletion(bool assume_yes);

// Old backups and the index deleted, USERLOG.PTR (when present) and then
// USERLOG.BBS moved to the backup names, a new USERLOG.PTR written. The
// pointer file goes first, so a stop between the two renames leaves the old
// log in place and ULOGPTR.BAK without ULOGBBS.BAK, which --restore can tell
// from anything an import leaves once the log has moved. Nothing is
// touched when an obstacle would stop it part way, and the old log is made
// durable before the backups that may hold another copy of it are deleted.
void ReplaceUserLogFiles(ImportState& state);

}  // namespace userkit

#endif  // USERKIT_IMPORTER_REPLACE_USERLOG_H_
