#include "importer/replace_userlog.h"

#include <string>
#include <vector>

#include "importer/exit_codes.h"
#include "shared/console.h"
#include "shared/fatal.h"
#include "shared/messages.h"

namespace userkit {

namespace {

constexpr std::uint8_t kSelectorCannotFind = 1;
constexpr int kCtrlC = 3;
constexpr int kEsc = 27;

void OpenUserLogForReading(ImportState& state, std::string_view name) {
  // A log the sysop marked read-only is refused before anything in the
  // directory changes, as opening it for writing would refuse it; it is
  // opened for reading only, so --check writes nothing.
  // A locked log is left to the obstacle check, which names the lock.
  if (!platform::MayWrite(name) &&
      platform::ChangeLockOf(name) == platform::ChangeLock::kNone) {
    ReportIoError(platform::io::kAccessDenied, name);
  }
  Check(state.old_user_log.Open(name, platform::OpenMode::kRead,
                                userlog::kRecordSize, kSmallFileBlockSize),
        name);
}

}  // namespace

void ReadHeaderRecord(ImportState& state) {
  const std::string_view name(kUserLogName);
  if (!FileExists(name)) {
    FatalError(kSelectorCannotFind, kExitNotFound, Text(name));
  }
  OpenUserLogForReading(state, name);
  Check(state.old_user_log.Read(state.header), name);
  Check(state.old_user_log.Close(), name);
}

namespace {

// What stops the deletion of a file that exists.
std::optional<std::string> DeleteObstacle(const platform::Entry& entry) {
  using platform::EntryKind;
  if (entry.kind == EntryKind::kDirectory) {
    return "a directory, so it cannot be deleted";
  }
  if (entry.kind == EntryKind::kPipeOrDevice) {
    return "a pipe or a device, so it cannot be deleted";
  }
  if (entry.read_only) return "read-only, so it cannot be deleted";
  if (!entry.removable) return "this account may not delete it here";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> LockReason(const char* name,
                                      std::string_view consequence) {
  switch (platform::ChangeLockOf(name)) {
    case platform::ChangeLock::kImmutable:
      return "immutable (chattr +i), so " + std::string(consequence);
    case platform::ChangeLock::kAppendOnly:
      return "append-only (chattr +a), so " + std::string(consequence);
    case platform::ChangeLock::kNone:
      break;
  }
  return std::nullopt;
}

std::optional<ReplacementObstacle> FindReplacementObstacle() {
  using platform::EntryKind;
  if (!platform::DirectoryWritable(kUserLogName)) {
    return ReplacementObstacle{
        "TBBS directory", "no write permission, so no file can be replaced"};
  }
  // Such a directory takes new names but lets none go.
  if (auto reason =
          LockReason(".", "no file in it can be deleted or renamed")) {
    return ReplacementObstacle{"TBBS directory", *reason};
  }
  // A link is deleted or renamed as itself, whatever it points at.
  for (const char* name : {kUserLogBackupName, kPointerBackupName,
                           kIndexName}) {
    const platform::Entry entry = platform::LookAtEntry(name);
    if (entry.kind == EntryKind::kMissing) continue;
    if (auto reason = DeleteObstacle(entry)) {
      return ReplacementObstacle{name, *reason};
    }
    if (auto reason = LockReason(name, "it cannot be deleted")) {
      return ReplacementObstacle{name, *reason};
    }
  }
  for (const char* name : {kUserLogName, kPointerName}) {
    const platform::Entry entry = platform::LookAtEntry(name);
    if (entry.kind == EntryKind::kMissing) continue;
    if (!entry.removable) {
      return ReplacementObstacle{name, "this account may not rename it here"};
    }
    if (auto reason = LockReason(name, "it cannot be renamed")) {
      return ReplacementObstacle{name, *reason};
    }
  }
  return std::nullopt;
}

void StopAtReplacementObstacle() {
  const std::optional<ReplacementObstacle> obstacle =
      FindReplacementObstacle();
  if (!obstacle) return;
  // Shown in a quiet run too: it names what the generic stop does not.
  WriteNoticeLine("");
  WriteNotice(WrapLines(obstacle->Line()));
  // The generic stop starts its own line only when it writes to the screen.
  if (platform::StandardOutputIsScreen()) WriteNoticeLine("");
  RunTimeError(platform::io::kAccessDenied);
}

std::optional<std::uint64_t> LengthOf(const char* name) {
  platform::File file;
  if (platform::OpenFile(name, platform::OpenMode::kRead, &file) !=
      platform::io::kOk) {
    return std::nullopt;
  }
  std::uint64_t length = 0;
  const IoResult result = platform::FileLength(file, &length);
  platform::CloseFile(file);
  if (result != platform::io::kOk) return std::nullopt;
  return length;
}

std::optional<std::int64_t> UsersInLog(const char* name) {
  const std::optional<std::uint64_t> length = LengthOf(name);
  if (!length || *length < userlog::kRecordSize ||
      *length % userlog::kRecordSize != 0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*length / userlog::kRecordSize) - 1;
}

std::string Users(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " user" : " users");
}

std::string DescribeLog(const char* name) {
  if (const auto users = UsersInLog(name)) return Users(*users);
  if (const auto length = LengthOf(name)) {
    return std::to_string(*length) + " bytes, not whole " +
           std::to_string(userlog::kRecordSize) + "-byte records";
  }
  return "unreadable";
}

namespace {

std::string TwoDigits(int number) {
  return (number < 10 ? "0" : "") + std::to_string(number);
}

// "2026-12-18 14:21", the date a sysop can match to a copy of the file.
std::string DateText(const platform::LocalTime& when) {
  return std::to_string(when.year) + "-" + TwoDigits(when.month) + "-" +
         TwoDigits(when.day) + " " + TwoDigits(when.hour) + ":" +
         TwoDigits(when.minute);
}

std::string BackupWarning() {
  std::string text = std::string(kUserLogBackupName) + " holds a saved log (" +
                     DescribeLog(kUserLogBackupName);
  platform::LocalTime when;
  if (platform::LastWritten(kUserLogBackupName, &when)) {
    text += ", last written " + DateText(when);
  }
  return text +
         "). This import deletes it; if it is your original user log, copy "
         "it somewhere safe first.";
}

}  // namespace

void ConfirmBackupDeletion(bool assume_yes) {
  if (assume_yes || !platform::ConsoleIsTerminal() ||
      !FileExists(kUserLogBackupName)) {
    return;
  }
  WriteNoticeLine("");
  WriteNoticeLine(WrapLines(BackupWarning(), 0));
  WriteNotice("Delete it and go on? (y/N) ");
  FlushConsole();
  const int key = platform::WaitKey();
  if (key == kCtrlC || key == kEsc) AbortRun();
  const bool yes = key == 'y' || key == 'Y';
  WriteNoticeLine(yes ? "y" : "n");
  if (!yes) {
    FatalError(kSelectorNoPrefix, kExitCommandLine,
               "Nothing changed: ULOGBBS.BAK is kept.");
  }
}

namespace {

void DeleteIfExists(std::string_view name) {
  if (!FileExists(name)) return;
  IoResult result = platform::DeleteFile(name);
  if (result != platform::io::kOk) RunTimeError(result);
}

void WritePointerFile(ImportState& state) {
  const std::string_view name(kPointerName);
  // Created for its owner alone, then opened up to what the old file allowed,
  // so it is never readable by more than that, not even for a moment.
  Check(state.pointer_file.Create(name, platform::OpenMode::kCreatePrivate,
                                  kSmallFileBlockSize),
        name);
  Check(platform::CopyPermissions(
            state.had_pointer_file ? kPointerBackupName : kUserLogBackupName,
            state.pointer_file.file()),
        name);
  char bytes[userlog::kPointerFileSize] = {};
  bytes[userlog::kPointerMarkOffset] = userlog::kPointerMark;
  bytes[userlog::kPointerMarkOffset + 1] = userlog::kPointerMark;
  // Unchecked writes, as for the deletions and renames: they are written
  // out here, not left for the close, so a full disk ends the run at once.
  IoResult result = state.pointer_file.Write({bytes, sizeof bytes});
  if (result == platform::io::kOk) result = state.pointer_file.Sync();
  if (result != platform::io::kOk) RunTimeError(result);
  Check(state.pointer_file.Close(), name);
}

void RenameOrStop(const char* from, const char* to) {
  const IoResult result = platform::RenameFile(from, to);
  if (result != platform::io::kOk) RunTimeError(result);
}

void SyncExisting(std::string_view name) {
  if (!FileExists(name)) return;
  const IoResult result = platform::SyncNamedFile(name);
  if (result != platform::io::kOk) RunTimeError(result);
}

}  // namespace

void ReplaceUserLogFiles(ImportState& state) {
  StopAtReplacementObstacle();
  // The old log is about to become the only copy of the old users.
  SyncExisting(kUserLogName);
  SyncExisting(kPointerName);
  DeleteIfExists(kUserLogBackupName);
  DeleteIfExists(kPointerBackupName);
  DeleteIfExists(kIndexName);
  // The pointer file first: see the header.
  if (FileExists(kPointerName)) {
    RenameOrStop(kPointerName, kPointerBackupName);
    state.had_pointer_file = true;
  }
  RenameOrStop(kUserLogName, kUserLogBackupName);
  // Both renames reach the disk before any new file does: a file system
  // that makes a synced file's own names durable with it (btrfs) could
  // otherwise keep the new pointer file and the pointer file's rename
  // without the log's, and --restore would find no saved log.
  SyncTbbsDirectory();
  WritePointerFile(state);
}

}  // namespace userkit
