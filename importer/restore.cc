#include "importer/restore.h"

#include <optional>
#include <string_view>

#include "formats/userlog_record.h"
#include "importer/exit_codes.h"
#include "importer/import_checks.h"
#include "importer/import_run.h"
#include "importer/replace_userlog.h"
#include "shared/fatal.h"
#include "shared/files.h"

namespace userkit {

namespace {

// Written, and on the disk, before the first name changes: it holds what
// USERLOG.BBS and USERLOG.PTR were, so a later --restore can tell which
// trades a stopped one made and finish the rest, instead of trading back.
constexpr const char* kJournalName = "ULOGSWAP.TMP";
// The names that hold a log or a pointer file while a trade goes in steps.
constexpr const char* kParkedLogName = "ULOGBBS.TMP";
constexpr const char* kParkedPointerName = "ULOGPTR.TMP";
constexpr std::string_view kLogKey = "BBS=";
constexpr std::string_view kPointerKey = "PTR=";

// One pair of names to trade, and the name that holds the first one while
// the trade goes in steps (where the system cannot swap two names at once).
struct Pair {
  const char* name;
  const char* backup;
  const char* parked;
};
constexpr Pair kLogPair = {kUserLogName, kUserLogBackupName, kParkedLogName};
constexpr Pair kPointerPair = {kPointerName, kPointerBackupName,
                               kParkedPointerName};

constexpr const char* kAllNames[] = {
    kUserLogName,    kUserLogBackupName, kPointerName,  kPointerBackupName,
    kIndexName,      kLogPair.parked,    kPointerPair.parked, kJournalName};

[[noreturn]] void Refuse(const std::string& text) {
  FatalKitError(kExitRefused, text);
}

void Checked(IoResult result) {
  if (result != platform::io::kOk) RunTimeError(result);
}

bool Exists(const char* name) {
  return platform::LookAtEntry(name).kind != platform::EntryKind::kMissing;
}

bool PlainOrMissing(const char* name) {
  const platform::EntryKind kind = platform::LookAtEntry(name).kind;
  return kind == platform::EntryKind::kMissing ||
         kind == platform::EntryKind::kPlainFile;
}

// Names every restore must be able to trust, finishing one or not.
void CheckNames() {
  CheckNamesReachPlainFiles(kAllNames, kExitRefused);
  if (!platform::DirectoryWritable(kUserLogName)) {
    Refuse("Cannot restore: no write permission in the TBBS directory");
  }
  if (auto reason = LockReason(".", "no file in it can be renamed")) {
    Refuse("Cannot restore: the TBBS directory is " + *reason);
  }
  for (const char* name : kAllNames) {
    if (!Exists(name)) continue;
    if (!platform::LookAtEntry(name).removable) {
      Refuse(std::string("Cannot restore: this account may not rename ") +
             name);
    }
    if (auto reason = LockReason(name, "it cannot be renamed or deleted")) {
      Refuse(std::string("Cannot restore: ") + name + " is " + *reason);
    }
  }
}

// What a restore would bring back must be what an import saved: a log of
// whole records after its header record, and a pointer file of its size.
void CheckBackupLog() {
  const std::optional<std::uint64_t> length = LengthOf(kUserLogBackupName);
  if (!length) Refuse("Cannot restore: ULOGBBS.BAK cannot be read");
  if (!UsersInLog(kUserLogBackupName)) {
    Refuse("Cannot restore: ULOGBBS.BAK is " + std::to_string(*length) +
           " bytes, not a user log of whole " +
           std::to_string(userlog::kRecordSize) +
           "-byte records with a header record");
  }
}

void CheckBackupPointer() {
  if (!Exists(kPointerBackupName)) return;
  const std::optional<std::uint64_t> length = LengthOf(kPointerBackupName);
  if (!length) Refuse("Cannot restore: ULOGPTR.BAK cannot be read");
  if (*length != userlog::kPointerFileSize) {
    Refuse("Cannot restore: ULOGPTR.BAK is " + std::to_string(*length) +
           " bytes, not the " + std::to_string(userlog::kPointerFileSize) +
           " of a pointer file");
  }
}

// An import moves the pointer file before the log: cut between the two
// renames, it leaves the old log in place and its pointer file as
// ULOGPTR.BAK, with no USERLOG.PTR and no ULOGBBS.BAK. Nothing else the kit
// does leaves that: once the log has moved, ULOGBBS.BAK is there.
bool ImportCutBetweenRenames() {
  using platform::EntryKind;
  return !FileExists(kUserLogBackupName) && !FileExists(kPointerName) &&
         platform::LookAtEntry(kUserLogName).kind == EntryKind::kPlainFile &&
         platform::LookAtEntry(kPointerBackupName).kind ==
             EntryKind::kPlainFile;
}

// A fresh restore needs the saved log, plain files to trade and an index it
// can delete; nothing is changed until all of that holds.
void CheckFreshRestore() {
  const platform::Entry backup = platform::LookAtEntry(kUserLogBackupName);
  if (backup.kind == platform::EntryKind::kMissing) {
    Refuse("Nothing to restore: ULOGBBS.BAK not found");
  }
  if (backup.kind != platform::EntryKind::kPlainFile) {
    Refuse("Nothing to restore: ULOGBBS.BAK is not a plain file");
  }
  for (const char* name : {kUserLogName, kPointerName, kPointerBackupName,
                           kIndexName}) {
    if (!PlainOrMissing(name)) {
      Refuse(std::string("Cannot restore: ") + name + " is not a plain file");
    }
  }
  if (platform::LookAtEntry(kIndexName).read_only) {
    Refuse("Cannot restore: USERLOG.INX is read-only");
  }
  CheckBackupLog();
  CheckBackupPointer();
}


struct Journal {
  bool valid = false;
  std::string log;      // the identity USERLOG.BBS had; empty: none
  std::string pointer;  // the same for USERLOG.PTR
};

bool TakeValue(const Text& line, std::string_view key, std::string* value) {
  if (!line.view().starts_with(key)) return false;
  *value = std::string(line.view().substr(key.size()));
  return true;
}

// A journal cut short by a stop before it reached the disk is no journal:
// no name had changed yet.
Journal ReadJournal() {
  Journal journal;
  // Opened, a pipe would wait for ever; the check and the import look here
  // before anything refuses one.
  if (!Exists(kJournalName) || platform::IsPipeOrDevice(kJournalName)) {
    return journal;
  }
  TextReader reader;
  if (reader.Open(kJournalName) != platform::io::kOk) return journal;
  Text log;
  Text pointer;
  journal.valid = reader.ReadLine(&log) == platform::io::kOk &&
                  reader.ReadLine(&pointer) == platform::io::kOk &&
                  TakeValue(log, kLogKey, &journal.log) &&
                  TakeValue(pointer, kPointerKey, &journal.pointer);
  reader.Close();
  return journal;
}

// A trade in steps parks a file only once its journal is on the disk, and
// only while just one of its pair's names is taken. A parked name found any
// other way is none of this kit's: no run can tell where it belongs.
const char* StrayParkedFile(const Journal& journal) {
  for (const Pair& pair : {kLogPair, kPointerPair}) {
    if (!Exists(pair.parked)) continue;
    if (!journal.valid || Exists(pair.name) == Exists(pair.backup)) {
      return pair.parked;
    }
  }
  return nullptr;
}

// The check, the import and --restore all give this one way out.
std::string StrayParkedText(const char* parked) {
  return std::string(parked) +
         " was not left by a stopped --restore, so no run knows where it "
         "belongs: move it out of the TBBS directory by hand first";
}

Journal WriteJournal() {
  Journal journal{true, platform::FileIdentity(kUserLogName),
                  platform::FileIdentity(kPointerName)};
  TextWriter writer;
  Checked(writer.Create(kJournalName));
  Checked(writer.WriteLine(std::string(kLogKey) + journal.log + "\n"));
  Checked(writer.WriteLine(std::string(kPointerKey) + journal.pointer + "\n"));
  Checked(writer.Sync());
  Checked(writer.Close());
  Checked(platform::SyncDirectoryOf(kJournalName));
  return journal;
}

void SyncIfPlain(const char* name) {
  if (platform::LookAtEntry(name).kind == platform::EntryKind::kPlainFile) {
    Checked(platform::SyncNamedFile(name));
  }
}

// A trade in steps that a stop cut short: the parked file goes on to the
// backup name once the backup has taken the first name.
void FinishParkedTrade(const Pair& pair) {
  if (!Exists(pair.parked)) return;
  if (!Exists(pair.name) && Exists(pair.backup)) {
    Checked(platform::RenameFile(pair.backup, pair.name));
  }
  Checked(platform::RenameFile(pair.parked, pair.backup));
}

// What was done, for the report.
enum class Trade { kNone, kSwapped, kToBackup, kFromBackup };

Trade TradeNames(const Pair& pair) {
  const bool name = Exists(pair.name);
  const bool backup = Exists(pair.backup);
  if (!name && !backup) return Trade::kNone;
  if (!backup) {
    Checked(platform::RenameFile(pair.name, pair.backup));
    return Trade::kToBackup;
  }
  if (!name) {
    Checked(platform::RenameFile(pair.backup, pair.name));
    return Trade::kFromBackup;
  }
  const IoResult swapped = platform::ExchangeNames(pair.name, pair.backup);
  if (swapped != platform::io::kInvalidFunction) {
    Checked(swapped);
    return Trade::kSwapped;
  }
  // Three steps; a stop between them leaves the parked name, which the next
  // --restore finishes from.
  Checked(platform::RenameFile(pair.name, pair.parked));
  Checked(platform::RenameFile(pair.backup, pair.name));
  Checked(platform::RenameFile(pair.parked, pair.backup));
  return Trade::kSwapped;
}

// Traded unless the journal shows the trade was made before a stop.
Trade TradeUnlessDone(const Pair& pair, const std::string& identity_before) {
  FinishParkedTrade(pair);
  if (platform::FileIdentity(pair.name) != identity_before) {
    return Trade::kNone;
  }
  return TradeNames(pair);
}

std::string DescribeTrade(const Pair& pair, Trade trade) {
  const std::string name(pair.name);
  const std::string backup(pair.backup);
  switch (trade) {
    case Trade::kSwapped:
      return "  " + name + " and " + backup + " traded names\n";
    case Trade::kToBackup:
      return "  " + name + " renamed to " + backup + "\n";
    case Trade::kFromBackup:
      return "  " + backup + " renamed to " + name + "\n";
    case Trade::kNone:
      break;
  }
  return {};
}

// The first line of a fresh restore. Which log is the sysop's original
// depends on how many restores came before, so it names none.
std::string Headline(Trade log) {
  return log == Trade::kSwapped
             ? "userimp --restore: the two logs traded places.\n"
             : "userimp --restore: the saved log is in place (there was "
               "no USERLOG.BBS).\n";
}

// What is in place once the run is done, in words that hold however many
// restores came before.
std::string DescribeOutcome() {
  std::string out = "In place: USERLOG.BBS with " + DescribeLog(kUserLogName) +
                    (Exists(kPointerName) ? ", and USERLOG.PTR.\n"
                                          : "; no USERLOG.PTR.\n");
  if (Exists(kUserLogBackupName)) {
    out += "Saved: ULOGBBS.BAK with " + DescribeLog(kUserLogBackupName) +
           "; userimp --restore trades them back.\n";
  }
  return out;
}

[[noreturn]] void Report(bool quiet, const std::string& report) {
  if (!quiet) PrintReport(report + DescribeOutcome());
  EndRun(0);
}

[[noreturn]] void FinishStoppedImport(bool quiet) {
  CheckBackupPointer();
  SyncIfPlain(kPointerBackupName);
  Checked(platform::RenameFile(kPointerBackupName, kPointerName));
  Checked(platform::SyncDirectoryOf(kPointerName));
  Report(quiet,
         "userimp --restore: an import stopped before it moved USERLOG.BBS; "
         "its pointer file is back.\n" +
             DescribeTrade(kPointerPair, Trade::kFromBackup));
}

}  // namespace

void CheckNothingStoppedPartWay() {
  if (const char* stray = StrayParkedFile(ReadJournal())) {
    Refuse(StrayParkedText(stray));
  }
  // Any parked file left is now the journal's, so the journal names them.
  if (Exists(kJournalName)) {
    Refuse(std::string(kJournalName) +
           " is left by a --restore that was stopped part way: run "
           "userimp --restore to finish it first");
  }
  if (ImportCutBetweenRenames()) {
    Refuse("ULOGPTR.BAK is the pointer file of an import that was cut "
           "before it moved USERLOG.BBS: run userimp --restore to put it "
           "back first");
  }
}

void RunRestore(const std::vector<std::string>& files, bool quiet) {
  // No file of its own stays open across a check that can refuse.
  StartImporterRun(nullptr);
  CheckWordCount(files, 0);
  CheckNames();
  Journal journal = ReadJournal();
  if (const char* stray = StrayParkedFile(journal)) {
    Refuse("Cannot restore: " + StrayParkedText(stray));
  }
  const bool finishing = journal.valid;
  if (!finishing) {
    if (ImportCutBetweenRenames()) FinishStoppedImport(quiet);
    CheckFreshRestore();
    if (Exists(kJournalName)) Checked(platform::DeleteFile(kJournalName));
    // Both logs whole on the disk before either changes name.
    for (const char* name : {kUserLogName, kUserLogBackupName, kPointerName,
                             kPointerBackupName}) {
      SyncIfPlain(name);
    }
    journal = WriteJournal();
  }
  const Trade log = TradeUnlessDone(kLogPair, journal.log);
  const Trade pointer = TradeUnlessDone(kPointerPair, journal.pointer);
  const bool had_index = Exists(kIndexName);
  if (had_index) Checked(platform::DeleteFile(kIndexName));
  Checked(platform::SyncDirectoryOf(kUserLogName));
  Checked(platform::DeleteFile(kJournalName));
  Checked(platform::SyncDirectoryOf(kUserLogName));

  std::string report = finishing ? "userimp --restore: finished the restore "
                                   "that was stopped part way.\n"
                                 : Headline(log);
  report += DescribeTrade(kLogPair, log) + DescribeTrade(kPointerPair, pointer);
  if (had_index) report += "  USERLOG.INX deleted: TBBS builds a new index\n";
  Report(quiet, report);
}

}  // namespace userkit
