// The users of a Maximus NG user database (data/users/user.db, SQLite), one
// row at a time, in the order of their id. The database is only ever read:
// no file in its folder is created, emptied or written, whatever state its
// journal is in. A build without SQLite has the same interface and reads
// nothing.
#ifndef USERKIT_NGDB_USER_DATABASE_H_
#define USERKIT_NGDB_USER_DATABASE_H_

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "formats/ng_user_row.h"

namespace userkit::ngdb {

enum class DatabaseError {
  kNone,
  kUnsupported,    // this build reads no database
  kNotFound,       // no such file
  kAccessDenied,   // a directory, or not readable
  kNotDatabase,    // not an SQLite database
  kNoUsersTable,   // no table "users"
  kMissingColumn,  // detail: the first column missing
  kBusy,           // still locked by another program after the wait
  kCutOffChange,   // a hot journal: a change stopped part way, to be undone
  kReadFailed,     // detail: what SQLite said
};

struct DatabaseStatus {
  DatabaseError error = DatabaseError::kNone;
  std::string detail;
  bool ok() const { return error == DatabaseError::kNone; }
};

// What a failed database says, in each program's words, written side by
// side in one table so the two cannot come to mean different things.
// userexp's message after "<< ERROR >> ", with the database's name (already
// cut to what a message shows; the detail is cut likewise).
std::string ExporterMessage(const DatabaseStatus& status,
                            std::string_view shown_name,
                            std::string_view shown_detail);
// userview's reason, after the file's name and ": ".
std::string ViewerReason(const DatabaseStatus& status);

// The files SQLite keeps beside a database, named by adding these to its
// name. They hold changes not yet in the database itself, or the state of
// the programs that have it open.
inline constexpr const char* kWalSuffix = "-wal";
inline constexpr const char* kCompanionSuffixes[] = {kWalSuffix, "-shm",
                                                     "-journal"};

// The file SQLite keeps beside the database with that suffix. SQLite puts
// it beside the file the name leads to, every link followed.
inline std::string CompanionName(const std::string& database,
                                 const char* suffix) {
  std::error_code error;
  const std::filesystem::path file =
      std::filesystem::weakly_canonical(database, error);
  return (error ? database : file.string()) + suffix;
}

// False in a build without SQLite (Windows, where NG does not run).
bool DatabaseSupported();

// How long a database locked by another program is waited for.
constexpr int kBusyWaitMillis = 3000;

class UserDatabase {
 public:
  UserDatabase();
  ~UserDatabase();
  UserDatabase(const UserDatabase&) = delete;
  UserDatabase& operator=(const UserDatabase&) = delete;

  // Opens the file to read it, checks that it has the users table with
  // every column the records need, and reads the first row, so that a
  // database that cannot be read is known before anything else is done.
  DatabaseStatus Open(const std::string& path);
  // No row left (or the database is not open).
  bool AtEnd() const;
  // The current row, then on to the next row. Only when not AtEnd; the row
  // is valid when the status is ok.
  DatabaseStatus Next(UserRow* row);
  void Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace userkit::ngdb

#endif  // USERKIT_NGDB_USER_DATABASE_H_
