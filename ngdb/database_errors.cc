#include "ngdb/user_database.h"

namespace userkit::ngdb {

namespace {

// What stands between a message's two parts.
enum class Shown { kNothing, kName, kDetail };

// Each program's words for one error: userexp's message and userview's
// reason, each a text before and after what it shows.
struct ErrorWords {
  std::string_view exporter_before;
  Shown exporter_shows;
  std::string_view exporter_after;
  std::string_view viewer_before;
  Shown viewer_shows;
  std::string_view viewer_after;
};

// A read that failed, and any error not named, takes the last row.
ErrorWords WordsOf(DatabaseError error) {
  switch (error) {
    case DatabaseError::kUnsupported:
      return {
          "This userexp is built without SQLite: it does not read "
          "Maximus NG databases",
          Shown::kNothing,
          "",
          "this userview is built without SQLite and reads no Maximus "
          "NG database",
          Shown::kNothing,
          ""};
    case DatabaseError::kNotDatabase:
      return {"File: ",
              Shown::kName,
              " is not an SQLite database",
              "not an SQLite database",
              Shown::kNothing,
              ""};
    case DatabaseError::kNoUsersTable:
      return {"File: ",
              Shown::kName,
              " has no users table: not a Maximus NG user database",
              "an SQLite database without a users table: not a Maximus NG "
              "user database",
              Shown::kNothing,
              ""};
    case DatabaseError::kMissingColumn:
      return {"The users table has no column ",
              Shown::kDetail,
              ": not a Maximus NG user database",
              "its users table has no column ",
              Shown::kDetail,
              ": not a Maximus NG user database"};
    case DatabaseError::kBusy:
      return {"File: ",
              Shown::kName,
              " is locked by another program: try again later",
              "locked by another program: try again later",
              Shown::kNothing,
              ""};
    case DatabaseError::kCutOffChange:
      return {"File: ",
              Shown::kName,
              " has a change that was cut off part way (a hot journal): "
              "open it once with the BBS or sqlite3 to recover it, then run "
              "userexp again",
              "cannot be read: ",
              Shown::kDetail,
              ""};
    default:
      return {"Cannot read the user database: ",
              Shown::kDetail,
              "",
              "cannot be read: ",
              Shown::kDetail,
              ""};
  }
}

std::string Joined(std::string_view before, Shown shows, std::string_view after,
                   std::string_view name, std::string_view detail) {
  std::string text(before);
  if (shows == Shown::kName) text += name;
  if (shows == Shown::kDetail) text += detail;
  text += after;
  return text;
}

}  // namespace

std::string ExporterMessage(const DatabaseStatus& status,
                            std::string_view shown_name,
                            std::string_view shown_detail) {
  const ErrorWords words = WordsOf(status.error);
  return Joined(words.exporter_before, words.exporter_shows,
                words.exporter_after, shown_name, shown_detail);
}

std::string ViewerReason(const DatabaseStatus& status) {
  const ErrorWords words = WordsOf(status.error);
  return Joined(words.viewer_before, words.viewer_shows, words.viewer_after, {},
                status.detail);
}

}  // namespace userkit::ngdb
