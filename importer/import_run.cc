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

}  // namespace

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
  IoResult result = out.Write(
      WithLineEnds(WrapLines(report, 4), platform::HostConventions().line_end));
  if (result == platform::io::kOk) result = out.Close();
  if (result != platform::io::kOk) ReportIoError(result, "standard output");
}

}  // namespace userkit
