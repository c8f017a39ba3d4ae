// The reading of the database through SQLite's C API. Every statement is
// fixed text; nothing read from the command line or the database becomes
// SQL.
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "ngdb/user_database.h"

namespace userkit::ngdb {

namespace {

// The columns the records need, each with the field of the row it fills:
// the texts, then the numbers. The query reads them in this order, so one
// list names them for the check, the query and the row.
struct TextColumn {
  const char* name;
  std::string UserRow::*field;
};
struct NumberColumn {
  const char* name;
  std::int64_t UserRow::*field;
};
constexpr TextColumn kTextColumns[] = {{"name", &UserRow::name},
                                       {"city", &UserRow::city},
                                       {"phone", &UserRow::phone},
                                       {"pwd", &UserRow::pwd}};
constexpr NumberColumn kNumberColumns[] = {
    {"id", &UserRow::id},
    {"pwd_encrypted", &UserRow::pwd_encrypted},
    {"priv", &UserRow::priv},
    {"times", &UserRow::times},
    {"video", &UserRow::video},
    {"nulls", &UserRow::nulls},
    {"bits", &UserRow::bits},
    {"bits2", &UserRow::bits2},
    {"delflag", &UserRow::delflag},
    {"width", &UserRow::width},
    {"len", &UserRow::len},
    {"credit", &UserRow::credit},
    {"debit", &UserRow::debit},
    {"xkeys", &UserRow::xkeys},
    {"def_proto", &UserRow::def_proto},
    {"up", &UserRow::up},
    {"down", &UserRow::down}};

std::vector<const char*> ColumnNames() {
  std::vector<const char*> names;
  for (const TextColumn& column : kTextColumns) names.push_back(column.name);
  for (const NumberColumn& column : kNumberColumns) {
    names.push_back(column.name);
  }
  return names;
}

std::string SelectUsers() {
  std::string query = "SELECT ";
  for (const char* name : ColumnNames()) {
    if (query.size() > 7) query += ", ";
    query += name;
  }
  return query + " FROM users ORDER BY id";
}
constexpr const char kListColumns[] =
    "SELECT name FROM pragma_table_info('users')";

// The database header: its first 16 bytes, and the file format versions at
// bytes 18 and 19, 2 in WAL mode.
constexpr std::size_t kHeaderSize = 100;
constexpr char kMagic[] = "SQLite format 3";
constexpr std::size_t kWriteVersion = 18;
constexpr std::size_t kReadVersion = 19;
constexpr std::uint8_t kRollbackVersion = 1;
constexpr std::uint8_t kWalVersion = 2;

constexpr auto kRetryPause = std::chrono::milliseconds(50);

DatabaseStatus Failure(sqlite3* db, int code) {
  switch (code & 0xFF) {
    case SQLITE_NOTADB:
      return {DatabaseError::kNotDatabase, {}};
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return {DatabaseError::kBusy, {}};
    default:
      return {DatabaseError::kReadFailed,
              db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code)};
  }
}

bool ReadWhole(const std::string& path, std::vector<unsigned char>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in),
                std::istreambuf_iterator<char>());
  return !in.bad();
}

bool Exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// A text or blob column's bytes; NULL is empty.
std::string Bytes(sqlite3_stmt* statement, int column) {
  const void* data = sqlite3_column_type(statement, column) == SQLITE_TEXT
                         ? static_cast<const void*>(
                               sqlite3_column_text(statement, column))
                         : sqlite3_column_blob(statement, column);
  const int size = sqlite3_column_bytes(statement, column);
  if (data == nullptr || size <= 0) return {};
  return std::string(static_cast<const char*>(data), std::size_t(size));
}

UserRow RowOf(sqlite3_stmt* statement) {
  UserRow row;
  int column = 0;
  for (const TextColumn& text : kTextColumns) {
    row.*text.field = Bytes(statement, column++);
  }
  for (const NumberColumn& number : kNumberColumns) {
    row.*number.field = sqlite3_column_int64(statement, column++);
  }
  return row;
}

}  // namespace

struct UserDatabase::State {
  ~State() {
    sqlite3_finalize(users);
    sqlite3_close(db);
  }

