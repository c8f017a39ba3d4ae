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

#include "formats/sqlite_header.h"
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
constexpr std::size_t kWriteVersion = 18;
constexpr std::size_t kReadVersion = 19;
constexpr std::uint8_t kRollbackVersion = 1;
constexpr std::uint8_t kWalVersion = 2;

constexpr auto kRetryPause = std::chrono::milliseconds(50);

DatabaseStatus Failure(sqlite3* db, int code) {
  // Undoing the change would write the database.
  if (db != nullptr && sqlite3_extended_errcode(db) == SQLITE_READONLY_ROLLBACK) {
    return {DatabaseError::kCutOffChange,
            "a change to it was cut off part way; open it once with the BBS "
            "or sqlite3 to recover it"};
  }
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

// A file that is not there reads as empty.
bool ReadIfThere(const std::string& path, std::vector<unsigned char>* bytes) {
  bytes->clear();
  return !Exists(path) || ReadWhole(path, bytes);
}

// The -wal file: a header, then frames of a header and one page each. A
// frame belongs to the log while its salts are the header's and the running
// checksum holds; a frame with a database size ends a committed change.
constexpr std::size_t kWalHeaderSize = 32;
constexpr std::size_t kFrameHeaderSize = 24;
constexpr std::uint32_t kWalMagic = 0x377f0682;  // low bit: big-endian sums
constexpr std::uint32_t kWalFormat = 3007000;
constexpr std::size_t kPageSizeOffset = 16;

std::uint32_t BigEndian(const unsigned char* bytes) {
  return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
         std::uint32_t(bytes[2]) << 8 | std::uint32_t(bytes[3]);
}

std::uint32_t Word(const unsigned char* bytes, bool big_endian) {
  if (big_endian) return BigEndian(bytes);
  return std::uint32_t(bytes[3]) << 24 | std::uint32_t(bytes[2]) << 16 |
         std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[0]);
}

struct WalSum {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  bool operator==(const WalSum&) const = default;
};

WalSum AddToSum(WalSum sum, const unsigned char* bytes, std::size_t size,
                bool big_endian) {
  for (std::size_t at = 0; at + 8 <= size; at += 8) {
    sum.first += Word(bytes + at, big_endian) + sum.second;
    sum.second += Word(bytes + at + 4, big_endian) + sum.first;
  }
  return sum;
}

WalSum StoredSum(const unsigned char* bytes) {
  return {BigEndian(bytes), BigEndian(bytes + 4)};
}

// The database's page size from its header; 1 stands for 65536.
std::size_t DatabasePageSize(const std::vector<unsigned char>& image) {
  const std::size_t size = std::size_t(image[kPageSizeOffset]) << 8 |
                           image[kPageSizeOffset + 1];
  return size == 1 ? 65536 : size;
}

