// Drives the console layer the way the programs' record loop does, so the
// terminal tests can watch the screen, keyboard and every way out without a
// user file.
//
//   console_probe [COUNT [fatal|runtime]]
//
// Counts COUNT records (200 when not given), polling the abort key and
// showing progress for each. "fatal" stops at record COUNT/2 through
// FatalError (selector 99, exit code 4, text "boom"); "runtime" stops there
// through the generic stop with result 101. The file "files.closed" appears
// in the current directory when the run closes its files on the way out.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/platform.h"
#include "shared/console.h"
#include "shared/fatal.h"
#include "shared/text.h"

namespace {

void MarkFilesClosed() { std::ofstream("files.closed") << "closed\n"; }

}  // namespace

int main(int argc, char** argv) {
  platform::StartProcess(argc, argv);
  userkit::SetProgramProfile({userkit::ComposeExporterMessage, 2,
                              "User requested program abort......",
                              MarkFilesClosed});

  const std::int32_t count =
      argc > 1 ? static_cast<std::int32_t>(std::atol(argv[1])) : 200;
  const char* mode = argc > 2 ? argv[2] : "";

  userkit::SetBackgroundColour(userkit::kBlack);
  userkit::ClearScreen();
  userkit::WriteLine("Probe banner");
  userkit::Write("Currently converting record # ");
  for (std::int32_t record = 1; record <= count; ++record) {
    userkit::CheckAbortKey();
    userkit::ShowProgress(record);
    if (record == count / 2) {
      if (std::strcmp(mode, "fatal") == 0) {
        userkit::FatalError(userkit::kSelectorPlainText, 4, "boom");
      }
      if (std::strcmp(mode, "runtime") == 0) userkit::RunTimeError(101);
    }
    // Long enough that a key or signal sent while the loop runs meets it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  userkit::WriteLine();
  userkit::Text finished("<<Finished, ");
  finished.Append(userkit::IntToText(count));
  finished.Append(">>");
  userkit::WriteLine(finished);
  userkit::EndRun(0);
}
