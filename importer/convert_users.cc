/*
 * Carries users from the transfer file into a new log through one shared ImportState. Its header
 * becomes record 0 and the source of the template; its single record buffer is then packed and
 * written once per user. The caller keeps the order: open, header, version line, users, sync,
 * close.
 */
#include "importer/convert_users.h"

#include "convert/convert_line.h"
#include "formats/transfer.h"
#include "formats/userlog_record.h"

namespace userkit {

namespace {

void OpenTextForReading(ImportState& state, std::string_view name) {
  Check(state.transfer_file.Open(name), name);
}

void CreateUserLogFile(ImportState& state, std::string_view name) {
  Check(state.user_log.Create(name, userlog::kRecordSize,
                              platform::OpenMode::kCreatePrivate),
        name);
  // The permissions come from the backup name, so the old log must already stand there.
  Check(platform::CopyPermissions(kUserLogBackupName, state.user_log.file()),
        name);
}

}  // namespace

void OpenConversionFiles(ImportState& state) {
  OpenTextForReading(state, state.input_name);
  CreateUserLogFile(state, kUserLogName);
}

void WriteHeaderAndTemplate(ImportState& state) {
  // Cleared before both uses, so the tail's old bytes reach neither record 0 nor the template.
  ClearHeaderTail(state.header);
  Check(state.user_log.Write(state.header), kUserLogName);
  BuildRecordTemplate(state.header, state.record);
}

void SkipVersionLine(ImportState& state) {
  ReadTransferText(state.transfer_file, state.input_name);
}

bool TransferFileAtEnd(TextReader& file) {
  bool at_end = true;
  const IoResult result = file.AtEnd(&at_end);
  if (result != platform::io::kOk) RunTimeError(result);
  return at_end;
}

void ConvertTransferLine(ImportState& state) {
  const TransferLine line =
      ReadTransferLine(state.transfer_file, state.input_name);
  // The packing rewrites the same fields in full each time, so nothing of a longer text from the
  // user before stays behind.
  PackUserLogRecord(line, state.record);
}

void WriteUserRecord(ImportState& state) {
  Check(state.user_log.Write(state.record), kUserLogName);
}

void SyncUserLog(ImportState& state) {
  Check(state.user_log.Sync(), kUserLogName);
  // The deletions, the renames and the new names themselves.
  SyncTbbsDirectory();
}

void CloseConversionFiles(ImportState& state) {
  Check(state.transfer_file.Close(), state.input_name);
  Check(state.user_log.Close(), kUserLogName);
}

}  // namespace userkit
