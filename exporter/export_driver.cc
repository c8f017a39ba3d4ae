#include "exporter/export_driver.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/convert_user.h"
#include "convert/maximus3_record.h"
#include "formats/access_file.h"
#include "formats/transfer.h"
#include "formats/user_file_kind.h"
#include "ngdb/user_database.h"
#include "shared/console.h"
#include "shared/fatal.h"
#include "shared/files.h"
#include "shared/messages.h"
#include "sources/user_source.h"

namespace userkit {

namespace {

constexpr const char* kUserFileName = "USER.BBS";

constexpr std::uint8_t kSelectorTooManyParameters = 1;
constexpr std::uint8_t kSelectorOutputIsUserFile = 2;
constexpr std::uint8_t kExitCommandLine = 1;
constexpr std::uint8_t kExitAbort = 2;
constexpr std::uint8_t kSelectorMaximus1File = 13;
constexpr std::uint8_t kSelectorNoRandomSource = 14;
constexpr std::uint8_t kSelectorUnknownLength = 15;
constexpr std::uint8_t kExitFileError = 4;
constexpr std::uint8_t kSelectorOutputIsDatabase = 26;

// Everything the run holds, in one place for the length of the run, passed
// to each step.
struct ExportRun {
  // USER.BBS, or with --db the NG database: its name and its kind.
  std::string users_name = kUserFileName;
  UserFileKind kind = UserFileKind::kMaximus2;
  std::unique_ptr<UserSource> users;
  SourceUser user;
  // --access: the sysop's access classes; else the default ones.
  std::string access_name;
  access::ClassTable classes = access::ClassTable::Defaults();
  TextWriter transfer_file;
  std::int32_t new_passwords = 0;
  std::int32_t kept_classes_differ = 0;  // 3.x: an out-of-date copy
  std::int32_t levels_rounded = 0;
  std::string output_name;  // whole, as typed; empty for standard output
  std::int32_t record_counter = 0;
  std::vector<std::string> words;  // the files named on the command line
};

bool ReadsDatabase(const ExportRun& run) {
  return run.kind == UserFileKind::kNgDatabase;
}

// The fatal-error path closes the files from wherever the run stopped.
void CloseExportFilesQuietly(ExportRun& run) {
  if (run.users) run.users->Close();
  if (run.transfer_file.IsOpen()) run.transfer_file.Close();
}

void ShowExportBanner(const ExportRun& run) {
  SetBackgroundColour(kBlack);
  ClearScreen();
  WriteLine("Maximus USER.BBS Exporter, Version 1.0, 05/04/94");
  WriteLine();
  Write("Output file is: ");
  if (!run.words.empty()) Write(run.words[0]);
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
bool ReachesDatabase(const ExportRun& run) {
  std::vector<std::string> names{run.users_name};
  for (const char* suffix : ngdb::kCompanionSuffixes) {
    names.push_back(ngdb::CompanionName(run.users_name, suffix));
  }
  for (const std::string& name : names) {
    if (run.output_name.empty()
            ? platform::SameFile(platform::StandardOutput(), name)
            : platform::SameFile(run.output_name, name) ||
                  platform::SameEntry(run.output_name, name)) {
      return true;
    }
  }
  return false;
}

// The message of a database that cannot be read, its name and detail shown
// as far as any message shows its text. Only a build that reads none is the
// command line's fault.
[[noreturn]] void StopAtDatabase(const ExportRun& run,
                                 const ngdb::DatabaseStatus& status) {
  const std::uint8_t exit_code =
      status.error == ngdb::DatabaseError::kUnsupported ? kExitCommandLine
                                                        : kExitFileError;
  const std::string_view name =
      std::string_view(run.users_name).substr(0, kTextArgumentWidth);
  const std::string_view detail =
      std::string_view(status.detail).substr(0, kTextArgumentWidth);
  FatalKitError(exit_code, ngdb::ExporterMessage(status, name, detail));
}

void CheckExportParameters(ExportRun& run) {
  if (run.words.size() > 1) {
    FatalError(kSelectorTooManyParameters, kExitCommandLine, Text());
  }
  // "-" names standard output, as no name does.
  if (!run.words.empty() && run.words[0] != kStandardOutputName) {
    run.output_name = run.words[0];
  }
  // Every password in clear text would scroll past on the screen, mixed
  // into the count: the transfer file goes to a file or a pipe only.
  if (run.output_name.empty() && platform::StandardOutputIsTerminal()) {
    FatalKitError(kExitCommandLine,
                  "The transfer file holds every password, so it does not go "
                  "to the screen: name a file (userexp USERS.TXT) or redirect "
                  "standard output (userexp > USERS.TXT)");
  }
  if (ReachesUserFile(run.output_name)) {
    FatalError(kSelectorOutputIsUserFile, kExitCommandLine, Text());
  }
  // Creating the transfer file would empty the class table, which is read
  // after this check.
  if (!run.access_name.empty() && !run.output_name.empty() &&
      platform::SameFile(run.output_name, run.access_name)) {
    FatalKitError(kExitCommandLine,
                  "Output filename may NOT be the access class file");
  }
  if (!ReadsDatabase(run)) return;
  if (!ngdb::DatabaseSupported()) {
    StopAtDatabase(run, {ngdb::DatabaseError::kUnsupported, {}});
  }
  if (ReachesDatabase(run)) {
    FatalError(kSelectorOutputIsDatabase, kExitCommandLine, Text());
  }
}

// Before any other file is opened, so a table that cannot be used leaves
// everything as it was.
void LoadAccessClasses(ExportRun& run) {
  if (run.access_name.empty()) return;
  access::TableProblem problem;
  const IoResult result =
      LoadClassTable(run.access_name, &run.classes, &problem);
  if (result != platform::io::kOk) ReportIoError(result, run.access_name);
  if (!problem.reason.empty()) {
    FatalKitError(
        kExitCommandLine,
        "Access classes in " + DescribeTableProblem(run.access_name, problem));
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
UserFileKind FindUserFileKind() {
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
  const UserFileKind kind = UserFileKindOf(read);
  if (kind == UserFileKind::kMaximus1) {
    FatalError(kSelectorMaximus1File, kExitFileError, Text());
  }
  if (kind == UserFileKind::kUnknown) {
    FatalError(kSelectorUnknownLength, kExitFileError,
               IntToText(LengthCodeOf(read)));
  }
  return kind;
}

// A database that is not NG's user database says why; anything else is a
// file error of the file the users come from.
[[noreturn]] void StopAtSourceError(const ExportRun& run, IoResult result) {
  const ngdb::DatabaseStatus problem = run.users->Problem();
  if (!problem.ok()) StopAtDatabase(run, problem);
  ReportIoError(result, run.users_name);
}

// Read only: the exporter never writes USER.BBS or the database, so a
// read-only file is fine and nothing can harm it. A database is checked to
// be NG's user database before the transfer file is created.
void OpenUsers(ExportRun& run) {
  if (ReadsDatabase(run)) {
    if (platform::IsPipeOrDevice(run.users_name)) {
      FatalError(kSelectorNotPlainFile, kExitFileError, run.users_name);
    }
  } else {
    CheckUserFile();
    run.kind = FindUserFileKind();
  }
  const IoResult result =
      OpenUserSource(run.users_name, run.kind, run.classes, &run.users);
  if (result != platform::io::kOk) StopAtSourceError(run, result);
}

// Where a file system takes names in any letter case, a name typed in
// another case than an existing file's writes that file: the screen says
// which file that is. (Elsewhere the file is the one typed.)
void ShowFileWritten(const ExportRun& run) {
  const std::string& typed = run.output_name;
  for (const std::string& found : platform::CaseVariants(typed)) {
    if (found != typed && platform::SameFile(run.transfer_file.file(), found)) {
      WriteLine(WrapLines("The output file is the existing " + found +
                          ", whose name differs only in letter case."));
      WriteLine();
    }
  }
}

void OpenExportFiles(ExportRun& run) {
  OpenUsers(run);
  IoResult result = platform::io::kOk;
  if (run.output_name.empty()) {
    run.transfer_file.AttachStandardOutput();
    SetStandardOutputCarriesData(true);
  } else {
    result = run.transfer_file.Create(
        run.output_name, platform::OpenMode::kCreatePrivateAsSpelled);
    if (result != platform::io::kOk) ReportIoError(result, run.output_name);
    ShowFileWritten(run);
  }
  // It holds every password in clear text: an existing file, or one the
  // shell made for standard output, is made its owner's alone before the
  // first line goes in.
  result = platform::MakePrivate(run.transfer_file.file());
  if (result != platform::io::kOk) ReportIoError(result, run.output_name);
}

bool AtEndOfUsers(ExportRun& run) {
  bool at_end = true;
  const IoResult result = run.users->AtEnd(&at_end);
  if (result != platform::io::kOk) StopAtSourceError(run, result);
  return at_end;
}

void ReadUserRecord(ExportRun& run) {
  CheckAbortKey();
  bool got = false;
  IoResult result = run.users->Next(&run.user, &got);
  // The source was not at its end: a record that is not there is one cut
  // short.
  if (result == platform::io::kOk && !got) result = platform::io::kReadPastEnd;
  if (result != platform::io::kOk) StopAtSourceError(run, result);
}

// What the summary says of the levels of Maximus 3 and NG.
void CountLevel(ExportRun& run) {
  if (!run.user.has_level) return;
  if (run.user.level.KeptClassDiffers()) ++run.kept_classes_differ;
  if (run.user.level.rounded) ++run.levels_rounded;
}

// A digest cannot be exported, and an empty password would leave the account
// open on TBBS (a password of commas only is empty once they are dropped):
// the user gets a new password from the secure random source.
void GiveNewPassword(ExportRun& run, TransferLine* line) {
  std::uint8_t random[kNewPasswordRandomBytes];
  std::optional<Text> password;
  while (!password) {
    if (!platform::SecureRandom(random, sizeof random)) {
      FatalError(kSelectorNoRandomSource, kExitFileError, Text());
    }
    password = PasswordFromRandomBytes(random);
  }
  line->Password = *password;
  ++run.new_passwords;
}

void ConvertUserRecord(ExportRun& run) {
  CheckAbortKey();
  const MaximusRecordView record(run.user.record, maximus::kRecordSize);
  if (IsDeletedUser(record)) return;
  CountLevel(run);
  TransferLine line = ConvertMaximusRecord(record);
  if (NeedsNewPassword(record, line, MarksDigests(run.kind))) {
    GiveNewPassword(run, &line);
  }
  IoResult result = WriteTransferLine(run.transfer_file, line);
  if (result != platform::io::kOk) RunTimeError(result);
  ++run.record_counter;
  ShowProgress(run.record_counter);
}

// A name as the sysop types it again: in quotes when it holds a blank.
std::string Typed(std::string_view name) {
  if (name.find(' ') == std::string_view::npos) return std::string(name);
  return "\"" + std::string(name) + "\"";
}

// Only when some user got a new password, so other runs end as they did.
void ShowNewPasswordCount(const ExportRun& run) {
  if (run.new_passwords == 0) return;
  // The sysop must pass the passwords on, so a quiet run shows it too.
  std::string line("<<");
  line += IntToText(run.new_passwords).view();
  line += run.new_passwords == 1
              ? " new password (MD5 digest or only commas): see the "
                "transfer file>>"
              : " new passwords (MD5 digest or only commas): see the "
                "transfer file>>";
  WriteNoticeLine(WrapLines(line));
  WriteNoticeLine(WrapLines(
      "<<userview --new-passwords " + Typed(run.users_name) + " " +
      Typed(run.output_name.empty() ? "TRANSFER-FILE" : run.output_name) +
      " lists them>>"));
}

// Maximus 3 refreshes the class it keeps beside the level only now and then;
// the level is what Maximus itself goes by.
void ShowKeptClassCount(const ExportRun& run) {
  const std::int32_t count = run.kept_classes_differ;
  if (count == 0) return;
  WriteLine(WrapLines("<<" + std::to_string(count) +
                      (count == 1 ? " user had an out-of-date 2.x class"
                                  : " users had an out-of-date 2.x class") +
                      " beside the level: the level was used>>"));
}

// Only the sysop knows the classes a level not among the defaults stands
// for, so a quiet run shows it too.
void ShowRoundedCount(const ExportRun& run) {
  const std::int32_t count = run.levels_rounded;
  if (count == 0) return;
  WriteNoticeLine(WrapLines(
      "<<" + std::to_string(count) +
      (count == 1 ? " user's level is no default access level and was"
                  : " users' levels are no default access level and were") +
      " rounded down: give your own classes with --access FILE>>"));
}

void CloseExportFiles(ExportRun& run) {
  IoResult result = run.users->Close();
  if (result != platform::io::kOk) ReportIoError(result, run.users_name);
  result = run.transfer_file.Close();
  if (result != platform::io::kOk) ReportIoError(result, run.output_name);
}

}  // namespace

void RunExport(const CommandDecision& decision) {
  // Static: every run ends in exit, which destroys static objects (their
  // reading and writing threads stopped) but leaves a local one as it is.
  static ExportRun run;
  run.words = decision.files;
  if (!decision.database.empty()) {
    run.users_name = decision.database;
    run.kind = UserFileKind::kNgDatabase;
  }
  run.access_name = decision.access;
  SetProgramProfile({ComposeExporterMessage, kExitAbort,
                     "User requested program abort......",
                     [] { CloseExportFilesQuietly(run); }});

  ShowExportBanner(run);
  CheckExportParameters(run);
  LoadAccessClasses(run);
  OpenExportFiles(run);
  WriteLine("Converting Maximus user data to comma-delimited format....");
  Write("Currently converting record # ");
  FlushConsole();
  IoResult result = WriteVersionLine(run.transfer_file);
  if (result != platform::io::kOk) RunTimeError(result);

  while (!AtEndOfUsers(run)) {
    ReadUserRecord(run);
    ConvertUserRecord(run);
  }
  // The last lines are written, and on the disk, before the total claims
  // them.
  result = run.transfer_file.Sync();
  if (result != platform::io::kOk) RunTimeError(result);
  if (!run.output_name.empty()) {
    // The new file's name too, not only its data.
    result = platform::SyncDirectoryOf(run.output_name);
    if (result != platform::io::kOk) RunTimeError(result);
  }

  WriteLine();
  WriteLine();
  WriteLine();
  ShowNewPasswordCount(run);
  ShowKeptClassCount(run);
  ShowRoundedCount(run);
  Write("<<Finished conversion, ");
  Write(IntToText(run.record_counter));
  WriteLine(" records output>>");
  CloseExportFiles(run);
  EndRun(0);
}

}  // namespace userkit
