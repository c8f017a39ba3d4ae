#include "exporter/export_driver.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "exporter/convert_user.h"
#include "exporter/maximus_version.h"
#include "ngdb/user_database.h"
#include "shared/access_file.h"
#include "shared/console.h"
#include "shared/fatal.h"
#include "shared/messages.h"
#include "shared/files.h"
#include "shared/transfer.h"

namespace userkit {

namespace {

constexpr const char* kUserFileName = "USER.BBS";
constexpr std::string_view kStandardOutputName = "-";

constexpr std::uint8_t kSelectorTooManyParameters = 1;
constexpr std::uint8_t kSelectorOutputIsUserFile = 2;
constexpr std::uint8_t kExitCommandLine = 1;
constexpr std::uint8_t kExitAbort = 2;
constexpr std::uint8_t kSelectorMaximus1File = 13;
constexpr std::uint8_t kSelectorNoRandomSource = 14;
constexpr std::uint8_t kSelectorUnknownLength = 15;
constexpr std::uint8_t kExitFileError = 4;
constexpr std::uint8_t kSelectorNoDatabaseReader = 20;
constexpr std::uint8_t kSelectorNotDatabase = 21;
constexpr std::uint8_t kSelectorNoUsersTable = 22;
constexpr std::uint8_t kSelectorMissingColumn = 23;
constexpr std::uint8_t kSelectorDatabaseBusy = 24;
constexpr std::uint8_t kSelectorDatabaseFailed = 25;
constexpr std::uint8_t kSelectorOutputIsDatabase = 26;
constexpr std::uint8_t kSelectorDatabaseCutOff = 27;

// Everything the run holds, in one place for the length of the run.
struct ExportState {
  RecordReader user_file;
  // --db: the users come from this database instead of USER.BBS.
  std::string database_name;
  ngdb::UserDatabase database;
  ngdb::UserRow database_row;
  // --access: the sysop's access classes; else the default ones.
  std::string access_name;
  access::ClassTable classes = access::ClassTable::Defaults();
  // A 3.x record or a database row as the 2.x record it stands for, and
  // where its class came from.
  maximus::RecordBytes record_2x{};
  access::LevelOrigin level_origin;
  TextWriter transfer_file;
  // The record being converted, where it lies in the reader's block; a run
  // reads records of one length.
  const std::uint8_t* record = nullptr;
  UserFileKind kind = UserFileKind::kMaximus2;
  // The users are Maximus 3's or NG's: a record marks a digest (in a 2.x
  // file the bit means nothing) and has a level beside its class. Known once
  // the users' source is open.
  bool maximus3_users = false;
  std::int32_t new_passwords = 0;
  std::int32_t kept_classes_differ = 0;  // 3.x: an out-of-date copy
  std::int32_t levels_rounded = 0;
  std::string output_name;  // whole, as typed; empty for standard output
  std::int32_t record_counter = 0;
  std::vector<std::string> words;  // the files named on the command line
};

ExportState* state = nullptr;

void CloseExportFilesQuietly() {
  if (state->user_file.IsOpen()) state->user_file.Close();
  state->database.Close();
  if (state->transfer_file.IsOpen()) state->transfer_file.Close();
}

void ShowExportBanner() {
  SetBackgroundColour(kBlack);
  ClearScreen();
  WriteLine("Maximus USER.BBS Exporter, Version 1.0, 05/04/94");
  WriteLine();
  Write("Output file is: ");
  if (!state->words.empty()) Write(state->words[0]);
  Write("  (using output format ");
  Write(kFormatVersion);
  WriteLine(")");
  WriteLine();
  WriteLine();
}

// The transfer file must never be the file being read, whatever the
// spelling: creating it would empty USER.BBS before a record is read.
bool ReachesUserFile(const std::string& output_name) {
  if (output_name.empty()) {
    return platform::SameFile(platform::StandardOutput(), kUserFileName);
  }
  return UpperCase(Text(output_name)).view() == kUserFileName ||
         platform::SameFile(output_name, kUserFileName);
}

// Creating the transfer file would empty the database, or a file SQLite
// keeps beside it: a -wal file holds committed users not yet in the
// database, and the running BBS maps its -shm file.
bool ReachesDatabase(const std::string& output_name) {
  std::vector<std::string> names{state->database_name};
  for (const char* suffix : ngdb::kCompanionSuffixes) {
    names.push_back(ngdb::CompanionName(state->database_name, suffix));
  }
  for (const std::string& name : names) {
    if (output_name.empty()
            ? platform::SameFile(platform::StandardOutput(), name)
            : platform::SameFile(output_name, name) ||
                  platform::SameEntry(output_name, name)) {
      return true;
    }
  }
  return false;
}

void CheckExportParameters() {
  if (state->words.size() > 1) {
    FatalError(kSelectorTooManyParameters, kExitCommandLine, Text());
  }
  // "-" names standard output, as no name does.
  if (!state->words.empty() && state->words[0] != kStandardOutputName) {
    state->output_name = state->words[0];
  }
  // Every password in clear text would scroll past on the screen, mixed
  // into the count: the transfer file goes to a file or a pipe only.
  if (state->output_name.empty() && platform::StandardOutputIsTerminal()) {
    FatalKitError(kExitCommandLine,
                  "The transfer file holds every password, so it does not go "
                  "to the screen: name a file (userexp USERS.TXT) or redirect "
                  "standard output (userexp > USERS.TXT)");
  }
  if (ReachesUserFile(state->output_name)) {
    FatalError(kSelectorOutputIsUserFile, kExitCommandLine, Text());
  }
  // Creating the transfer file would empty the class table, which is read
  // after this check.
  if (!state->access_name.empty() && !state->output_name.empty() &&
      platform::SameFile(state->output_name, state->access_name)) {
    FatalKitError(kExitCommandLine,
                  "Output filename may NOT be the access class file");
  }
  if (state->database_name.empty()) return;
  if (!ngdb::DatabaseSupported()) {
    FatalError(kSelectorNoDatabaseReader, kExitCommandLine, Text());
  }
  if (ReachesDatabase(state->output_name)) {
    FatalError(kSelectorOutputIsDatabase, kExitCommandLine, Text());
  }
}

// Before any other file is opened, so a table that cannot be used leaves
// everything as it was.
void LoadAccessClasses() {
  if (state->access_name.empty()) return;
  access::TableProblem problem;
  const IoResult result =
      LoadClassTable(state->access_name, &state->classes, &problem);
  if (result != platform::io::kOk) ReportIoError(result, state->access_name);
  if (!problem.reason.empty()) {
    FatalKitError(kExitCommandLine,
                  "Access classes in " +
                      DescribeTableProblem(state->access_name, problem));
  }
}

// USER.BBS must be one file that can be read from its start: with two
// names differing only in case the run cannot know which one is meant, and a
// pipe would be read once, at whatever pace its writer keeps.
void CheckUserFile() {
  const std::string twins = CaseTwinsOf(kUserFileName);
  if (!twins.empty()) FatalError(kSelectorCaseTwins, kExitFileError, twins);
  if (platform::IsPipeOrDevice(kUserFileName)) {
    FatalError(kSelectorNotPlainFile, kExitFileError, kUserFileName);
  }
}

// Byte 161 of the first record gives the record length of the whole file.
// Decided before the transfer file is created, so a file that cannot be read
// leaves an existing transfer file as it was.
void FindUserFileKind() {
  platform::File file;
  IoResult result =
      platform::OpenFile(kUserFileName, platform::OpenMode::kRead, &file);
  if (result != platform::io::kOk) ReportIoError(result, kUserFileName);
  std::uint8_t head[maximus::kLengthCode.offset + 1];
  std::size_t got = 0;
  result = platform::ReadFile(file, head, sizeof head, &got);
  platform::CloseFile(file);
  if (result != platform::io::kOk) ReportIoError(result, kUserFileName);
  const std::span<const std::uint8_t> read(head, got);
  state->kind = UserFileKindOf(read);
  if (state->kind == UserFileKind::kMaximus1) {
    FatalError(kSelectorMaximus1File, kExitFileError, Text());
  }
  if (state->kind == UserFileKind::kUnknown) {
    FatalError(kSelectorUnknownLength, kExitFileError,
               IntToText(LengthCodeOf(read)));
  }
}

[[noreturn]] void ReportDatabaseError(const ngdb::DatabaseStatus& status) {
  const std::string& name = state->database_name;
  switch (status.error) {
    case ngdb::DatabaseError::kNotFound:
      ReportIoError(platform::io::kFileNotFound, name);
    case ngdb::DatabaseError::kAccessDenied:
      ReportIoError(platform::io::kAccessDenied, name);
    case ngdb::DatabaseError::kNotDatabase:
      FatalError(kSelectorNotDatabase, kExitFileError, name);
    case ngdb::DatabaseError::kNoUsersTable:
      FatalError(kSelectorNoUsersTable, kExitFileError, name);
    case ngdb::DatabaseError::kMissingColumn:
      FatalError(kSelectorMissingColumn, kExitFileError, status.detail);
    case ngdb::DatabaseError::kBusy:
      FatalError(kSelectorDatabaseBusy, kExitFileError, name);
    case ngdb::DatabaseError::kCutOffChange:
      FatalError(kSelectorDatabaseCutOff, kExitFileError, name);
    case ngdb::DatabaseError::kUnsupported:
      FatalError(kSelectorNoDatabaseReader, kExitCommandLine, Text());
    default:
      FatalError(kSelectorDatabaseFailed, kExitFileError, status.detail);
  }
}

// Read only, and checked to be a user database, before the transfer file is
// created.
void OpenDatabase() {
  if (platform::IsPipeOrDevice(state->database_name)) {
    FatalError(kSelectorNotPlainFile, kExitFileError, state->database_name);
  }
  const ngdb::DatabaseStatus status =
      state->database.Open(state->database_name);
  if (!status.ok()) ReportDatabaseError(status);
  state->kind = UserFileKind::kMaximus2;
}

void OpenUserFile() {
  CheckUserFile();
  FindUserFileKind();
  // Read only: the exporter never writes USER.BBS, so a read-only file is
  // fine and nothing can harm it.
  IoResult result = state->user_file.Open(
      kUserFileName, platform::OpenMode::kRead, RecordSizeOf(state->kind));
  if (result != platform::io::kOk) ReportIoError(result, kUserFileName);
}

// Where a file system takes names in any letter case, a name typed in
// another case than an existing file's writes that file: the screen says
// which file that is. (Elsewhere the file is the one typed.)
void ShowFileWritten() {
  const std::string& typed = state->output_name;
  for (const std::string& found : platform::CaseVariants(typed)) {
    if (found != typed &&
        platform::SameFile(state->transfer_file.file(), found)) {
      WriteLine(WrapLines("The output file is the existing " + found +
                          ", whose name differs only in letter case."));
      WriteLine();
    }
  }
}

void OpenExportFiles() {
  if (state->database_name.empty()) {
    OpenUserFile();
  } else {
    OpenDatabase();
  }
  state->maximus3_users = !state->database_name.empty() ||
                          state->kind == UserFileKind::kMaximus3;
  IoResult result = platform::io::kOk;
  if (state->output_name.empty()) {
    state->transfer_file.AttachStandardOutput();
    SetStandardOutputCarriesData(true);
  } else {
    result = state->transfer_file.Create(
        state->output_name, platform::OpenMode::kCreatePrivateAsSpelled);
    if (result != platform::io::kOk) {
      ReportIoError(result, state->output_name);
    }
    ShowFileWritten();
  }
  // It holds every password in clear text: an existing file, or one the
  // shell made for standard output, is made its owner's alone before the
  // first line goes in.
  result = platform::MakePrivate(state->transfer_file.file());
  if (result != platform::io::kOk) ReportIoError(result, state->output_name);
}

bool AtEndOfUsers() {
  return state->database_name.empty() ? state->user_file.AtEnd()
                                      : state->database.AtEnd();
}

void ReadUserRecord() {
  CheckAbortKey();
  if (!state->database_name.empty()) {
    const ngdb::DatabaseStatus status =
        state->database.Next(&state->database_row);
    if (!status.ok()) ReportDatabaseError(status);
    state->record_2x = ngdb::RecordOfRow(state->database_row, state->classes);
    state->level_origin =
        access::OriginOfLevel(state->database_row.priv, state->classes);
    state->record = state->record_2x.data();
    return;
  }
  IoResult result = state->user_file.Next(&state->record);
  if (result != platform::io::kOk) ReportIoError(result, kUserFileName);
  if (state->kind == UserFileKind::kMaximus3) {
    state->record_2x = Maximus2Part(
        std::span<const std::uint8_t, maximus::kRecordSize3>(
            state->record, maximus::kRecordSize3),
        state->classes, &state->level_origin);
    state->record = state->record_2x.data();
  }
}

// What the summary says of the levels of Maximus 3 and NG.
void CountLevel() {
  if (!state->maximus3_users) return;
  if (state->level_origin.KeptClassDiffers()) ++state->kept_classes_differ;
  if (state->level_origin.rounded) ++state->levels_rounded;
}

// A digest cannot be exported, and an empty password would leave the account
// open on TBBS (a password of commas only is empty once they are dropped):
// the user gets a new password from the secure random source.
void GiveNewPassword(TransferLine* line) {
  std::uint8_t random[kNewPasswordRandomBytes];
  std::optional<Text> password;
  while (!password) {
    if (!platform::SecureRandom(random, sizeof random)) {
      FatalError(kSelectorNoRandomSource, kExitFileError, Text());
    }
    password = PasswordFromRandomBytes(random);
  }
  line->Password = *password;
  ++state->new_passwords;
}

void ConvertUserRecord() {
  CheckAbortKey();
  const MaximusRecordView record(state->record, maximus::kRecordSize);
  if (IsDeletedUser(record)) return;
  CountLevel();
  TransferLine line = ConvertMaximusRecord(record);
  if (NeedsNewPassword(record, line, state->maximus3_users)) {
    GiveNewPassword(&line);
  }
  IoResult result = WriteTransferLine(state->transfer_file, line);
  if (result != platform::io::kOk) RunTimeError(result);
  ++state->record_counter;
  ShowProgress(state->record_counter);
}

// A name as the sysop types it again: in quotes when it holds a blank.
std::string Typed(std::string_view name) {
  if (name.find(' ') == std::string_view::npos) return std::string(name);
  return "\"" + std::string(name) + "\"";
}

// Only when some user got a new password, so other runs end as they did.
void ShowNewPasswordCount() {
  if (state->new_passwords == 0) return;
  // The sysop must pass the passwords on, so a quiet run shows it too.
  std::string line("<<");
  line += IntToText(state->new_passwords).view();
  line += state->new_passwords == 1
              ? " new password (MD5 digest or only commas): see the "
                "transfer file>>"
              : " new passwords (MD5 digest or only commas): see the "
                "transfer file>>";
  WriteNoticeLine(WrapLines(line));
  WriteNoticeLine(WrapLines("<<userview --new-passwords " +
                            Typed(state->database_name.empty()
                                      ? kUserFileName
                                      : state->database_name) +
                            " " +
                            Typed(state->output_name.empty()
                                      ? "TRANSFER-FILE"
                                      : state->output_name) +
                            " lists them>>"));
}

// Maximus 3 refreshes the class it keeps beside the level only now and then;
// the level is what Maximus itself goes by.
void ShowKeptClassCount() {
  const std::int32_t count = state->kept_classes_differ;
  if (count == 0) return;
  WriteLine(WrapLines("<<" + std::to_string(count) +
                      (count == 1 ? " user had an out-of-date 2.x class"
                                  : " users had an out-of-date 2.x class") +
                      " beside the level: the level was used>>"));
}

// Only the sysop knows the classes a level not among the defaults stands
// for, so a quiet run shows it too.
void ShowRoundedCount() {
  const std::int32_t count = state->levels_rounded;
  if (count == 0) return;
  WriteNoticeLine(WrapLines(
      "<<" + std::to_string(count) +
      (count == 1 ? " user's level is no default access level and was"
                  : " users' levels are no default access level and were") +
      " rounded down: give your own classes with --access FILE>>"));
}

void CloseExportFiles() {
  state->database.Close();
  IoResult result =
      state->user_file.IsOpen() ? state->user_file.Close() : platform::io::kOk;
  if (result != platform::io::kOk) ReportIoError(result, kUserFileName);
  result = state->transfer_file.Close();
  if (result != platform::io::kOk) ReportIoError(result, state->output_name);
}

}  // namespace

void RunExport(const CommandDecision& decision) {
  static ExportState export_state;
  state = &export_state;
  state->words = decision.files;
  state->database_name = decision.database;
  state->access_name = decision.access;
  SetProgramProfile({ComposeExporterMessage, kExitAbort,
                     "User requested program abort......",
                     CloseExportFilesQuietly});

  ShowExportBanner();
  CheckExportParameters();
  LoadAccessClasses();
  OpenExportFiles();
  WriteLine("Converting Maximus user data to comma-delimited format....");
  Write("Currently converting record # ");
  FlushConsole();
  IoResult result = WriteVersionLine(state->transfer_file);
  if (result != platform::io::kOk) RunTimeError(result);

  while (!AtEndOfUsers()) {
    ReadUserRecord();
    ConvertUserRecord();
  }
  // The last lines are written, and on the disk, before the total claims
  // them.
  result = state->transfer_file.Sync();
  if (result != platform::io::kOk) RunTimeError(result);
  if (!state->output_name.empty()) {
    // The new file's name too, not only its data.
    result = platform::SyncDirectoryOf(state->output_name);
    if (result != platform::io::kOk) RunTimeError(result);
  }

  WriteLine();
  WriteLine();
  WriteLine();
  ShowNewPasswordCount();
  ShowKeptClassCount();
  ShowRoundedCount();
  Write("<<Finished conversion, ");
  Write(IntToText(state->record_counter));
  WriteLine(" records output>>");
  CloseExportFiles();
  EndRun(0);
}

}  // namespace userkit
