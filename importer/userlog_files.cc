#include "importer/userlog_files.h"

#include "shared/fatal.h"

namespace userkit {

namespace {

constexpr std::size_t kFileNameWidth = 40;
constexpr std::uint8_t kSelectorCannotFind = 1;
constexpr std::uint8_t kExitNotFound = 2;

Text Named(const Text& name) {
  return LeftPart(static_cast<std::uint8_t>(kFileNameWidth), name);
}

void Check(IoResult result, const Text& name) {
  if (result != platform::io::kOk) ReportIoError(result, name);
}

void OpenUserLogForReading(ImportState& state, const Text& name) {
  // Read-write, although only record 0 is read: a log the sysop marked
  // read-only is refused before anything in the directory changes.
  Check(state.old_user_log.Open(Named(name), platform::OpenMode::kReadWrite,
                                userlog::kRecordSize),
        name);
}

void DeleteIfExists(const Text& name) {
  if (!FileExists(name)) return;
  IoResult result = platform::DeleteFile(name.view());
  if (result != platform::io::kOk) RunTimeError(result);
}

void WritePointerFile(ImportState& state) {
  const Text name(kPointerName);
  Check(state.pointer_file.Create(name), name);
  char bytes[userlog::kPointerFileSize] = {};
  bytes[userlog::kPointerMarkOffset] = userlog::kPointerMark;
  bytes[userlog::kPointerMarkOffset + 1] = userlog::kPointerMark;
  // Unchecked writes, as for the deletions and renames: they are written
  // out here, not left for the close, so a full disk ends the run at once.
  IoResult result = state.pointer_file.Write({bytes, sizeof bytes});
  if (result == platform::io::kOk) result = state.pointer_file.Flush();
  if (result != platform::io::kOk) RunTimeError(result);
  CloseTextStream(state, name);
}

}  // namespace

void OpenTextForReading(ImportState& state, const Text& name) {
  Check(state.transfer_file.Open(Named(name)), name);
}

void CloseTextStream(ImportState& state, const Text& name) {
  if (state.pointer_file.IsOpen()) {
    Check(state.pointer_file.Close(), name);
  } else {
    Check(state.transfer_file.Close(), name);
  }
}

void CreateUserLogFile(ImportState& state, const Text& name) {
  Check(state.user_log.Create(Named(name), userlog::kRecordSize), name);
}

void CloseUserLogFile(ImportState& state, const Text& name) {
  if (state.old_user_log.IsOpen()) {
    Check(state.old_user_log.Close(), name);
  } else {
    Check(state.user_log.Close(), name);
  }
}

void CloseImportFilesQuietly(ImportState& state) {
  if (state.transfer_file.IsOpen()) state.transfer_file.Close();
  if (state.pointer_file.IsOpen()) state.pointer_file.Close();
  if (state.old_user_log.IsOpen()) state.old_user_log.Close();
  if (state.user_log.IsOpen()) state.user_log.Close();
}

void ReadHeaderRecord(ImportState& state) {
  const Text name(kUserLogName);
  if (!FileExists(name)) FatalError(kSelectorCannotFind, kExitNotFound, name);
  OpenUserLogForReading(state, name);
  Check(state.old_user_log.Read(state.header), name);
  CloseUserLogFile(state, name);
}

void ReplaceUserLogFiles(ImportState& state) {
  DeleteIfExists(kUserLogBackupName);
  DeleteIfExists(kPointerBackupName);
  DeleteIfExists(kIndexName);
  IoResult result = platform::RenameFile(kUserLogName, kUserLogBackupName);
  if (result != platform::io::kOk) RunTimeError(result);
  if (FileExists(kPointerName)) {
    result = platform::RenameFile(kPointerName, kPointerBackupName);
    if (result != platform::io::kOk) RunTimeError(result);
  }
  WritePointerFile(state);
}

void WriteHeaderAndTemplate(ImportState& state) {
  ClearHeaderTail(state.header);
  Check(state.user_log.Write(state.header), kUserLogName);
  BuildRecordTemplate(state.header, state.record);
}

void WriteUserRecord(ImportState& state) {
  Check(state.user_log.Write(state.record), kUserLogName);
}

void FlushUserLog(ImportState& state) {
  Check(state.user_log.Flush(), kUserLogName);
}

}  // namespace userkit
