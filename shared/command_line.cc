/*
 * Turns the words of a command line into one CommandDecision, and a decision that calls for no
 * work into text and an exit status. DecideCommandLine touches no file and prints nothing: what
 * the program takes and how the host spells switches come in as arguments, and a mistake comes
 * back as a decision with its problem in words. EnterDirectories and AnswerCommandLine then act on
 * that decision and may end the run. The usage texts are built with plain '\n'; AnswerCommandLine
 * gives them the host's line ends as it writes them.
 */
#include "shared/command_line.h"

#include <iterator>

#include "platform/platform.h"
#include "shared/console.h"
#include "shared/fatal.h"
#include "shared/messages.h"
#include "userkit_version.h"

namespace userkit {

namespace {

// "/?" is matched as typed, so it asks for help even on a host without slash switches, where
// DashForm is not called. A file of that name can only be given after "--".
bool IsHelp(std::string_view word) {
  return word == "-h" || word == "--help" || word == "/?";
}

// Case counts for the dash forms: "-v" is no version request and ends as an unknown option.
// "/Version" works because DashForm lowers it first.
bool IsVersion(std::string_view word) {
  return word == "-V" || word == "--version";
}

// "-" alone is a file name, standard for "no real file" in many tools, and
// the programs have always taken it as one.
bool IsOption(std::string_view word) {
  // The size test lets "-" through as a file and also keeps word[0] from being read in an empty
  // word, which counts as a file name too.
  return word.size() > 1 && word[0] == '-';
}

// Of the slash forms only "/quiet" gets here as a match: DashForm makes "/q" into "--q", which is
// neither spelling.
bool IsQuiet(std::string_view word) { return word == "-q" || word == "--quiet"; }

bool IsYes(std::string_view word) { return word == "-y" || word == "--yes"; }

// A Windows switch in the spelling of the option it stands for: "/?" and
// "/h" are "-h", "/Check" is "--check".
std::string DashForm(std::string_view slash_word) {
  // The word must begin with the slash that substr(1) drops; DecideCommandLine calls this only
  // after checking that.
  std::string name;
  // Only the ASCII capitals are lowered, by arithmetic and not by locale, so bytes of other
  // characters pass unchanged into the name.
  for (char c : slash_word.substr(1)) {
    name += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // These one-letter switches need their own lines because the general rule below would give them
  // two dashes. "/C" does follow that rule and becomes "--c", which DecideCommandLine looks for by
  // that spelling.
  if (name == "?" || name == "h") return "-h";
  if (name == "y") return "-y";
  // A lone "/" comes out as "--"; the caller's !slash test keeps it from ending the options, and
  // it is reported as unknown.
  return "--" + name;
}

// Starts from a fresh decision, so the files and options gathered before the mistake are dropped.
// The problem carries neither the program's name nor a line end; BadUsageText adds both.
CommandDecision BadUsage(std::string problem) {
  CommandDecision decision;
  decision.action = CommandAction::kBadUsage;
  decision.problem = std::move(problem);
  return decision;
}

// The end of every help: how options are written here, and where to read
// more.
std::string UsageEnd(std::string_view program,
                     const platform::Conventions& conventions) {
  std::string text = conventions.slash_switches
                         ? "  /C DIR  work in DIR, as if started there\n"
                         : "  -C DIR  work in DIR, as if started there\n";
  text += "  --      ends the options: every word after it is a file\n";
  text += '\n';
  if (conventions.slash_switches) {
    text +=
        "Each long option can also be written with a slash (/version), and\n"
        "/h is /?. A word that starts with a slash is always an option.\n"
        "\n"
        "More in README.txt, beside the programs.\n";
  } else {
    text += "More in the manual: man ";
    text += program;
    text += '\n';
  }
  return text;
}

}  // namespace

// One pass from left to right, in which the first word that settles the matter wins: "--help
// --bogus" gives help, "--bogus --help" gives an error. Rules about options that go together wait
// until after the loop, so they hold in whatever order the words were typed.
CommandDecision DecideCommandLine(const std::vector<std::string>& words,
                                  const AcceptedOptions& accepted,
                                  const platform::Conventions& conventions) {
  CommandDecision decision;
  // check and restore stay local until the combinations have been tested; only then do they become
  // the action.
  bool check = false;
  bool restore = false;
  bool database_given = false;
  bool options_ended = false;
  for (auto at = words.begin(); at != words.end(); ++at) {
    const std::string& typed = *at;
    // After "--" every word is a file, whatever it looks like.
    if (options_ended) {
      decision.files.push_back(typed);
      continue;
    }
    // Without slash switches a word such as "/tmp/a" is a path and must stay a file name.
    const bool slash = conventions.slash_switches && typed.starts_with('/');
    // Tests use word, messages use typed, so that an error quotes the option as the user spelled
    // it.
    const std::string word = slash ? DashForm(typed) : typed;
    if (word == "--" && !slash) {
      options_ended = true;
      continue;
    }
    // As git -C and make -C: the next word is the directory.
    if (word == "-C" || (slash && word == "--c")) {
      // std::next(at) may be read only once it is known not to be the end, so the order of these
      // two tests matters.
      if (std::next(at) == words.end() || std::next(at)->empty()) {
        return BadUsage("option \"" + typed + "\" takes a directory");
      }
      // The increment moves the loop onto the directory, and the loop's own step then passes it;
      // without it the directory would be read again as a file or an option. Repeats are kept in
      // order for EnterDirectories.
      decision.directories.push_back(*++at);
      continue;
    }
    // Help and version come before the tests against accepted, so each program answers them
    // without asking for them there.
    if (IsHelp(word)) {
      decision.action = CommandAction::kHelp;
      return decision;
    }
    if (IsVersion(word)) {
      decision.action = CommandAction::kVersion;
      return decision;
    }
    // A slash word is kept out of this branch, so a mistyped switch is reported and not taken for
    // a file. DashForm's result would not be the name typed anyway.
    if (!slash && !IsOption(word)) {
      decision.files.push_back(word);
    } else if (accepted.quiet && IsQuiet(word)) {
      decision.quiet = true;
    } else if (accepted.yes && IsYes(word)) {
      decision.yes = true;
    } else if (accepted.check && word == "--check") {
      check = true;
    } else if (accepted.show_passwords && word == "--show-passwords") {
      decision.show_passwords = true;
    } else if (accepted.check && word == "--verbose") {
      // There is no separate flag for this option: a program that takes --check takes --verbose as
      // well.
      decision.verbose = true;
    } else if (accepted.csv && word == "--csv") {
      decision.csv = true;
    } else if (accepted.database && word == "--db") {
      // The next word is the file, whatever it looks like; an empty one
      // would read as no database at all.
      if (std::next(at) == words.end() || database_given ||
          std::next(at)->empty()) {
        // A missing name, an empty name and a second --db share this one message.
        return BadUsage("option \"--db\" takes one file name, once");
      }
      database_given = true;
      decision.database = *++at;
    } else if (accepted.access && word == "--access") {
      // An empty name would read as no table: the defaults, unasked.
      if (std::next(at) == words.end() || !decision.access.empty() ||
          std::next(at)->empty()) {
        return BadUsage("option \"--access\" takes one file name, once");
      }
      // From here on the name is not empty, which is how a second --access is noticed; no flag
      // like database_given is needed.
      decision.access = *++at;
    } else if (accepted.raw && word == "--raw") {
      decision.raw = true;
    } else if (accepted.csv_raw && word == "--csv-raw") {
      decision.csv_raw = true;
    } else if (accepted.wide && word == "--wide") {
      decision.wide = true;
    } else if (accepted.compare && word == "--compare") {
      decision.compare = true;
    } else if (accepted.new_passwords && word == "--new-passwords") {
      decision.new_passwords = true;
    } else if (accepted.restore && word == "--restore") {
      restore = true;
    } else {
      // Options this file knows but accepted leaves out end here too, so each program refuses the
      // others' options with the same words as a misspelled one.
      return BadUsage("unknown option \"" + typed + "\"");
    }
  }
  // A real import shows no password anyway; taking the option there would
  // suggest otherwise.
  if (accepted.check && decision.show_passwords && !check) {
    // The test of accepted.check limits the rule to programs that have --check; elsewhere
    // --show-passwords may stand by itself.
    return BadUsage("option \"--show-passwords\" goes only with --check");
  }
  if (decision.verbose && !check) {
    return BadUsage("option \"--verbose\" goes only with --check");
  }
  // quiet is left out of this test on purpose of the usage "userimp [-q] --restore". Where --check
  // is accepted, "--restore --verbose" has already returned with the message above, so the first
  // broken rule decides the text.
  if (restore && (check || decision.show_passwords || decision.verbose ||
                  decision.yes)) {
    return BadUsage("option \"--restore\" goes alone");
  }
  // --check asks nothing, so an answer given to it would go unused.
  if (check && decision.yes) {
    return BadUsage("option \"--yes\" goes only with an import");
  }
  // At most one of the two is set here, since the pair was refused above, so the order of these
  // lines does not matter. With neither, the action stays as CommandDecision starts it.
  if (check) decision.action = CommandAction::kCheck;
  if (restore) decision.action = CommandAction::kRestore;
  return decision;
}

// Each change starts from where the one before it led: "-C a -C b" ends in a/b. Relative file
// names mean the right files only if this runs before they are opened.
void EnterDirectories(std::string_view program,
                      const CommandDecision& decision) {
  for (const std::string& directory : decision.directories) {
    const IoResult result = platform::ChangeDirectory(directory);
    if (result == platform::io::kOk) continue;
    // Two results can stand for a missing directory, but neither proves it, so the entry itself is
    // looked at before the message says so.
    const bool missing = result == platform::io::kFileNotFound ||
                         result == platform::io::kPathNotFound;
    // For a not-found result whose entry does exist, the text is the last one, "it is not a
    // directory". LookAtEntry is asked only after such a result, because && stops at a false
    // missing.
    const char* reason =
        missing && platform::LookAtEntry(directory).kind ==
                       platform::EntryKind::kMissing
            ? "there is no such directory"
        : result == platform::io::kAccessDenied ? "access denied"
                                                : "it is not a directory";
    std::string line(program);
    line += ": cannot work in \"";
    line += directory;
    line += "\": ";
    line += reason;
    WriteNotice(WrapLines(line) + '\n');
    // A directory that cannot be entered ends the run with the status of a command-line error,
    // before the remaining directories are tried.
    EndRun(1);
  }
}

std::string_view KitVersion() { return USERKIT_VERSION; }

std::string VersionText(std::string_view program) {
  std::string text(program);
  text += " (userkit) ";
  text += KitVersion();
  text += '\n';
  return text;
}

// For the problem 'unknown option "--foo"' of userexp this gives: userexp: unknown option "--foo";
// see "userexp --help", or "userexp /?" with slash switches. It needs a decision made by BadUsage,
// since others have no problem to quote.
std::string BadUsageText(std::string_view program,
                         const CommandDecision& decision,
                         const platform::Conventions& conventions) {
  std::string text(program);
  text += ": ";
  text += decision.problem;
  text += "; see \"";
  text += program;
  text += conventions.slash_switches ? " /?\"" : " --help\"";
  return WrapLines(text) + '\n';
}

std::string ExporterUsage(const platform::Conventions& conventions) {
  return ExporterUsage(conventions, true);
}

// Without databases both pieces are empty strings, so the synopsis line and the option vanish
// together and leave no gap.
std::string ExporterUsage(const platform::Conventions& conventions,
                          bool reads_databases) {
  const std::string database_usage =
      reads_databases
          ? "       userexp [-q] [--access CLASSES] --db DATABASE [OUTFILE]\n"
          : "";
  const std::string database_option =
      reads_databases
          ? "  --db DATABASE  read the users from the SQLite user database of\n"
            "                 Maximus NG (data/users/user.db) instead; it is\n"
            "                 opened read-only\n"
          : "";
  // Neighbouring literals are joined first, then + works from left to right. It needs a
  // std::string on one side, which database_usage and database_option supply.
  return "Usage: userexp [-q] [--access CLASSES] [OUTFILE]\n" +
         database_usage +
         "       userexp -h | --help | /?\n"
         "       userexp -V | --version\n"
         "\n"
         "Reads USER.BBS, the Maximus user file in the current directory, and\n"
         "writes every user but the deleted ones as one line of a comma-\n"
         "delimited transfer file: OUTFILE, or standard output when no name\n"
         "or - is given. It holds every password, so it never goes to a\n"
         "terminal: name a file or redirect. USER.BBS is only read. A file\n"
         "name that starts with '-' is given as ./-name.\n"
         "\n" +
         database_option +
         "  --access CLASSES  map the levels of Maximus 3 and NG to 2.x\n"
         "                 classes by these access classes (ACCESS.CTL or\n"
         "                 config/access_levels.toml), not the default ones\n"
         "  -q, --quiet  show only errors and the count of users who got a\n"
         "               new password\n"
         "\n"
         "Press Esc or Ctrl-C to stop; the lines written so far stay.\n"
         "\n"
         "Exit status: 0 finished; 1 command-line error; 2 stopped with Esc\n"
         "or Ctrl-C; 4 file error; any other: the I/O result of a failed file\n"
         "operation (101: disk full).\n"
         "\n" +
         UsageEnd("userexp", conventions);
}

// The choice between " (/Y)\n" and "\n" is wrapped in std::string because both are plain character
// pointers, which + cannot join to the literal before them.
std::string ImporterUsage(const platform::Conventions& conventions) {
  return "Usage: userimp [-q] [-y] [INFILE]\n"
         "       userimp --check [--show-passwords] [--verbose] [INFILE]\n"
         "       userimp [-q] --restore\n"
         "       userimp -h | --help | /?\n"
         "       userimp -V | --version\n"
         "\n"
         "Reads a transfer file, INFILE (input.txt when no name is given), "
         "and\n"
         "replaces the TBBS user log in the current directory with its users:\n"
         "old ULOGBBS.BAK, ULOGPTR.BAK and USERLOG.INX are deleted, "
         "USERLOG.BBS\n"
         "and USERLOG.PTR are renamed to ULOGBBS.BAK and ULOGPTR.BAK, and a "
         "new\n"
         "USERLOG.PTR and USERLOG.BBS are written. Only record 0 of the old "
         "log\n"
         "is kept. A second run replaces ULOGBBS.BAK, the saved original log:\n"
         "at a terminal it asks first.\n"
         "\n"
         "  --check           change nothing; report what a run would do and\n"
         "                    every line that looks wrong\n"
         "  --show-passwords  with --check, show the passwords in the report\n"
         "  --restore         undo the last import: USERLOG.BBS and USERLOG.PTR\n"
         "                    trade names with ULOGBBS.BAK and ULOGPTR.BAK;\n"
         "                    run again to go back to the imported log\n"
         "  --verbose         with --check, list every line of each kind, not\n"
         "                    only the first 10\n"
         "  -q, --quiet       show only errors and questions on the screen;\n"
         "                    --restore then prints nothing\n"
         "  -y, --yes         delete an existing ULOGBBS.BAK without asking" +
         std::string(conventions.slash_switches ? " (/Y)\n" : "\n") +
         "\n"
         "Exit status: 0 finished (--check: the run would succeed, notes\n"
         "only); 1 command-line error (--check: the run would stop, delete\n"
         "ULOGBBS.BAK, or lose or change users; --restore: refused, nothing\n"
         "changed; answered no: nothing changed); 2 transfer file or\n"
         "USERLOG.BBS not found; 3 transfer file version not supported; 4 "
         "file\n"
         "error; 9 stopped with Esc or Ctrl-C; any other: the I/O result of a\n"
         "failed file operation (101: disk full).\n"
         "\n" +
         UsageEnd("userimp", conventions);
}

// Only the end depends on the conventions; the options above it are shown with dashes on every
// host, and UsageEnd explains the slash forms.
std::string ViewerUsage(const platform::Conventions& conventions) {
  return "Usage: userview [--csv | --csv-raw] [--raw] [--wide] "
         "[--show-passwords]\n"
         "                [--access CLASSES] FILE\n"
         "       userview --compare [--raw] [--show-passwords] "
         "[--access CLASSES]\n"
         "                OLD NEW\n"
         "       userview --new-passwords [--access CLASSES] OLD NEW "
         "[FILE | -]\n"
         "       userview -h | --help | /?\n"
         "       userview -V | --version\n"
         "\n"
         "Lists the users of a Maximus USER.BBS (2.x or 3.x), a transfer file\n"
         "or a TBBS USERLOG.BBS, recognised by content: one row per user with\n"
         "its record number, name, city, level and calls, and flags for what\n"
         "the migration changes. Reads only.\n"
         "\n"
         "  --csv             comma-separated values (RFC 4180, UTF-8) with a\n"
         "                    heading row; a text that begins with = + - @\n"
         "                    gets a leading ' so no spreadsheet runs it\n"
         "  --csv-raw         the same without the leading '\n"
         "  --raw             texts as ASCII, other bytes as \\xHH\n"
         "  --wide            whole names and cities, wider than 80 columns\n"
         "  --show-passwords  add a password column\n"
         "  --access CLASSES  map Maximus 3 and NG levels by these access\n"
         "                    classes (ACCESS.CTL or access_levels.toml)\n"
         "  --new-passwords   with OLD (USER.BBS or the database) and NEW (the\n"
         "                    transfer file), list the users userexp gave a\n"
         "                    new password, with it: on the terminal (no\n"
         "                    FILE, or -, which must be the terminal), or\n"
         "                    into FILE, made readable by you alone\n"
         "  --compare         match the users of OLD and NEW by order and name\n"
         "                    and report what did not arrive as the\n"
         "                    conversion says\n"
         "\n"
         "Exit status: 0 listed (--compare: everything arrived); 1 command-\n"
         "line error (--compare: a difference); 2 file not found; 3 not a\n"
         "file of this migration; 4 a damaged file or a file error.\n"
         "\n" +
         UsageEnd("userview", conventions);
}

// Meant for help, version and bad usage only: the default branch treats any other action as a
// wrong command line and ends the run with 1.
void AnswerCommandLine(std::string_view program,
                       const CommandDecision& decision, UsageText usage) {
  const platform::Conventions conventions = platform::HostConventions();
  std::string text;
  switch (decision.action) {
    case CommandAction::kHelp:
      // The text goes out through WriteFile as raw bytes, so the line ends must be right
      // beforehand. usage is called only here, so no help is built for the other answers.
      text = WithLineEnds(usage(conventions), conventions.line_end);
      break;
    case CommandAction::kVersion:
      text = WithLineEnds(VersionText(program), conventions.line_end);
      break;
    default:
      // A wrong option is an error: it goes where the program's other
      // errors go, the screen, and standard output stays empty.
      WriteNotice(BadUsageText(program, decision, conventions));
      EndRun(1);
  }
  std::size_t written = 0;
  const IoResult result = platform::WriteFile(
      platform::StandardOutput(), text.data(), text.size(), &written);
  // Success depends on the result alone; the count in written is not looked at. Help that could
  // not be written ends with 4, the file error of the exit statuses listed in the usages.
  EndRun(result == platform::io::kOk ? 0 : 4);
}

}  // namespace userkit
