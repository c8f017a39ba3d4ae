// The TBBS user log files in the current directory, in the order a run meets
// them: the names checked, the old log read for its header record, the
// backups made, the index dropped, the new pointer file and the new log
// written.
#ifndef USERKIT_IMPORTER_USERLOG_FILES_H_
#define USERKIT_IMPORTER_USERLOG_FILES_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "formats/userlog_record.h"
#include "importer/import_state.h"

namespace userkit {

// The files of a --restore under way: its journal, and the names that hold
// a log or a pointer file while a trade goes in steps.
inline constexpr const char* kRestoreJournalName = "ULOGSWAP.TMP";
inline constexpr const char* kParkedLogName = "ULOGBBS.TMP";
inline constexpr const char* kParkedPointerName = "ULOGPTR.TMP";

// The transfer file must be one the import can read twice and leaves alone:
// not one of the TBBS files it deletes, renames or creates (by name in any
// letter case, or through a link; exit code 1), not ambiguous in letter case
// when it is the default name (4), present (2), and a plain file (4).
void CheckTransferFile(std::string_view name, bool named_by_user);

// Refuses, before anything is touched, a TBBS name that matches more than
// one directory entry in different letter case: the run could not know which
// one the sysop means, and would back up one and overwrite the other. Refuses
// as well a TBBS name that is a pipe, a socket or a device: opened, it would
// wait for ever.
void CheckUserLogNames();
// The same refusals for any names, ending the run with exit_code.
void CheckNamesReachPlainFiles(std::span<const char* const> names,
                               std::uint8_t exit_code);

// An import moves the pointer file before the log: cut between the two
// renames, it leaves the old log in place and its pointer file as
// ULOGPTR.BAK, with no USERLOG.PTR and no ULOGBBS.BAK. Nothing else the kit
// does leaves that: once the log has moved, ULOGBBS.BAK is there.
bool ImportCutBetweenRenames();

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

// Old backups and the index deleted, USERLOG.PTR (when present) and then
// USERLOG.BBS moved to the backup names, a new USERLOG.PTR written. The
// pointer file goes first, so a stop between the two renames leaves the old
// log in place and ULOGPTR.BAK without ULOGBBS.BAK, which --restore can tell
// from anything an import leaves once the log has moved. Nothing is
// touched when an obstacle would stop it part way, and the old log is made
// durable before the backups that may hold another copy of it are deleted.
void ReplaceUserLogFiles(ImportState& state);

// The checked file operations: each ends the run through ReportIoError with
// the name when it fails. The new log is given the old log's permissions, so
// it is no easier to read than the log it replaces.
void OpenTextForReading(ImportState& state, std::string_view name);
void CloseTextStream(ImportState& state, std::string_view name);
void CreateUserLogFile(ImportState& state, std::string_view name);
void CloseUserLogFile(ImportState& state, std::string_view name);

// Record 0 of the new log, then the template every user record starts from.
void WriteHeaderAndTemplate(ImportState& state);

// Appends the user record being converted to the new log. Records reach the
// disk in blocks; SyncUserLog writes the last block and makes the new log
// and the directory's changes durable before the total is shown.
void WriteUserRecord(ImportState& state);
void SyncUserLog(ImportState& state);

// At a fatal error: the text stream, then the record file; errors ignored.
void CloseImportFilesQuietly(ImportState& state);

}  // namespace userkit

#endif  // USERKIT_IMPORTER_USERLOG_FILES_H_
