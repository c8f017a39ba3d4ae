// The users of a Maximus NG user database (data/users/user.db, SQLite), one
// row at a time, in the order of their id. The database is
// only ever read: it is opened read-only, and no journal or WAL file is
// created or changed. A build without SQLite has the same interface and
// reads nothing.
#ifndef USERKIT_NGDB_USER_DATABASE_H_
#define USERKIT_NGDB_USER_DATABASE_H_

#include <memory>
#include <string>

#include "ngdb/user_row.h"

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
  kReadFailed,     // detail: what SQLite said
};

struct DatabaseStatus {
  DatabaseError error = DatabaseError::kNone;
  std::string detail;
  bool ok() const { return error == DatabaseError::kNone; }
};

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

  // Opens the file read-only, checks that it has the users table with every
  // column the records need, and reads the first row, so that a database
  // that cannot be read is known before anything else is done.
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
