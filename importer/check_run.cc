#include "importer/check_run.h"

#include "importer/check_transfer.h"
#include "importer/import_state.h"
#include "importer/userlog_files.h"
#include "shared/fatal.h"
#include "shared/messages.h"
#include "shared/transfer.h"

namespace userkit {

namespace {

constexpr const char* kDefaultInputName = "input.txt";
constexpr std::uint8_t kExitCommandLine = 1;
constexpr std::uint8_t kExitAbort = 9;
constexpr std::uint8_t kExitFindings = 1;

ImportState* state = nullptr;

void CloseFilesAtFatalError() { CloseImportFilesQuietly(*state); }

// The transfer file's name as the importer takes it from its command line.
std::string InputName(const std::vector<std::string>& files) {
  if (files.size() > 1) {
    FatalError(kSelectorPlainText, kExitCommandLine, "Too many parameters");
  }
  return files.empty() ? std::string(kDefaultInputName) : files[0];
}

// The version line, then every user line through the check.
Text ReadTransferFile(const std::string& name, TransferCheck& check) {
  IoResult result = state->transfer_file.Open(name);
  if (result != platform::io::kOk) ReportIoError(result, name);
  Text version;
  result = state->transfer_file.ReadLine(&version);
  if (result != platform::io::kOk) ReportIoError(result, name);
  for (;;) {
    bool at_end = true;
    result = state->transfer_file.AtEnd(&at_end);
    if (result != platform::io::kOk) RunTimeError(result);
    if (at_end) break;
    Text line;
    result = state->transfer_file.ReadLine(&line);
    if (result != platform::io::kOk) ReportIoError(result, name);
    check.AddLine(line);
  }
  result = state->transfer_file.Close();
  if (result != platform::io::kOk) ReportIoError(result, name);
  return version;
}

// Records after the header record; -1 when the length cannot be had.
std::int64_t UsersInLog(const char* name) {
  platform::File file;
  if (platform::OpenFile(name, platform::OpenMode::kRead, &file) !=
      platform::io::kOk) {
    return -1;
  }
  std::uint64_t length = 0;
  const IoResult result = platform::FileLength(file, &length);
  platform::CloseFile(file);
  if (result != platform::io::kOk) return -1;
  return static_cast<std::int64_t>(length / userlog::kRecordSize) - 1;
}

std::string Users(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " user" : " users");
}

struct Directory {
  bool user_log_backup = false;
  bool pointer_backup = false;
  bool index = false;
  bool pointer = false;
  std::int64_t old_users = -1;
  // Files a real run must delete but cannot, in the order it meets them.
  std::vector<std::string> undeletable;
};

// A read-only file or a directory cannot be deleted; a plain file that opens
// for writing can. Opening it writes nothing.
bool CanBeDeleted(const char* name) {
  if (platform::IsPipeOrDevice(name)) return true;
  platform::File file;
  if (platform::OpenFile(name, platform::OpenMode::kReadWrite, &file) !=
      platform::io::kOk) {
    return false;
  }
  platform::CloseFile(file);
  return true;
}

Directory LookAtDirectory() {
  Directory d;
  d.user_log_backup = FileExists(kUserLogBackupName);
  d.pointer_backup = FileExists(kPointerBackupName);
  d.index = FileExists(kIndexName);
  d.pointer = FileExists(kPointerName);
  d.old_users = UsersInLog(kUserLogName);
  for (const char* name :
       {kUserLogBackupName, kPointerBackupName, kIndexName}) {
    if (FileExists(name) && !CanBeDeleted(name)) d.undeletable.push_back(name);
  }
  return d;
}

// The steps of a real run, in its order.
std::string DescribeSteps(const Directory& d, std::int64_t users) {
  std::string out = "A real run would, in this order:\n";
  if (d.user_log_backup) {
    out +=
        "  delete ULOGBBS.BAK    WARNING: it holds the log saved by an earlier "
        "run.\n"
        "                        If that run was the first import, it is the "
        "only\n"
        "                        copy of your original user log: copy it "
        "somewhere\n"
        "                        safe first.\n";
  }
  if (d.pointer_backup) out += "  delete ULOGPTR.BAK\n";
  if (d.index) out += "  delete USERLOG.INX    TBBS builds a new index\n";
  out += "  rename USERLOG.BBS to ULOGBBS.BAK";
  if (d.old_users >= 0) {
    out += "  (its header record and " + Users(d.old_users) + ")";
  }
  out += '\n';
  if (d.pointer) out += "  rename USERLOG.PTR to ULOGPTR.BAK\n";
  out += "  create USERLOG.PTR\n";
  out += "  create USERLOG.BBS    the old header record, then " + Users(users) +
         "\n";
  return out;
}

// An empty user log or a lost original log is as much a reason to stop as a
// faulty line.
bool LooksWrong(const TransferCheck& check, const Directory& d) {
  return !check.findings().empty() || check.users() == 0 || d.user_log_backup ||
         !d.undeletable.empty();
}

std::string DescribeRun(const std::string& name, const Text& version,
                        const TransferCheck& check, const Directory& d) {
  std::string out = "userimp --check: nothing is changed.\n\n";
  out += "Transfer file:  " + name + "\n";
  out += "Version line:   " + Printable(version.view()) + " (accepted)\n";
  out += "Users:          " + std::to_string(check.users()) + "\n\n";
  out += DescribeSteps(d, check.users());
  out += '\n';
  if (!d.undeletable.empty()) {
    // The first one stops the run, with everything before it done.
    out += "WARNING: " + d.undeletable.front() +
           " cannot be deleted (read-only, or not a plain file): a real\n"
           "run would stop there with \"Runtime error 005\" and exit code 5."
           "\n\n";
  }
  if (check.users() == 0) {
    out +=
        "WARNING: the transfer file holds no user lines; the new USERLOG.BBS "
        "would\nhold no users.\n";
  } else if (check.findings().empty()) {
    out += "Every line looks right.\n";
  } else {
    out += "Lines that look wrong:\n";
    for (const std::string& finding : check.findings()) {
      out += "  " + finding + "\n";
    }
  }
  out += '\n';
  if (!LooksWrong(check, d)) {
    out += "Nothing looks wrong.\n";
    return out;
  }
  out += "Something looks wrong:";
  if (check.lines_with_findings() > 0) {
    out += " " + std::to_string(check.lines_with_findings()) +
           (check.lines_with_findings() == 1 ? " line" : " lines") +
           " with findings.";
  }
  if (check.users() == 0) out += " No users.";
  if (d.user_log_backup) out += " An existing ULOGBBS.BAK would be deleted.";
  if (!d.undeletable.empty()) out += " A real run would stop early.";
  out += '\n';
  return out;
}

// Lines that quote the transfer file wrap at a blank to fit the screen; the
// line ends are the system's, as in any text file there.
void Print(const std::string& report) {
  TextWriter out;
  out.AttachStandardOutput();
  IoResult result = out.Write(WithLineEnds(
      WrapLines(report, 4), platform::HostConventions().line_end));
  if (result == platform::io::kOk) result = out.Close();
  if (result != platform::io::kOk) ReportIoError(result, "standard output");
}

}  // namespace

void RunCheck(const std::vector<std::string>& files, bool show_passwords) {
  static ImportState check_state;
  state = &check_state;
  SetProgramProfile({ComposeImporterMessage, kExitAbort,
                     "Abort requested by user......", CloseFilesAtFatalError});

  // The same checks, in the same order, as a real run makes before it
  // changes anything; a failure ends the check as it would end the run.
  const std::string name = InputName(files);
  CheckTransferFile(name, !files.empty());
  CheckUserLogNames();
  CheckFormatVersion(state->transfer_file, name);
  ReadHeaderRecord(*state);

  TransferCheck check(show_passwords);
  const Text version = ReadTransferFile(name, check);
  const Directory directory = LookAtDirectory();
  Print(DescribeRun(name, version, check, directory));
  EndRun(LooksWrong(check, directory) ? kExitFindings : 0);
}

}  // namespace userkit
