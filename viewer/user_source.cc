#include "viewer/user_source.h"

#include "shared/files.h"

namespace userkit {

namespace {

// USER.BBS and USERLOG.BBS: whole records; a part record at the end is not
// a user. The log's record 0 is its header record.
class RecordSource : public UserSource {
 public:
  explicit RecordSource(FileKind kind) : kind_(kind) {}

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
      *got = true;
      return platform::io::kOk;
    }
  }

 private:
  FileKind kind_;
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
    return reader_.ReadLine(&version);
  }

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

 private:
  TextReader reader_;
  std::int64_t number_ = 0;
};

}  // namespace

IoResult OpenUserSource(std::string_view name, FileKind kind,
                        std::unique_ptr<UserSource>* source) {
  if (kind == FileKind::kTransfer) {
    auto transfer = std::make_unique<TransferSource>();
    const IoResult result = transfer->Open(name);
    *source = std::move(transfer);
    return result;
  }
  auto records = std::make_unique<RecordSource>(kind);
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
  return MaximusRow(user.number, user.record, kind == FileKind::kMaximus3);
}

}  // namespace userkit
