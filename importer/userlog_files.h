// The TBBS user log files in the current directory: the old log read for its
// header record, the backups made, the index dropped, the new pointer file
// and the new log written.
#ifndef USERKIT_IMPORTER_USERLOG_FILES_H_
#define USERKIT_IMPORTER_USERLOG_FILES_H_

#include "importer/import_state.h"

namespace userkit {

inline constexpr const char* kUserLogName = "USERLOG.BBS";
inline constexpr const char* kPointerName = "USERLOG.PTR";
inline constexpr const char* kIndexName = "USERLOG.INX";
inline constexpr const char* kUserLogBackupName = "ULOGBBS.BAK";
inline constexpr const char* kPointerBackupName = "ULOGPTR.BAK";

// Requires USERLOG.BBS and reads its record 0 into the header buffer.
void ReadHeaderRecord(ImportState& state);

// Old backups and the index deleted, USERLOG.BBS (and USERLOG.PTR when
// present) moved to the backup names, a new USERLOG.PTR written.
void ReplaceUserLogFiles(ImportState& state);

// Record 0 of the new log, then the template every user record starts from.
void WriteHeaderAndTemplate(ImportState& state);

// The record buffer appended to the new log. Records reach the disk in
// blocks; FlushUserLog writes the last block before the total is shown.
void WriteUserRecord(ImportState& state);
void FlushUserLog(ImportState& state);

// The checked file operations: each ends the run through ReportIoError with
// the name (cut to 40 characters) when it fails.
void OpenTextForReading(ImportState& state, const Text& name);
void CloseTextStream(ImportState& state, const Text& name);
void CreateUserLogFile(ImportState& state, const Text& name);
void CloseUserLogFile(ImportState& state, const Text& name);

// At a fatal error: the text stream, then the record file; errors ignored.
void CloseImportFilesQuietly(ImportState& state);

}  // namespace userkit

#endif  // USERKIT_IMPORTER_USERLOG_FILES_H_
