// The build without SQLite: every database is refused.
#include "ngdb/user_database.h"

namespace userkit::ngdb {

// Empty but still defined, because unique_ptr needs the complete type where the destructor below
// is compiled.
struct UserDatabase::State {};

bool DatabaseSupported() { return false; }

UserDatabase::UserDatabase() = default;
UserDatabase::~UserDatabase() = default;

DatabaseStatus UserDatabase::Open(const std::string&) {
  return {DatabaseError::kUnsupported, {}};
}
bool UserDatabase::AtEnd() const { return true; }
DatabaseStatus UserDatabase::Next(UserRow*) {
  return {DatabaseError::kUnsupported, {}};
}
void UserDatabase::Close() {}

}  // namespace userkit::ngdb
