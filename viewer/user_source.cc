#include "viewer/user_source.h"

#include "exporter/maximus_version.h"
#include "ngdb/user_database.h"
#include "shared/files.h"

namespace userkit {

namespace {

// USER.BBS and USERLOG.BBS: whole records; a part record at the end is not
// a user. The log's record 0 is its header record.
class RecordSource : public UserSource {
 public:
  RecordSource(FileKind kind, const access::ClassTable& classes)
      : kind_(kind), classes_(classes) {}

  IoResult Open(std::string_view name) {
    return reader_.Open(name, platform::OpenMode::kRead, RecordSize(kind_));
  }

  IoResult Next(SourceUser* user, bool* got) override {
    for (;;) {
      *got = false;
      if (reader_.AtEnd()) return platform::io::kOk;
      const std::uint8_t* record = nullptr;
      const IoResult result = reader_.Next(&record);
      if (result == platform::io::kReadPastEnd) return platform::io::kOk;
      if (result != platform::io::kOk) return result;
      if (kind_ == FileKind::kUserLog && !header_passed_) {
        header_passed_ = true;
        continue;
      }
      user->number = ++number_;
      user->record = record;
      user->has_level = kind_ == FileKind::kMaximus3;
      if (user->has_level) {
        record_2x_ = Maximus2Part(
            std::span<const std::uint8_t, maximus::kRecordSize3>(
                record, maximus::kRecordSize3),
            classes_, &user->level);
        user->record = record_2x_.data();
      }
      *got = true;
      return platform::io::kOk;
    }
  }

 private:
  FileKind kind_;
  const access::ClassTable& classes_;
  maximus::RecordBytes record_2x_{};
  RecordReader reader_;
  bool header_passed_ = false;
  std::int64_t number_ = 0;
};

// The importer's own line reader, so the lines are the ones it reads; the
// first line is the version line.
class TransferSource : public UserSource {
 public:
  IoResult Open(std::string_view name) {
    IoResult result = reader_.Open(name);
    if (result != platform::io::kOk) return result;
    Text version;
    // Reading the version line here leaves the first user line for Next.
    return reader_.ReadLine(&version);
  }

  IoResult Next(SourceUser* user, bool* got) override {
    *got = false;
    bool at_end = true;
    IoResult result = reader_.AtEnd(&at_end);
    // One return serves both cases: at the end result is still kOk, otherwise it carries the
    // error.
    if (result != platform::io::kOk || at_end) return result;
    result = reader_.ReadLine(&user->line);
    if (result != platform::io::kOk) return result;
    user->number = ++number_;
    *got = true;
    return platform::io::kOk;
  }

 private:
  TextReader reader_;
  std::int64_t number_ = 0;
};

// The rows of NG's user database, each as the 2.x record the exporter
// converts, under NG's own user number.
class DatabaseSource : public UserSource {
 public:
  explicit DatabaseSource(const access::ClassTable& classes)
      : classes_(classes) {}

  IoResult Open(std::string_view name) {
    const ngdb::DatabaseStatus status = database_.Open(std::string(name));
    switch (status.error) {
      case ngdb::DatabaseError::kNone:
        return platform::io::kOk;
      case ngdb::DatabaseError::kNotFound:
        return platform::io::kFileNotFound;
      case ngdb::DatabaseError::kAccessDenied:
        return platform::io::kAccessDenied;
      // The I/O code alone cannot say what is wrong with a database, so the words are kept for
      // Problem and the code is only a general failure.
      default:
        problem_ = ProblemOf(status);
        return platform::io::kInvalidFunction;
    }
  }

  IoResult Next(SourceUser* user, bool* got) override {
    *got = false;
    if (database_.AtEnd()) return platform::io::kOk;
    ngdb::UserRow row;
    const ngdb::DatabaseStatus status = database_.Next(&row);
    if (!status.ok()) {
      problem_ = ProblemOf(status);
      return platform::io::kInvalidFunction;
    }
    record_ = ngdb::RecordOfRow(row, classes_);
    user->number = row.id;
    user->record = record_.data();
    user->has_level = true;
    user->level = access::OriginOfLevel(row.priv, classes_);
    *got = true;
    return platform::io::kOk;
  }

  std::string Problem() const override { return problem_; }

 private:
  static std::string ProblemOf(const ngdb::DatabaseStatus& status) {
    switch (status.error) {
      case ngdb::DatabaseError::kUnsupported:
        return "this userview is built without SQLite and reads no Maximus "
               "NG database";
      case ngdb::DatabaseError::kNotDatabase:
        return "not an SQLite database";
      case ngdb::DatabaseError::kNoUsersTable:
        return "an SQLite database without a users table: not a Maximus NG "
               "user database";
      case ngdb::DatabaseError::kMissingColumn:
        return "its users table has no column " + status.detail +
               ": not a Maximus NG user database";
      case ngdb::DatabaseError::kBusy:
        return "locked by another program: try again later";
      default:
        return "cannot be read: " + status.detail;
    }
  }

  const access::ClassTable& classes_;
  ngdb::UserDatabase database_;
  ngdb::MaximusRecord record_{};
  std::string problem_;
};

}  // namespace

IoResult OpenUserSource(std::string_view name, FileKind kind,
                        const access::ClassTable& classes,
                        std::unique_ptr<UserSource>* source) {
  if (kind == FileKind::kTransfer) {
    auto transfer = std::make_unique<TransferSource>();
    const IoResult result = transfer->Open(name);
    *source = std::move(transfer);
    return result;
  }
  if (kind == FileKind::kNgDatabase) {
    auto database = std::make_unique<DatabaseSource>(classes);
    const IoResult result = database->Open(name);
    *source = std::move(database);
    return result;
  }
  auto records = std::make_unique<RecordSource>(kind, classes);
  const IoResult result = records->Open(name);
  *source = std::move(records);
  return result;
}

UserRow RowOf(FileKind kind, const SourceUser& user) {
  switch (ShapeOf(kind)) {
    case UserShape::kTransferLine:
      return TransferRow(user.number, user.line);
    case UserShape::kUserLogRecord:
      return UserLogRow(user.number, user.record);
    case UserShape::kMaximusRecord:
      break;
  }
  UserRow row = MaximusRow(user.number, user.record, MarksDigests(kind));
  if (user.has_level) AddLevel(user.level, &row);
  return row;
}

}  // namespace userkit
