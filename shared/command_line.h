// The command line of the kit's programs, decided before anything else runs:
// the words in, one decision out. Help, version and a wrong option are
// answered without a banner, a cleared screen or a file touched; every other
// command line goes to the program's run exactly as it was given.
#ifndef USERKIT_SHARED_COMMAND_LINE_H_
#define USERKIT_SHARED_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace userkit {

enum class CommandAction {
  kRun,       // no option: the program's normal run
  kHelp,      // -h, --help or /?
  kVersion,   // -V or --version
  kCheck,     // userimp --check: a dry run
  kRestore,   // userimp --restore: the last import undone
  kBadUsage,  // an unknown option, or one the program does not take alone
};

// The options a program takes beside help and version. Where the system's
// switches start with '/', each long option is also taken as "/name", in any
// letter case ("/check", "/Quiet").
struct AcceptedOptions {
  bool check = false;           // --check; --show-passwords and --verbose
                                // then need it
  bool show_passwords = false;  // --show-passwords
  bool csv = false;             // --csv
  bool database = false;        // --db FILE
  bool access = false;          // --access FILE
  bool raw = false;             // --raw
  bool csv_raw = false;         // --csv-raw
  bool wide = false;            // --wide
  bool compare = false;         // --compare
  bool new_passwords = false;   // --new-passwords
  bool restore = false;         // --restore
  bool quiet = false;           // -q, --quiet
  bool yes = false;             // -y, --yes (/Y with slash switches)
};

// In place of the name of a file to write: standard output, as in most
// tools.
constexpr std::string_view kStandardOutputName = "-";

struct CommandDecision {
  CommandAction action = CommandAction::kRun;
  // Every word that is not an option, in order: "-" alone and every word
  // that does not start with '-' (so "./-name" reaches a file "-name").
  std::vector<std::string> files;
  bool show_passwords = false;
  bool verbose = false;
  bool csv = false;
  // --db FILE: the user database to read instead of USER.BBS; empty when
  // not given.
  std::string database;
  // --access FILE: the sysop's access class table; empty when not given.
  std::string access;
  bool raw = false;
  bool csv_raw = false;
  bool wide = false;
  bool compare = false;
  bool new_passwords = false;
  bool quiet = false;
  // -y: the question a run would ask is answered yes beforehand.
  bool yes = false;
  // -C DIR (/C DIR with slash switches), each in turn: the run works in
  // the last, as if started there.
  std::vector<std::string> directories;
  // kBadUsage: what is wrong, one phrase that names the word.
  std::string problem;
};

// Pure. The words are read from the left; help, version or a wrong option
// decides at once, so nothing after it matters. With the conventions' slash
// switches, every word that starts with '/' is an option: "/?" and "/h"
// ask for help, "/y" answers yes (as xcopy's /Y does), "/name" is the long
// option "--name", anything else is unknown.
CommandDecision DecideCommandLine(const std::vector<std::string>& words,
                                  const AcceptedOptions& accepted,
                                  const platform::Conventions& conventions);

// The kit's one version number, as the build sets it: "1.1.0".
std::string_view KitVersion();

// The texts, each ending in "\n", every line within kMessageWidth; the
// help says what the conventions' system has (slash switches, the manual
// pages or the README). Pure.
using UsageText = std::string (*)(const platform::Conventions&);
std::string VersionText(std::string_view program);
std::string BadUsageText(std::string_view program,
                         const CommandDecision& decision,
                         const platform::Conventions& conventions);
std::string ExporterUsage(const platform::Conventions& conventions);
// The exporter's help for a build that reads no NG database (Windows): it
// offers no --db.
std::string ExporterUsage(const platform::Conventions& conventions,
                          bool reads_databases);
std::string ImporterUsage(const platform::Conventions& conventions);
std::string ViewerUsage(const platform::Conventions& conventions);

// Goes into each directory of -C in turn; one that cannot be entered ends
// the process (exit 1) with one line naming it, before anything else.
void EnterDirectories(std::string_view program,
                      const CommandDecision& decision);

// Help and version on standard output, in the system's line ends, a wrong
// option as one line on the screen; then the process ends (0, or 1 for a
// wrong option). For any action but kRun and kCheck.
[[noreturn]] void AnswerCommandLine(std::string_view program,
                                    const CommandDecision& decision,
                                    UsageText usage);

}  // namespace userkit

#endif  // USERKIT_SHARED_COMMAND_LINE_H_