// The database as SQLite would read it with its -wal file: every page of
// the committed changes in the log put in place, and the file cut or grown
// to the size the last of them gives. A log SQLite would ignore (a header
// that does not hold) changes nothing.
DatabaseStatus ApplyWal(const std::vector<unsigned char>& wal,
                        std::vector<unsigned char>* image) {
  if (wal.size() < kWalHeaderSize) return {};
  const unsigned char* header = wal.data();
  const std::uint32_t magic = BigEndian(header);
  const std::size_t page_size = BigEndian(header + 8);
  if ((magic & ~1u) != kWalMagic || page_size < 512 || page_size > 65536 ||
      (page_size & (page_size - 1)) != 0) {
    return {};
  }
  const bool big_endian = (magic & 1) != 0;
  WalSum sum = AddToSum({}, header, 24, big_endian);
  if (!(sum == StoredSum(header + 24))) return {};
  if (BigEndian(header + 4) != kWalFormat) {
    return {DatabaseError::kReadFailed,
            "its -wal file has a format this program does not know"};
  }
  if (page_size != DatabasePageSize(*image)) {
    return {DatabaseError::kReadFailed,
            "its -wal file's pages are not the database's size"};
  }
  const std::size_t frame_size = kFrameHeaderSize + page_size;
  std::size_t committed_end = 0;
  std::size_t committed_pages = 0;
  for (std::size_t at = kWalHeaderSize; at + frame_size <= wal.size();
       at += frame_size) {
    const unsigned char* frame = wal.data() + at;
    if (std::memcmp(frame + 8, header + 16, 8) != 0 || BigEndian(frame) == 0) {
      break;
    }
    sum = AddToSum(sum, frame, 8, big_endian);
    sum = AddToSum(sum, frame + kFrameHeaderSize, page_size, big_endian);
    if (!(sum == StoredSum(frame + 16))) break;
    if (const std::uint32_t pages = BigEndian(frame + 4); pages != 0) {
      committed_end = at + frame_size;
      committed_pages = pages;
    }
  }
  if (committed_end == 0) return {};
  image->resize(committed_pages * page_size);
  for (std::size_t at = kWalHeaderSize; at < committed_end; at += frame_size) {
    const unsigned char* frame = wal.data() + at;
    const std::size_t page = BigEndian(frame);
    if (page > committed_pages) continue;  // cut off by a later change
    std::memcpy(image->data() + (page - 1) * page_size,
                frame + kFrameHeaderSize, page_size);
  }
  return {};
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

  // A WAL database is read from memory: SQLite reading it in place would
  // create a -shm file beside it, or write to the one there. Its file and
  // its -wal file are read, then read again, until both reads of each agree
  // (a program writing meanwhile is waited for like a lock); a checkpoint
  // between them only copies pages the -wal file still holds. The committed
  // changes of the -wal file then go into the copy.
  DatabaseStatus OpenImage(const std::string& path) {
    const std::string wal_name = CompanionName(path, kWalSuffix);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(kBusyWaitMillis);
    std::vector<unsigned char> wal;
    std::vector<unsigned char> wal_again;
    std::vector<unsigned char> again;
    for (;;) {
      if (!ReadIfThere(wal_name, &wal) || !ReadWhole(path, &image) ||
          !ReadIfThere(wal_name, &wal_again) || !ReadWhole(path, &again)) {
        return {DatabaseError::kAccessDenied, {}};
      }
      if (wal == wal_again && image == again) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        return {DatabaseError::kBusy, {}};
      }
      std::this_thread::sleep_for(kRetryPause);
    }
    if (image.size() < kHeaderSize) return {DatabaseError::kNotDatabase, {}};
    const DatabaseStatus applied = ApplyWal(wal, &image);
    if (!applied.ok()) return applied;
    // The copy is read as a database of the rollback format: memory has no
    // WAL.
    image[kWriteVersion] = kRollbackVersion;
    image[kReadVersion] = kRollbackVersion;
    int code = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE,
                               nullptr);
    if (code != SQLITE_OK) return Failure(db, code);
    code = sqlite3_deserialize(db, "main", image.data(),
                               sqlite3_int64(image.size()),
                               sqlite3_int64(image.size()),
                               SQLITE_DESERIALIZE_READONLY);
    if (code != SQLITE_OK) return Failure(db, code);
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
  // SQLite is not asked, as it would delete a journal it found beside it.
  if (got == 0) return {DatabaseError::kNoUsersTable, {}};
  if (got < kHeaderSize ||
      std::memcmp(header, kSqliteHeader.data(), kSqliteHeader.size()) != 0) {
    return {DatabaseError::kNotDatabase, {}};
  }

  auto state = std::make_unique<State>();
  // SQLite takes any database with a -wal file beside it for a WAL one.
  // The rollback format is read in place, through SQLite's locks, which
  // write nothing: a program writing to it is waited for.
  DatabaseStatus result =
      header[kReadVersion] == kWalVersion || Exists(CompanionName(path, kWalSuffix))
          ? state->OpenImage(path)
          : state->OpenFile(path);
  if (!result.ok()) return result;
  result = state->CheckColumns();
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
