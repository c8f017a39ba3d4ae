#include "importer/import_run.h"

#include <cstdint>

#include "importer/userlog_files.h"
#include "shared/fatal.h"
#include "shared/messages.h"

namespace userkit {

namespace {

constexpr const char* kDefaultInputName = "input.txt";
constexpr std::uint8_t kExitCommandLine = 1;
constexpr std::uint8_t kExitAbort = 9;

// The fatal stop calls a plain function, so the files of the one run are
// known here too; the runs themselves pass their state along.
ImportState* files_to_close = nullptr;

void CloseFilesAtFatalError() {
  if (files_to_close != nullptr) CloseImportFilesQuietly(*files_to_close);
}

}  // namespace

void StartImporterRun(ImportState* files) {
  files_to_close = files;
  SetProgramProfile({ComposeImporterMessage, kExitAbort,
                     "Abort requested by user......", CloseFilesAtFatalError});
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

Text ReadTransferText(TextReader& file, std::string_view name) {
  Text line;
  const IoResult result = file.ReadLine(&line);
  if (result != platform::io::kOk) ReportIoError(result, name);
  return line;
}

bool TransferFileAtEnd(TextReader& file) {
  bool at_end = true;
  const IoResult result = file.AtEnd(&at_end);
  if (result != platform::io::kOk) RunTimeError(result);
  return at_end;
}

void PrintReport(const std::string& report) {
  TextWriter out;
  out.AttachStandardOutput();
  IoResult result = out.Write(WithLineEnds(
      WrapLines(report, 4), platform::HostConventions().line_end));
  if (result == platform::io::kOk) result = out.Close();
  if (result != platform::io::kOk) ReportIoError(result, "standard output");
}

}  // namespace userkit
