// The users of a file, one at a time, in the shape its kind holds them: a
// source reads a file of its kind in blocks and keeps nothing of a user
// once the next is asked for, so a file of any size is read in the same
// small memory. userexp and userview read every user through one of these.
// A new kind of input (Maximus records from elsewhere) is one more source
// that gives records of the Maximus shape.
#ifndef USERKIT_SOURCES_USER_SOURCE_H_
#define USERKIT_SOURCES_USER_SOURCE_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "formats/access_classes.h"
#include "formats/user_file_kind.h"
#include "ngdb/user_database.h"
#include "platform/platform.h"
#include "shared/text.h"

namespace userkit {

struct SourceUser {
  // In the file, 1 the first user; in an NG database, NG's own id.
  std::int64_t number = 0;
  // A record shape: the record where the source holds it, valid until the
  // next call. A Maximus record is the 2.x record the exporter converts (a
  // 3.x record's first part with the class of its level).
  const std::uint8_t* record = nullptr;
  Text line;  // the transfer line shape
  // Maximus 3 and NG: the level the class came from.
  bool has_level = false;
  access::LevelOrigin level;
};

class UserSource {
 public:
  virtual ~UserSource() = default;
  // No user is left to ask for (a source that passes over records, as the
  // log's header, may still give none).
  virtual platform::IoResult AtEnd(bool* at_end) = 0;
  // The next user into *user; *got false after the last one. A part record
  // at the end of a record file gives kReadPastEnd.
  virtual platform::IoResult Next(SourceUser* user, bool* got) = 0;
  virtual platform::IoResult Close() = 0;
  // What went wrong beyond an I/O result (a database that is not NG's),
  // after a failed Open or Next; ok for a plain file error.
  virtual ngdb::DatabaseStatus Problem() const { return {}; }
};

// Opens the named file of a kind that holds users (not kMaximus1, kUnknown
// or kNotUserFile); the levels of Maximus 3 and NG are mapped through
// classes, which must outlive the source.
platform::IoResult OpenUserSource(std::string_view name, UserFileKind kind,
                                  const access::ClassTable& classes,
                                  std::unique_ptr<UserSource>* source);

}  // namespace userkit

#endif  // USERKIT_SOURCES_USER_SOURCE_H_
