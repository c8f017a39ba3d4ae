#include "viewer/view_driver.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "formats/access_file.h"
#include "formats/maximus_record.h"
#include "shared/command_line.h"
#include "shared/console.h"
#include "shared/fatal.h"
#include "shared/files.h"
#include "shared/messages.h"
#include "sources/user_source.h"
#include "viewer/compare.h"
#include "viewer/user_list.h"

namespace userkit {

namespace {

constexpr std::uint8_t kExitCommandLine = 1;
constexpr std::uint8_t kExitNotFound = 2;
constexpr std::uint8_t kExitNotReadable = 3;
constexpr std::uint8_t kExitFileError = 4;

// File names go to the screen as any text does: a name cannot drive the
// terminal either.
std::string Shown(const std::string& name) { return ShowPath(name); }

// One line on the screen, where the programs' errors go, then the end.
[[noreturn]] void Stop(std::uint8_t exit_code, const std::string& message) {
  WriteLine(WrapLines("userview: " + message));
  EndRun(exit_code);
}

[[noreturn]] void StopAtFileError(IoResult result, const std::string& name) {
  const IoErrorMessage message = DescribeIoError(result, Text(name));
  Stop(kExitFileError,
       Shown(name) + ": " + std::string(message.text.view()));
}

// Standard output, written as the rows come.
class Output {
 public:
  Output() : line_end_(platform::HostConventions().line_end) {
    out_.AttachStandardOutput();
  }
  // A file of its own, made readable and writable by its owner alone: it
  // holds passwords.
  explicit Output(const std::string& name)
      : line_end_(platform::HostConventions().line_end), name_(name) {
    IoResult result =
        out_.Create(name, platform::OpenMode::kCreatePrivateAsSpelled);
    if (result == platform::io::kOk) {
      result = platform::MakePrivate(out_.file());
    }
    if (result != platform::io::kOk) StopAtFileError(result, name);
  }

  // Text for a file on Windows ends its lines in CR LF, as its editors do;
  // elsewhere the rows go out as they are, without a copy each.
  void Write(const std::string& lines) {
    if (line_end_ == "\n") {
      Check(out_.WriteLine(lines));
    } else {
      Check(out_.WriteLine(WithLineEnds(lines, line_end_)));
    }
  }
  void Finish() { Check(out_.Close()); }

 private:
  void Check(IoResult result) const {
    if (result == platform::io::kOk) return;
    // A reader that went away ("| head", a pager quit) wanted no more; that
    // is no error. A full disk is.
    if (name_.empty() && result == platform::io::kWriteFault) EndRun(0);
    StopAtFileError(result, name_.empty() ? "standard output" : name_);
  }

