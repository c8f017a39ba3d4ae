// What the three runs of userimp (the import, --check and --restore) share:
// how a run starts, the words of its command line it takes, and how it
// reports on standard output.
#ifndef USERKIT_IMPORTER_IMPORT_RUN_H_
#define USERKIT_IMPORTER_IMPORT_RUN_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "importer/import_state.h"
#include "shared/files.h"
#include "shared/text.h"

namespace userkit {

// Called once, first, by every run: from here a fatal error gives the
// importer's messages and abort code, and closes the files open in *files
// (the text stream, then the record file) before the run ends. files is
// nullptr for a run that keeps no file open across a failure; it must
// outlive the run.
void StartImporterRun(ImportState* files);

// Ends the run (exit code 1, "Too many parameters") when the command line
// holds more than most words that are not options.
void CheckWordCount(const std::vector<std::string>& words, std::size_t most);

// The transfer file's name: the one word given, or input.txt. More than one
// word ends the run as CheckWordCount does.
std::string TransferFileName(const std::vector<std::string>& words);

// Writes a report of the importer's (--check, --restore) to standard output:
// lines that quote the transfer file wrap at a blank to fit the screen, and
// the line ends are the system's, as in any text file there. A failed write
// ends the run as any file error does.
void PrintReport(const std::string& report);

}  // namespace userkit

#endif  // USERKIT_IMPORTER_IMPORT_RUN_H_
