#include "platform/platform.h"
#include "shared/command_line.h"
#include "viewer/view_driver.h"

int main(int argc, char** argv) {
  platform::StartProcess(argc, argv);
  const userkit::CommandDecision decision = userkit::DecideCommandLine(
      platform::CommandWords(),
      {.show_passwords = true,
       .csv = true,
       .access = true,
       .raw = true,
       .csv_raw = true,
       .wide = true,
       .compare = true,
       .new_passwords = true},
      platform::HostConventions());
  if (decision.action != userkit::CommandAction::kRun) {
    userkit::AnswerCommandLine("userview", decision, userkit::ViewerUsage);
  }
  userkit::EnterDirectories("userview", decision);
  userkit::RunView(decision.files, {.csv = decision.csv || decision.csv_raw,
                                    .guard_formulas = !decision.csv_raw,
                                    .raw = decision.raw,
                                    .wide = decision.wide,
                                    .show_passwords = decision.show_passwords,
                                    .compare = decision.compare,
                                    .new_passwords = decision.new_passwords,
                                    .access = decision.access});
}