  // Opens the file itself, read-only; with SQLite's URI names on, a name
  // that looks like one is made a plain path.
  DatabaseStatus OpenFile(const std::string& path) {
    const std::string name = path.starts_with("file:") ? "./" + path : path;
    const int code = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY,
                                     nullptr);
    if (code != SQLITE_OK) return Failure(db, code);
    sqlite3_busy_timeout(db, kBusyWaitMillis);
    return {};
  }

  // A WAL database that no program has open has no -wal file, and a
  // read-only open would leave a -wal and a -shm file behind. Its file then
  // holds every committed change: it is read into memory, twice until both
  // reads agree and no -wal file has appeared (a program that started
  // writing meanwhile is waited for like a lock), and read there. False:
  // a -wal file appeared, and the file is to be opened after all.
  DatabaseStatus OpenCopy(const std::string& path, bool* copied) {
    *copied = false;
    const std::string wal = path + "-wal";
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(kBusyWaitMillis);
    std::vector<unsigned char> again;
    for (;;) {
      if (!ReadWhole(path, &image)) return {DatabaseError::kAccessDenied, {}};
      if (Exists(wal)) return {};
      if (!ReadWhole(path, &again)) return {DatabaseError::kAccessDenied, {}};
      if (image == again && !Exists(wal)) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        return {DatabaseError::kBusy, {}};
      }
      std::this_thread::sleep_for(kRetryPause);
    }
    // The copy is read as a database of the rollback format: memory has no
    // WAL.
    if (image.size() > kReadVersion) {
      image[kWriteVersion] = kRollbackVersion;
      image[kReadVersion] = kRollbackVersion;
    }
    int code = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE,
                               nullptr);
    if (code != SQLITE_OK) return Failure(db, code);
    code = sqlite3_deserialize(db, "main", image.data(),
                               sqlite3_int64(image.size()),
                               sqlite3_int64(image.size()),
                               SQLITE_DESERIALIZE_READONLY);
    if (code != SQLITE_OK) return Failure(db, code);
    *copied = true;
    return {};
  }

  DatabaseStatus CheckColumns() {
    sqlite3_stmt* list = nullptr;
    int code = sqlite3_prepare_v2(db, kListColumns, -1, &list, nullptr);
    if (code != SQLITE_OK) return Failure(db, code);
    std::vector<std::string> names;
    while ((code = sqlite3_step(list)) == SQLITE_ROW) {
      names.push_back(Bytes(list, 0));
    }
    sqlite3_finalize(list);
    if (code != SQLITE_DONE) return Failure(db, code);
    if (names.empty()) return {DatabaseError::kNoUsersTable, {}};
    for (const char* column : ColumnNames()) {
      bool found = false;
      for (const std::string& name : names) {
        found = found || sqlite3_stricmp(name.c_str(), column) == 0;
      }
      if (!found) return {DatabaseError::kMissingColumn, column};
    }
    return {};
  }

  DatabaseStatus Step() {
    const int code = sqlite3_step(users);
    has_row = code == SQLITE_ROW;
    if (code == SQLITE_ROW || code == SQLITE_DONE) return {};
    return Failure(db, code);
  }

  sqlite3* db = nullptr;
  sqlite3_stmt* users = nullptr;
  bool has_row = false;
  // The database as read into memory; SQLite reads it in place.
  std::vector<unsigned char> image;
};

bool DatabaseSupported() { return true; }

UserDatabase::UserDatabase() = default;
UserDatabase::~UserDatabase() = default;

DatabaseStatus UserDatabase::Open(const std::string& path) {
  Close();
  std::error_code error;
  const std::filesystem::file_status status =
      std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) return {DatabaseError::kNotFound, {}};
  if (std::filesystem::is_directory(status)) {
    return {DatabaseError::kAccessDenied, {}};
  }
  // The header, read before SQLite opens the file.
  unsigned char header[kHeaderSize] = {};
  std::size_t got = 0;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {DatabaseError::kAccessDenied, {}};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    got = std::size_t(in.gcount());
  }
  // An empty file is an empty database to SQLite: it has no users table.
  if (got > 0 && (got < kHeaderSize ||
                  std::memcmp(header, kMagic, sizeof kMagic) != 0)) {
    return {DatabaseError::kNotDatabase, {}};
  }

  auto state = std::make_unique<State>();
  bool copied = false;
  if (got == kHeaderSize && header[kReadVersion] == kWalVersion &&
      !Exists(path + "-wal")) {
    const DatabaseStatus result = state->OpenCopy(path, &copied);
    if (!result.ok()) return result;
  }
  // A database in use (a WAL database with its -wal file, or one of the
  // rollback format) is read through SQLite's own locks: a program writing
  // to it is waited for, and in WAL mode its -wal and -shm files are shared.
  if (!copied) {
    const DatabaseStatus result = state->OpenFile(path);
    if (!result.ok()) return result;
  }
  DatabaseStatus result = state->CheckColumns();
  if (!result.ok()) return result;
  const int code =
      sqlite3_prepare_v2(state->db, SelectUsers().c_str(), -1, &state->users,
                         nullptr);
  if (code != SQLITE_OK) return Failure(state->db, code);
  result = state->Step();
  if (!result.ok()) return result;
  state_ = std::move(state);
  return {};
}

bool UserDatabase::AtEnd() const { return !state_ || !state_->has_row; }

DatabaseStatus UserDatabase::Next(UserRow* row) {
  if (AtEnd()) return {DatabaseError::kReadFailed, "no row left"};
  *row = RowOf(state_->users);
  return state_->Step();
}

void UserDatabase::Close() { state_.reset(); }

}  // namespace userkit::ngdb
