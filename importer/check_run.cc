#include "importer/check_run.h"

#include <algorithm>
#include <optional>

#include "formats/transfer.h"
#include "importer/check_transfer.h"
#include "importer/convert_users.h"
#include "importer/exit_codes.h"
#include "importer/import_checks.h"
#include "importer/import_run.h"
#include "importer/import_state.h"
#include "importer/replace_userlog.h"
#include "importer/restore.h"
#include "shared/fatal.h"
#include "shared/messages.h"

namespace userkit {

namespace {

// The start of the transfer file, as the report shows it.
struct TransferStart {
  Text version;
  bool byte_order_mark = false;  // passed over in front of the version line
};

// The version line, then every user line through the check.
TransferStart ReadTransferFile(TextReader& transfer_file,
                               const std::string& name, TransferCheck& check) {
  IoResult result = transfer_file.Open(name);
  if (result != platform::io::kOk) ReportIoError(result, name);
  TransferStart start;
  start.byte_order_mark = transfer_file.HadByteOrderMark();
  start.version = ReadTransferText(transfer_file, name);
  while (!TransferFileAtEnd(transfer_file)) {
    check.AddLine(ReadTransferText(transfer_file, name));
  }
  result = transfer_file.Close();
  if (result != platform::io::kOk) ReportIoError(result, name);
  return start;
}

// Records after the header record, whole or not; -1 when the length cannot
// be had.
std::int64_t RecordsAfterHeader(const char* name) {
  const std::optional<std::uint64_t> length = LengthOf(name);
  if (!length) return -1;
  return static_cast<std::int64_t>(*length / userlog::kRecordSize) - 1;
}

// One snapshot serves the steps, the summary and the exit code, so the three cannot disagree.
// old_users stays at -1 when the log cannot be measured, and the steps then leave the count out.
struct Directory {
  bool user_log_backup = false;
  bool pointer_backup = false;
  bool index = false;
  bool pointer = false;
  std::int64_t old_users = -1;
  // What would stop a real run before it changes anything: the run's own
  // test.
  std::optional<ReplacementObstacle> obstacle;
};

Directory LookAtDirectory() {
  Directory d;
  d.user_log_backup = FileExists(kUserLogBackupName);
  d.pointer_backup = FileExists(kPointerBackupName);
  d.index = FileExists(kIndexName);
  d.pointer = FileExists(kPointerName);
  d.old_users = RecordsAfterHeader(kUserLogName);
  d.obstacle = FindReplacementObstacle();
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
  if (d.pointer) out += "  rename USERLOG.PTR to ULOGPTR.BAK\n";
  out += "  rename USERLOG.BBS to ULOGBBS.BAK";
  if (d.old_users >= 0) {
    out += "  (its header record and " + Users(d.old_users) + ")";
  }
  out += '\n';
  out += "  create USERLOG.PTR\n";
  out += "  create USERLOG.BBS    the old header record, then " + Users(users) +
         "\n";
  return out;
}

// An empty user log, a lost original log or a run that would stop is as
// much a reason to wait as a user who would arrive changed; notes are not.
bool LooksWrong(const TransferCheck& check, const Directory& d) {
  // Both the summary's heading and the exit code come from this test. A real run deletes an old
  // ULOGPTR.BAK too, but that does not count here.
  return check.HasProblems() || check.users() == 0 || d.user_log_backup ||
         d.obstacle.has_value();
}

// Each kind found: what it means, then its lines, as many as were kept.
std::string DescribeFindings(const TransferCheck& check) {
  std::string out;
  for (std::size_t k = 0; k < kFindingKinds; ++k) {
    const auto kind = static_cast<FindingKind>(k);
    const std::int64_t count = check.count(kind);
    if (count == 0) continue;
    out += IsNote(kind) ? "Note: " : "Problem: ";
    out += Describe(kind);
    out += '\n';
    for (const std::string& line : check.kept(kind)) out += "  " + line + "\n";
    // count goes up for every finding while kept stops at a limit: 12 found with 5 kept prints
    // "and 7 more". With --verbose the two are equal and the line is left out.
    const auto more =
        count - static_cast<std::int64_t>(check.kept(kind).size());
    if (more > 0) {
      out += "  and " + std::to_string(more) +
             " more; --verbose lists every line\n";
    }
    out += '\n';
  }
  return out;
}

// One line for each kind of finding and each file problem: problems first,
// then notes, each kind with the number of users it has.
std::string DescribeSummary(const TransferCheck& check, const Directory& d) {
  struct Row {
    bool note;
    std::string count;
    std::string what;
  };
  std::vector<Row> rows;
  if (d.user_log_backup) {
    rows.push_back({false, "", "ULOGBBS.BAK exists: a real run deletes it"});
  }
  if (d.obstacle) {
    rows.push_back({false, "", "a real run would stop before changing anything"});
  }
  if (check.users() == 0) {
    rows.push_back({false, "", "no user lines: the new log would hold none"});
  }
  for (std::size_t k = 0; k < kFindingKinds; ++k) {
    const auto kind = static_cast<FindingKind>(k);
    if (check.users_with(kind) == 0) continue;
    rows.push_back({IsNote(kind), std::to_string(check.users_with(kind)),
                    std::string(Describe(kind))});
  }
  std::size_t width = 0;
  for (const Row& row : rows) width = std::max(width, row.count.size());

  std::string out = "Summary: ";
  if (LooksWrong(check, d)) {
    out += "something looks wrong.\n";
  } else if (rows.empty()) {
    out += "nothing looks wrong.\n";
  } else {
    out += "nothing looks wrong; notes on what the conversion does:\n";
  }
  for (const Row& row : rows) {
    out += row.note ? "  note     " : "  problem  ";
    out += std::string(width - row.count.size(), ' ') + row.count;
    out += "  " + row.what + "\n";
  }
  return out;
}

std::string DescribeRun(const std::string& name, const TransferStart& start,
                        const TransferCheck& check, const Directory& d) {
  std::string out = "userimp --check: nothing is changed.\n\n";
  out += "Transfer file:  " + name + "\n";
  out += "Version line:   " + Printable(start.version.view()) +
         (start.byte_order_mark
              ? " (accepted, after a UTF-8 byte-order mark)\n"
              : " (accepted)\n");
  out += "Users:          " + std::to_string(check.users()) + "\n\n";
  out += DescribeSteps(d, check.users());
  out += '\n';
  if (d.obstacle) {
    out += "WARNING: " + d.obstacle->Line() +
           ".\nA real run would stop before changing anything, with "
           "\"Runtime error 005\"\nand exit code 5.\n\n";
  }
  const std::string findings = DescribeFindings(check);
  if (check.users() == 0) {
    out +=
        "WARNING: the transfer file holds no user lines; the new USERLOG.BBS "
        "would\nhold no users.\n\n";
  } else if (findings.empty()) {
    out += "Every line looks right.\n\n";
  } else {
    out += findings;
  }
  out += DescribeSummary(check, d);
  return out;
}

}  // namespace

void RunCheck(const std::vector<std::string>& files, bool show_passwords,
              bool verbose) {
  // Static: every run ends in exit, which destroys static objects (their
  // reading and writing threads stopped) but leaves a local one as it is.
  static ImportState state;
  StartImporterRun(&state);

  // The same checks, in the same order, as a real run makes before it
  // changes anything; a failure ends the check as it would end the run.
  const std::string name = TransferFileName(files);
  CheckTransferFile(name, !files.empty());
  CheckUserLogNames();
  CheckNothingStoppedPartWay();
  CheckFormatVersion(state.transfer_file, name);
  ReadHeaderRecord(state);

  TransferCheck check(show_passwords, verbose);
  const TransferStart start =
      ReadTransferFile(state.transfer_file, name, check);
  const Directory directory = LookAtDirectory();
  PrintReport(DescribeRun(name, start, check, directory));
  EndRun(LooksWrong(check, directory) ? kExitFindings : 0);
}

}  // namespace userkit
