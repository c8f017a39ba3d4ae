/*
 * Holds what the importer's runs share: how a fatal error closes the files, how the command line's
 * words give the input name, and how a report reaches standard output.
 */
#include "importer/import_run.h"

#include <cstdint>

#include "importer/exit_codes.h"
#include "shared/fatal.h"
#include "shared/messages.h"

namespace userkit {

namespace {

constexpr const char* kDefaultInputName = "input.txt";

// At a fatal error: the text stream, then the record file; errors ignored.
void CloseImportFilesQuietly(ImportState& state) {
  // A run can stop at any stage, so each file is closed only if open.
  if (state.transfer_file.IsOpen()) state.transfer_file.Close();
  if (state.pointer_file.IsOpen()) state.pointer_file.Close();
  if (state.old_user_log.IsOpen()) state.old_user_log.Close();
  if (state.user_log.IsOpen()) state.user_log.Close();
}

}  // namespace

// The pointer is kept for the run's end, so the state must live until then; null means there are
// no files to close.
void StartImporterRun(ImportState* files) {
  SetProgramProfile({ComposeImporterMessage, kExitAbort,
                     "Abort requested by user......", [files] {
                       if (files != nullptr) CloseImportFilesQuietly(*files);
                     }});
}

void CheckWordCount(const std::vector<std::string>& words, std::size_t most) {
  if (words.size() > most) {
    FatalError(kSelectorPlainText, kExitCommandLine, "Too many parameters");
  }
}

std::string TransferFileName(const std::vector<std::string>& words) {
  CheckWordCount(words, 1);
  return words.empty() ? std::string(kDefaultInputName) : words[0];
}

void PrintReport(const std::string& report) {
  TextWriter out;
  out.AttachStandardOutput();
  // Close is tried only after a good write, and its result counts too, so the first failure is the
  // one reported.
  IoResult result = out.Write(
      WithLineEnds(WrapLines(report, 4), platform::HostConventions().line_end));
  if (result == platform::io::kOk) result = out.Close();
  if (result != platform::io::kOk) ReportIoError(result, "standard output");
}

}  // namespace userkit
