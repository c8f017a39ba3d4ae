/*
 * Turns the command line into one decision, then hands the process to the import, the check or the
 * restore, or answers any other action.
 */
#include "importer/check_run.h"
#include "importer/import_driver.h"
#include "importer/restore.h"
#include "platform/platform.h"
#include "shared/command_line.h"
#include "shared/console.h"

int main(int argc, char** argv) {
  platform::StartProcess(argc, argv);
  const userkit::CommandDecision decision = userkit::DecideCommandLine(
      platform::CommandWords(),
      {.check = true,
       .show_passwords = true,
       .restore = true,
       .quiet = true,
       .yes = true},
      platform::HostConventions());
  userkit::SetQuiet(decision.quiet);
  if (decision.action == userkit::CommandAction::kRun ||
      decision.action == userkit::CommandAction::kCheck ||
      decision.action == userkit::CommandAction::kRestore) {
    // The restore and the log replacement use bare file names and take "." for the TBBS directory,
    // so this comes before the switch.
    userkit::EnterDirectories("userimp", decision);
  }
  switch (decision.action) {
    case userkit::CommandAction::kRun:
      userkit::RunImport(decision.files, decision.yes);
    case userkit::CommandAction::kCheck:
      userkit::RunCheck(decision.files, decision.show_passwords,
                        decision.verbose);
    case userkit::CommandAction::kRestore:
      // Ends the process itself, through Report or a refusal, so control does not reach the
      // default case.
      userkit::RunRestore(decision.files, decision.quiet);
    default:
      userkit::AnswerCommandLine("userimp", decision, userkit::ImporterUsage);
  }
}
