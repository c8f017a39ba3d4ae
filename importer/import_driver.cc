/*
 * Runs the import from banner to exit code, handing one ImportState through every step. The checks
 * and the question about the backup come before ReplaceUserLogFiles, so a refusal there leaves the
 * old log in place. After that the new log is opened, given its header record and filled by the
 * loop, one record per user line.
 */
#include "importer/import_driver.h"

#include <string>
#include <vector>

#include "formats/transfer.h"
#include "importer/convert_users.h"
#include "importer/import_checks.h"
#include "importer/import_run.h"
#include "importer/import_state.h"
#include "importer/replace_userlog.h"
#include "importer/restore.h"
#include "shared/console.h"
#include "shared/fatal.h"

namespace userkit {

namespace {

void ShowImportBanner() {
  SetBackgroundColour(kBlack);
  ClearScreen();
  WriteLine("TBBS USERLOG.BBS Importer, Version 1.0, 13/04/94");
  WriteLine();
}

void CheckImportParameters(ImportState& state,
                           const std::vector<std::string>& words) {
  state.input_name = TransferFileName(words);
  // With no word given the name is the default one, which is checked for twins in letter case
  // instead of for being a TBBS file.
  CheckTransferFile(state.input_name, !words.empty());
  Write("Input file is: ");
  WriteLine(state.input_name);
  WriteLine();
  WriteLine();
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
  // Read before the old log is replaced: the header is needed later for record 0 and the template.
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

  // A file with only a version line skips the loop and leaves a log of the header alone, with a
  // total of 0.
  while (!TransferFileAtEnd(state.transfer_file)) {
    ConvertTransferLine(state);
    WriteUserRecord(state);
    // Counted after the write, so the header record is not in the total.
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
