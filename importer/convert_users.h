// The import's record loop, in the order a run meets it: the transfer file
// opened again and the new log created, the header record and the template
// written, then each user line read, packed and appended, the new log made
// durable and both files closed.
#ifndef USERKIT_IMPORTER_CONVERT_USERS_H_
#define USERKIT_IMPORTER_CONVERT_USERS_H_

#include <string_view>

#include "importer/import_state.h"
#include "shared/files.h"
#include "shared/text.h"

namespace userkit {

// The transfer file opened for its users and the new USERLOG.BBS created.
// Each ends the run through ReportIoError with the name when it fails. The
// new log is given the old log's permissions, so it is no easier to read
// than the log it replaces.
void OpenConversionFiles(ImportState& state);

// Record 0 of the new log, then the template every user record starts from.
void WriteHeaderAndTemplate(ImportState& state);

// The version line, checked already, read again only to reach the users.
void SkipVersionLine(ImportState& state);

// Whether the transfer file has a line left, as the import and --check read
// it after its version has been checked (the lines through
// ReadTransferText): a failed look ends the run with the generic stop.
bool TransferFileAtEnd(TextReader& file);

// The next user line read and packed over the user record before it.
void ConvertTransferLine(ImportState& state);

// Appends the user record being converted to the new log. Records reach the
// disk in blocks; SyncUserLog writes the last block and makes the new log
// and the directory's changes durable before the total is shown.
void WriteUserRecord(ImportState& state);
void SyncUserLog(ImportState& state);

// The transfer file, then the new log, closed; a failure ends the run
// through ReportIoError with the name.
void CloseConversionFiles(ImportState& state);

}  // namespace userkit

#endif  // USERKIT_IMPORTER_CONVERT_USERS_H_
