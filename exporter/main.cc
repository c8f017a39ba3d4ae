#include "exporter/export_driver.h"
#include "platform/platform.h"
#include "shared/command_line.h"
#include "shared/console.h"

int main(int argc, char** argv) {
  platform::StartProcess(argc, argv);
  const userkit::CommandDecision decision = userkit::DecideCommandLine(
      platform::CommandWords(), userkit::kExporterOptions,
      platform::HostConventions());
  if (decision.action != userkit::CommandAction::kRun) {
    userkit::AnswerCommandLine("userexp", decision, userkit::ExporterUsage);
  }
  userkit::SetQuiet(decision.quiet);
  userkit::EnterDirectories("userexp", decision);
  userkit::RunExport(decision);
}
