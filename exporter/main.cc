#include "exporter/export_driver.h"
#include "ngdb/user_database.h"
#include "platform/platform.h"
#include "shared/command_line.h"
#include "shared/console.h"

int main(int argc, char** argv) {
  platform::StartProcess(argc, argv);
  const userkit::CommandDecision decision = userkit::DecideCommandLine(
      platform::CommandWords(), userkit::kExporterOptions,
      platform::HostConventions());
  if (decision.action != userkit::CommandAction::kRun) {
    // The help offers --db only where this build reads NG databases.
    userkit::AnswerCommandLine(
        "userexp", decision, [](const platform::Conventions& conventions) {
          return userkit::ExporterUsage(
              conventions, userkit::ngdb::DatabaseSupported());
        });
  }
  userkit::SetQuiet(decision.quiet);
  userkit::EnterDirectories("userexp", decision);
  userkit::RunExport(decision);
}