  std::string line_end_;
  std::string name_;  // empty for standard output
  TextWriter out_;
};

struct Start {
  std::string bytes;
  std::uint64_t length = 0;
};

// The first bytes and the length, for recognition.
Start ReadStart(const std::string& name) {
  // Checked before opening: opening a named pipe would wait for a writer.
  if (platform::IsPipeOrDevice(name)) {
    Stop(kExitNotReadable, Shown(name) + " is not a plain file");
  }
  if (platform::IsDirectory(name)) {
    Stop(kExitNotReadable, Shown(name) + " is a directory, not a file");
  }
  platform::File file;
  IoResult result = platform::OpenFile(name, platform::OpenMode::kRead, &file);
  if (result == platform::io::kFileNotFound ||
      result == platform::io::kPathNotFound) {
    Stop(kExitNotFound, Shown(name) + " not found");
  }
  if (result != platform::io::kOk) StopAtFileError(result, name);
  Start start;
  start.bytes.resize(kRecognitionBytes);
  std::size_t got = 0;
  result =
      platform::ReadFile(file, start.bytes.data(), start.bytes.size(), &got);
  if (result == platform::io::kOk) {
    result = platform::FileLength(file, &start.length);
  }
  platform::CloseFile(file);
  if (result != platform::io::kOk) StopAtFileError(result, name);
  start.bytes.resize(got);
  return start;
}

// "byte 161": where a Maximus record says its length.
std::string LengthCodeByte() {
  return "byte " + std::to_string(maximus::kLengthCode.offset);
}

// The kind of a file that holds users; any other ends the run.
Recognition Recognize(const std::string& name) {
  const Start start = ReadStart(name);
  const Recognition found = RecognizeFile(start.bytes, start.length, name);
  switch (found.kind) {
    case UserFileKind::kMaximus1:
      Stop(kExitNotReadable,
           Shown(name) + " is a Maximus 1.x user file (" +
               std::to_string(maximus::kRecordSize1) + "-byte records, " +
               LengthCodeByte() + " of the first record is " +
               std::to_string(maximus::kLengthCodeMaximus1) +
               "), which userexp cannot read; convert it to Maximus 2.x or "
               "3.x with Maximus's own tools first");
    case UserFileKind::kUnknown:
      Stop(kExitNotReadable,
           Shown(name) + ": unknown record length: code " +
               std::to_string(LengthCodeOfStart(start.bytes)) + " in " +
               LengthCodeByte() + ", not " +
               std::to_string(maximus::kLengthCodeMaximus2) + " or " +
               std::to_string(maximus::kLengthCodeMaximus3) +
               ", so not a Maximus USER.BBS, and " +
               WhyNoUserLog(start.length));
    case UserFileKind::kNotUserFile:
      Stop(kExitNotReadable,
           Shown(name) +
               " is not a file of this migration: not a Maximus USER.BBS, a "
               "transfer file or a TBBS USERLOG.BBS");
    default:
      return found;
  }
}

// After the listing: a damaged file says so on the screen and ends with 4.
void ReportDamage(const std::string& name, const Recognition& found) {
  if (found.no_header) {
    Stop(kExitFileError, Shown(name) +
                             " is damaged: too short to hold the header "
                             "record of a TBBS user log");
  }
  if (found.bytes_left_over != 0) {
    Stop(kExitFileError, Shown(name) + " is damaged: the last " +
                             std::to_string(found.bytes_left_over) +
                             " bytes are not a whole record");
  }
}

// The sysop's access classes (--access), or the default ones.
access::ClassTable LoadAccessClasses(const std::string& name) {
  access::ClassTable classes = access::ClassTable::Defaults();
  if (name.empty()) return classes;
  access::TableProblem problem;
  const IoResult result = LoadClassTable(name, &classes, &problem);
  if (result == platform::io::kFileNotFound ||
      result == platform::io::kPathNotFound) {
    Stop(kExitNotFound, Shown(name) + " not found");
  }
  if (result != platform::io::kOk) StopAtFileError(result, name);
  if (!problem.reason.empty()) {
    Stop(kExitCommandLine,
         "access classes in " + DescribeTableProblem(Shown(name), problem));
  }
  return classes;
}

// A database that is not NG's user database is not a file userview can
// list; anything else is a file error.
[[noreturn]] void StopAtSourceError(IoResult result, const std::string& name,
                                    const UserSource& source) {
  const ngdb::DatabaseStatus problem = source.Problem();
  if (!problem.ok()) {
    Stop(kExitNotReadable, Shown(name) + ": " + ngdb::ViewerReason(problem));
  }
  StopAtFileError(result, name);
}

std::unique_ptr<UserSource> Open(const std::string& name,
                                 const Recognition& found,
                                 const access::ClassTable& classes) {
  std::unique_ptr<UserSource> source;
  if (found.no_header) return source;
  const IoResult result = OpenUserSource(name, found.kind, classes, &source);
  if (result != platform::io::kOk) StopAtSourceError(result, name, *source);
  return source;
}

// The next user, or false at the end (always, for no source).
bool NextUser(UserSource* source, const std::string& name, SourceUser* user) {
  if (source == nullptr) return false;
  bool got = false;
  const IoResult result = source->Next(user, &got);
  // A part record at the end is not a user; the damage is reported after
  // the listing.
  if (result == platform::io::kReadPastEnd) return false;
  if (result != platform::io::kOk) StopAtSourceError(result, name, *source);
  return got;
}

TextForm FormFor(const ViewOptions& options) {
  if (options.raw) return TextForm::kRaw;
  // A spreadsheet reads CSV as UTF-8 whatever the screen takes.
  if (options.csv || platform::TextOutputIsUtf8()) return TextForm::kUtf8;
  return TextForm::kRaw;
}

[[noreturn]] void List(const std::string& name, const ViewOptions& options,
                       const access::ClassTable& classes) {
  const Recognition found = Recognize(name);
  std::unique_ptr<UserSource> source = Open(name, found, classes);
  Output out;
  SourceUser user;
  if (options.csv) {
    const CsvOptions csv{FormFor(options), options.show_passwords,
                         options.guard_formulas, HasLevels(found.kind)};
    out.Write(FormatCsvHeading(csv));
    while (NextUser(source.get(), name, &user)) {
      out.Write(FormatCsvRow(RowOf(found.kind, user), csv));
    }
  } else {
    const TableLayout layout =
        MakeTableLayout(FormFor(options), options.show_passwords, options.wide,
                        found.kind);
    out.Write(FormatTableHeading(name, found.kind, layout));
    ListingTotals totals;
    totals.recognition = found;
    while (NextUser(source.get(), name, &user)) {
      const UserRow row = RowOf(found.kind, user);
      totals.Count(row);
      out.Write(FormatTableRow(row, layout));
    }
    out.Write(FormatTableEnd(totals));
  }
  out.Finish();
  ReportDamage(name, found);
  EndRun(0);
}

// One file of a comparison: its users one at a time, as they arrive, the
// ones the migration leaves out passed over and counted.
class Side {
 public:
  Side(const std::string& name, const Recognition& found, Stage stage,
       const access::ClassTable& classes)
      : name_(name), found_(found), stage_(stage), classes_(classes) {}

