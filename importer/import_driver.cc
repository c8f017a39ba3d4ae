#include "importer/import_driver.h"

#include <string>
#include <vector>

#include "convert/convert_line.h"
#include "importer/import_run.h"
#include "importer/import_state.h"
#include "importer/restore.h"
#include "importer/userlog_files.h"
#include "shared/console.h"
#include "shared/fatal.h"
#include "shared/messages.h"
#include "formats/transfer.h"

namespace userkit {

namespace {

constexpr std::uint8_t kExitCommandLine = 1;
constexpr int kCtrlC = 3;
constexpr int kEsc = 27;

void ShowImportBanner() {
  SetBackgroundColour(kBlack);
  ClearScreen();
  WriteLine("TBBS USERLOG.BBS Importer, Version 1.0, 13/04/94");
  WriteLine();
}

void CheckImportParameters(ImportState& state,
                           const std::vector<std::string>& words) {
  state.input_name = TransferFileName(words);
  CheckTransferFile(state.input_name, !words.empty());
  Write("Input file is: ");
  WriteLine(state.input_name);
  WriteLine();
  WriteLine();
}

std::string TwoDigits(int number) {
  return (number < 10 ? "0" : "") + std::to_string(number);
}

// "2026-12-18 14:21", the date a sysop can match to a copy of the file.
std::string DateText(const platform::LocalTime& when) {
  return std::to_string(when.year) + "-" + TwoDigits(when.month) + "-" +
         TwoDigits(when.day) + " " + TwoDigits(when.hour) + ":" +
         TwoDigits(when.minute);
}

std::string BackupWarning() {
  std::string text = std::string(kUserLogBackupName) + " holds a saved log (" +
                     DescribeLog(kUserLogBackupName);
  platform::LocalTime when;
  if (platform::LastWritten(kUserLogBackupName, &when)) {
    text += ", last written " + DateText(when);
  }
  return text +
         "). This import deletes it; if it is your original user log, copy "
         "it somewhere safe first.";
}

// A second import deletes what may be the only copy of the original log:
// at a terminal the sysop says so first. Without one the run goes on as it
// always has; --check shows a script the same warning.
void ConfirmBackupDeletion(bool assume_yes) {
  if (assume_yes || !platform::ConsoleIsTerminal() ||
      !FileExists(kUserLogBackupName)) {
    return;
  }
  WriteNoticeLine("");
  WriteNoticeLine(WrapLines(BackupWarning(), 0));
  WriteNotice("Delete it and go on? (y/N) ");
  FlushConsole();
  const int key = platform::WaitKey();
  if (key == kCtrlC || key == kEsc) AbortRun();
  const bool yes = key == 'y' || key == 'Y';
  WriteNoticeLine(yes ? "y" : "n");
  if (!yes) {
    FatalError(kSelectorNoPrefix, kExitCommandLine,
               "Nothing changed: ULOGBBS.BAK is kept.");
  }
}

void OpenConversionFiles(ImportState& state) {
  OpenTextForReading(state, state.input_name);
  CreateUserLogFile(state, kUserLogName);
}

// Checked already, it is read again only to reach the users.
void SkipVersionLine(ImportState& state) {
  ReadTransferText(state.transfer_file, state.input_name);
}

void ConvertTransferLine(ImportState& state) {
  const TransferLine line =
      ReadTransferLine(state.transfer_file, state.input_name);
  PackUserLogRecord(line, state.record);
}

void CloseConversionFiles(ImportState& state) {
  CloseTextStream(state, state.input_name);
  CloseUserLogFile(state, kUserLogName);
}

}  // namespace

void RunImport(const std::vector<std::string>& files, bool assume_yes) {
  // Static: every run ends in exit, which destroys static objects (their
  // reading and writing threads stopped) but leaves a local one as it is.
  static ImportState state;
  StartImporterRun(&state);

  ShowImportBanner();
  CheckImportParameters(state, files);
  Write("Checking input files, and creating backups...");
  FlushConsole();
  CheckUserLogNames();
  CheckNothingStoppedPartWay();
  CheckFormatVersion(state.transfer_file, state.input_name);
  ReadHeaderRecord(state);
  StopAtReplacementObstacle();
  ConfirmBackupDeletion(assume_yes);
  ReplaceUserLogFiles(state);
  OpenConversionFiles(state);
  WriteLine(" <done>");
  WriteLine();
  WriteLine("Reading comma-delimited data & Converting to TBBS format: ");
  Write("Converting record #: ");
  FlushConsole();
  WriteHeaderAndTemplate(state);
  SkipVersionLine(state);

  while (!TransferFileAtEnd(state.transfer_file)) {
    ConvertTransferLine(state);
    WriteUserRecord(state);
    ++state.record_counter;
    ShowProgress(state.record_counter);
    CheckAbortKey();
  }
  SyncUserLog(state);

  WriteLine();
  WriteLine();
  WriteLine();
  Write("<<Finished converting ");
  Write(IntToText(state.record_counter));
  WriteLine(" records>>");
  CloseConversionFiles(state);
  EndRun(0);
}

}  // namespace userkit
