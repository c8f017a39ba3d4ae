/*
 * Reads users one by one from three kinds of input, fixed-size records, transfer lines and
 * database rows, behind a single interface. OpenUserSource picks the class for the file's kind,
 * and OpenAs opens it and hands it over with the result. Each Next then fills either the user's
 * record pointer or its line, and sets the got flag only once a user is complete, so an error or
 * the end leaves it false. Record pointers lead into the source's own storage, so the source must
 * stay alive while a record is in use.
 */
#include "sources/user_source.h"

#include <string>

#include "convert/maximus3_record.h"
#include "shared/files.h"

namespace userkit {

namespace {

// USER.BBS and USERLOG.BBS: whole records. The log's record 0 is its header
// record, not a user.
class RecordSource : public UserSource {
 public:
  RecordSource(UserFileKind kind, const access::ClassTable& classes)
      : kind_(kind), classes_(classes) {}

  IoResult Open(std::string_view name) {
    return reader_.Open(name, platform::OpenMode::kRead, RecordSizeOf(kind_));
  }

  IoResult AtEnd(bool* at_end) override {
    *at_end = reader_.AtEnd();
    return platform::io::kOk;
  }

  IoResult Next(SourceUser* user, bool* got) override {
    for (;;) {
      *got = false;
      if (reader_.AtEnd()) return platform::io::kOk;
      const std::uint8_t* record = nullptr;
      const IoResult result = reader_.Next(&record);
      if (result != platform::io::kOk) return result;
      // The header is dropped after it is read, and the number is raised only past this point: a
      // log of three records gives users 1 and 2. A log with nothing but its header goes round
      // once more and ends with no user.
      if (kind_ == UserFileKind::kUserLog && !header_passed_) {
        header_passed_ = true;
        continue;
      }
      user->number = ++number_;
      user->record = record;
      user->has_level = HasLevels(kind_);
      if (user->has_level) {
        // The span has a fixed length that is not tested at run time, so a kind with levels must
        // have records of at least kRecordSize3 bytes.
        record_2x_ =
            Maximus2Part(std::span<const std::uint8_t, maximus::kRecordSize3>(
                             record, maximus::kRecordSize3),
                         classes_, &user->level);
        user->record = record_2x_.data();
      }
      *got = true;
      return platform::io::kOk;
    }
  }

  IoResult Close() override {
    return reader_.IsOpen() ? reader_.Close() : platform::io::kOk;
  }

 private:
  UserFileKind kind_;
  const access::ClassTable& classes_;
  // Holds the converted record that user->record points to; the next conversion overwrites it.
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
    // The version's text is dropped unchecked; reading it leaves the reader at the first user's
    // line.
    return reader_.ReadLine(&version);
  }

  IoResult AtEnd(bool* at_end) override { return reader_.AtEnd(at_end); }

  IoResult Next(SourceUser* user, bool* got) override {
    *got = false;
    bool at_end = true;
    IoResult result = reader_.AtEnd(&at_end);
    if (result != platform::io::kOk || at_end) return result;
    result = reader_.ReadLine(&user->line);
    if (result != platform::io::kOk) return result;
    user->number = ++number_;
    *got = true;
    return platform::io::kOk;
  }

  IoResult Close() override { return reader_.Close(); }

 private:
  TextReader reader_;
  std::int64_t number_ = 0;
};

// The rows of NG's user database, each as the 2.x record the exporter
// converts, under NG's own user number. Read only, and checked to be a user
// database when opened.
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
      // Other failures have no I/O code of their own: the caller gets kInvalidFunction and finds
      // the detail through Problem().
      default:
        problem_ = status;
        return platform::io::kInvalidFunction;
    }
  }

  IoResult AtEnd(bool* at_end) override {
    *at_end = database_.AtEnd();
    return platform::io::kOk;
  }

  IoResult Next(SourceUser* user, bool* got) override {
    *got = false;
    if (database_.AtEnd()) return platform::io::kOk;
    ngdb::UserRow row;
    const ngdb::DatabaseStatus status = database_.Next(&row);
    if (!status.ok()) {
      problem_ = status;
      return platform::io::kInvalidFunction;
    }
    // Kept in a member, not a local, because user->record still points to it after the return.
    record_ = ngdb::RecordOfRow(row, classes_);
    user->number = row.id;
    user->record = record_.data();
    user->has_level = true;
    user->level = access::OriginOfLevel(row.priv, classes_);
    *got = true;
    return platform::io::kOk;
  }

  IoResult Close() override {
    database_.Close();
    return platform::io::kOk;
  }

  ngdb::DatabaseStatus Problem() const override { return problem_; }

 private:
  const access::ClassTable& classes_;
  ngdb::UserDatabase database_;
  ngdb::MaximusRecord record_{};
  ngdb::DatabaseStatus problem_;
};

// The source is handed over even when its open failed, so that the caller can still ask it for
// Problem().
template <typename Source>
IoResult OpenAs(std::unique_ptr<Source> opened, std::string_view name,
                std::unique_ptr<UserSource>* source) {
  const IoResult result = opened->Open(name);
  *source = std::move(opened);
  return result;
}

}  // namespace

IoResult OpenUserSource(std::string_view name, UserFileKind kind,
                        const access::ClassTable& classes,
                        std::unique_ptr<UserSource>* source) {
  switch (kind) {
    case UserFileKind::kTransfer:
      return OpenAs(std::make_unique<TransferSource>(), name, source);
    case UserFileKind::kNgDatabase:
      return OpenAs(std::make_unique<DatabaseSource>(classes), name, source);
    // Every kind without a case above is read as fixed-size records, so a new kind in another
    // shape needs its own case.
    default:
      return OpenAs(std::make_unique<RecordSource>(kind, classes), name,
                    source);
  }
}

}  // namespace userkit