  void Start() {
    source_ = Open(name_, found_, classes_);
    Advance();
  }
  // The current user; false when there is none left.
  bool Has() const { return has_; }
  const Arrival& User() const { return arrival_; }
  std::int64_t Number() const { return user_.number; }
  void Advance() {
    for (;;) {
      has_ = NextUser(source_.get(), name_, &user_);
      if (!has_) return;
      arrival_ = ArrivalOf(found_.kind, user_, stage_);
      if (!arrival_.left_out) return;
      ++left_out_;
    }
  }
  std::uint64_t LeftOut() const { return left_out_; }

 private:
  std::string name_;
  Recognition found_;
  Stage stage_;
  const access::ClassTable& classes_;
  std::unique_ptr<UserSource> source_;
  SourceUser user_;
  Arrival arrival_;
  bool has_ = false;
  std::uint64_t left_out_ = 0;
};

// The names of a side's users, counted.
NameCounts NamesOf(const std::string& name, const Recognition& found,
                   Stage stage, const access::ClassTable& classes) {
  NameCounts names;
  Side side(name, found, stage, classes);
  for (side.Start(); side.Has(); side.Advance()) names.Add(side.User().name());
  names.Seal();
  return names;
}

// What a walk of two files in step meets, one call each.
struct WalkVisitor {
  std::function<void(const Side& old_side, const Side& new_side)> matched;
  std::function<void(const Side& old_side)> missing;
  std::function<void(const Side& new_side)> appeared;
  std::function<void(const Side& old_side)> moved;
  // The new side meets a user passed over as moved before.
  std::function<void(const Side& new_side)> moved_met;
};

// Both files in step. Where the names part, the name counts tell which side
// is out of step: a user whose name no longer comes on the other side is
// missing (or appeared); one whose name still comes there has moved, and is
// passed over on both sides. Memory: the name counts, at most 16 bytes a
// user of each file.
void WalkInStep(Side& old_side, Side& new_side, NameCounts& old_names,
                NameCounts& new_names, const WalkVisitor& visit) {
  // Names passed over as moved, still to be met on the new side: few, since
  // a migration keeps the order.
  std::vector<std::string> moved_names;
  auto moved_count = [&](const std::string& name) {
    return std::count(moved_names.begin(), moved_names.end(), name);
  };
  old_side.Start();
  new_side.Start();
  while (old_side.Has() || new_side.Has()) {
    if (old_side.Has() && new_side.Has() &&
        old_side.User().name() == new_side.User().name()) {
      if (visit.matched) visit.matched(old_side, new_side);
      old_names.Take(old_side.User().name());
      new_names.Take(new_side.User().name());
      old_side.Advance();
      new_side.Advance();
    } else if (new_side.Has() && moved_count(new_side.User().name()) > 0) {
      if (visit.moved_met) visit.moved_met(new_side);
      moved_names.erase(std::find(moved_names.begin(), moved_names.end(),
                                  new_side.User().name()));
      new_side.Advance();
    } else if (old_side.Has() &&
               (!new_side.Has() ||
                new_names.Remaining(old_side.User().name()) == 0)) {
      if (visit.missing) visit.missing(old_side);
      old_names.Take(old_side.User().name());
      old_side.Advance();
    } else if (new_side.Has() &&
               (!old_side.Has() ||
                old_names.Remaining(new_side.User().name()) == 0)) {
      if (visit.appeared) visit.appeared(new_side);
      new_names.Take(new_side.User().name());
      new_side.Advance();
    } else {
      if (visit.moved) visit.moved(old_side);
      old_names.Take(old_side.User().name());
      new_names.Take(old_side.User().name());
      moved_names.push_back(old_side.User().name());
      old_side.Advance();
    }
  }
}

[[noreturn]] void RunCompare(const std::string& old_name,
                             const std::string& new_name,
                             const ViewOptions& options,
                             const access::ClassTable& classes) {
  const Recognition old_found = Recognize(old_name);
  const Recognition new_found = Recognize(new_name);
  const Stage stage = CompareStage(old_found.kind, new_found.kind);
  NameCounts old_names = NamesOf(old_name, old_found, stage, classes);
  NameCounts new_names = NamesOf(new_name, new_found, stage, classes);

  const ReportStyle style{FormFor(options), options.show_passwords};
  Output out;
  out.Write(CompareHeading(old_name, old_found.kind, new_name, new_found.kind,
                           stage));
  CompareTotals totals;
  Side old_side(old_name, old_found, stage, classes);
  Side new_side(new_name, new_found, stage, classes);
  WalkVisitor visit;
  visit.matched = [&](const Side& old_user, const Side& new_user) {
    const Arrival& a = old_user.User();
    const Arrival& b = new_user.User();
    ++totals.matched;
    if (a.new_password || b.new_password) ++totals.new_passwords;
    const std::vector<std::size_t> columns = DifferingColumns(a, b);
    if (!columns.empty()) ++totals.differing_users;
    for (std::size_t column : columns) {
      ++totals.differing_columns;
      out.Write(DifferenceLine(old_user.Number(), new_user.Number(), a, b,
                               column, style));
    }
  };
  visit.missing = [&](const Side& old_user) {
    ++totals.missing;
    out.Write(MissingLine(old_user.Number(), old_user.User(), style));
  };
  visit.appeared = [&](const Side& new_user) {
    ++totals.appeared;
    out.Write(AppearedLine(new_user.Number(), new_user.User(), style));
  };
  visit.moved = [&](const Side& old_user) {
    ++totals.moved;
    out.Write(MovedLine(old_user.Number(), old_user.User(), style));
  };
  WalkInStep(old_side, new_side, old_names, new_names, visit);
  totals.left_out_old = old_side.LeftOut();
  totals.left_out_new = new_side.LeftOut();
  out.Write(CompareSummary(totals));
  out.Finish();
  ReportDamage(old_name, old_found);
  ReportDamage(new_name, new_found);
  EndRun(totals.Clean() ? 0 : 1);
}

// The users userexp gave a new password, with the password they arrive
// with, for the sysop to hand out. Passwords go to the terminal or to a
// file made for its owner alone, never to a pipe or a file someone else
// made.
[[noreturn]] void RunNewPasswords(const std::vector<std::string>& files,
                                  const ViewOptions& options,
                                  const access::ClassTable& classes) {
  const std::string& old_name = files[0];
  const std::string& new_name = files[1];
  // "-" names standard output, as no third name does.
  const bool to_file = files.size() == 3 && files[2] != kStandardOutputName;
  if (!to_file && !platform::StandardOutputIsTerminal()) {
    Stop(kExitCommandLine,
         "--new-passwords shows passwords: only on the terminal, or into a "
         "file it makes readable by you alone (userview --new-passwords OLD "
         "NEW FILE)");
  }
  // Only a file it makes: an existing one may be OLD or NEW, a pipe, or a
  // file that others can read.
  if (to_file &&
      platform::LookAtEntry(files[2]).kind != platform::EntryKind::kMissing) {
    Stop(kExitCommandLine,
         Shown(files[2]) +
             " exists: --new-passwords writes only a file it makes, "
             "readable by you alone; name one that is not there");
  }
  const Recognition old_found = Recognize(old_name);
  const Recognition new_found = Recognize(new_name);
  if (ShapeOf(old_found.kind) != UserShape::kMaximusRecord ||
      ShapeOf(new_found.kind) == UserShape::kMaximusRecord) {
    Stop(kExitCommandLine,
         "--new-passwords takes the Maximus file or database (OLD) and the "
         "transfer file or USERLOG.BBS made from it (NEW)");
  }
  const Stage stage = CompareStage(old_found.kind, new_found.kind);
  NameCounts old_names = NamesOf(old_name, old_found, stage, classes);
  NameCounts new_names = NamesOf(new_name, new_found, stage, classes);
  std::unique_ptr<Output> out = to_file
                                    ? std::make_unique<Output>(files[2])
                                    : std::make_unique<Output>();
  const TextForm form = FormFor(options);
  out->Write("New passwords userexp made, from " + ShowPath(new_name) +
             ":\n\n" + NewPasswordHeading());
  std::uint64_t listed = 0;
  std::uint64_t not_found = 0;
  Side old_side(old_name, old_found, stage, classes);
  Side new_side(new_name, new_found, stage, classes);
  // Users with a new password passed over as moved, till NEW brings them.
  struct Moved {
    std::int64_t number;
    Arrival user;
  };
  std::vector<Moved> moved;
  WalkVisitor visit;
  visit.matched = [&](const Side& old_user, const Side& new_user) {
    if (!old_user.User().new_password) return;
    ++listed;
    out->Write(NewPasswordLine(old_user.Number(), old_user.User(),
                               new_user.User(), form));
  };
  visit.missing = [&](const Side& old_user) {
    if (old_user.User().new_password) ++not_found;
  };
  visit.moved = [&](const Side& old_user) {
    if (old_user.User().new_password) {
      moved.push_back({old_user.Number(), old_user.User()});
    }
  };
  visit.moved_met = [&](const Side& new_user) {
    const auto found =
        std::find_if(moved.begin(), moved.end(), [&](const Moved& m) {
          return m.user.name() == new_user.User().name();
        });
    if (found == moved.end()) return;
    ++listed;
    out->Write(NewPasswordLine(found->number, found->user, new_user.User(),
                               form));
    moved.erase(found);
  };
  WalkInStep(old_side, new_side, old_names, new_names, visit);
  not_found += moved.size();
  out->Write(NewPasswordSummary(listed, not_found));
  out->Finish();
  ReportDamage(old_name, old_found);
  ReportDamage(new_name, new_found);
  EndRun(not_found == 0 ? 0 : 1);
}

}  // namespace

void RunView(const std::vector<std::string>& files,
             const ViewOptions& options) {
  // The comparison is a report of lines, not a table: taken silently, the
  // option would promise CSV and give none.
  if (options.compare && options.csv) {
    Stop(kExitCommandLine,
         "--csv goes with a listing, not with --compare; see \"userview "
         "--help\"");
  }
  if (options.new_passwords && (options.compare || options.csv ||
                                options.show_passwords || options.wide)) {
    Stop(kExitCommandLine,
         "--new-passwords goes alone; see \"userview --help\"");
  }
  const bool wrong_count =
      options.new_passwords ? files.size() != 2 && files.size() != 3
      : options.compare     ? files.size() != 2
                            : files.size() != 1;
  if (wrong_count) {
    std::string problem;
    if (options.new_passwords) {
      problem = "--new-passwords takes OLD and NEW, and a FILE to write";
    } else if (options.compare) {
      problem = "--compare takes two files, OLD and NEW";
    } else {
      problem = files.empty() ? "no file named" : "more than one file";
    }
    Stop(kExitCommandLine, problem + "; see \"userview --help\"");
  }
  const access::ClassTable classes = LoadAccessClasses(options.access);
  if (options.new_passwords) RunNewPasswords(files, options, classes);
  if (!options.compare) List(files[0], options, classes);
  RunCompare(files[0], files[1], options, classes);
}

}  // namespace userkit
