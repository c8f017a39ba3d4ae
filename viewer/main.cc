#include "platform/platform.h"
#include "shared/command_line.h"
#include "viewer/view_driver.h"

int main(int argc, char** argv) {
  platform::StartProcess(argc, argv);
  const userkit::CommandDecision decision = userkit::DecideCommandLine(
      platform::CommandWords(), {.show_passwords = true, .csv = true},
      platform::HostConventions());
  if (decision.action != userkit::CommandAction::kRun) {
    userkit::AnswerCommandLine("userview", decision, userkit::ViewerUsage);
  }
  userkit::RunView(decision.files, decision.csv, decision.show_passwords);
}
