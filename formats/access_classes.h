// The access classes of Maximus 3 and NG: each gives a level from 0 to 65535
// the Maximus 2.x class (its "Oldpriv", -2 barred to 11 hidden) that the
// transfer file carries. The sysop's own table is read from Maximus 3's
// ACCESS.CTL or NG's access_levels.toml; without one, the default classes
// of both stand. Pure: text in, table or reason out.
#ifndef USERKIT_FORMATS_ACCESS_CLASSES_H_
#define USERKIT_FORMATS_ACCESS_CLASSES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace userkit::access {

struct AccessClass {
  std::int64_t level;     // 0 to 65535
  std::int16_t old_priv;  // the 2.x class, -2 to 11
};

// The class a user below the lowest level of the table falls in: barred
// rather than given any access.
constexpr std::int16_t kBarredClass = -2;
constexpr std::int16_t kLowestOldPriv = -2;
constexpr std::int16_t kHighestOldPriv = 11;
constexpr std::int64_t kHighestLevel = 65535;

class ClassTable {
 public:
  // The default classes of ACCESS.CTL and access_levels.toml.
  static const ClassTable& Defaults();
  // Classes at distinct levels, in any order.
  explicit ClassTable(std::vector<AccessClass> classes, bool defaults = false);

  // The 2.x class of the highest level of the table at or below level; a
  // level outside 0 to 65535 is barred.
  std::int16_t ClassOf(std::int64_t level) const;
  // The level is one of the table's own, not rounded down to one.
  bool HasLevel(std::int64_t level) const;
  // The built-in defaults, not a table the sysop gave.
  bool IsDefault() const { return defaults_; }
  const std::vector<AccessClass>& classes() const { return classes_; }

 private:
  std::vector<AccessClass> classes_;  // by level
  bool defaults_ = false;
};

// A level of Maximus 3 or NG (0 to 65535) and the 2.x class it gives the
// user. Maximus 3 also keeps a class beside the level, refreshed only when
// the user logs off or the sysop edits the user, so it may be out of date.
struct LevelOrigin {
  std::int64_t level = 0;
  std::int16_t level_class = 0;  // the class of the level in the table
  std::int16_t kept_class = 0;   // 3.x: the class kept beside it
  // The table is the default one and the level is none of its levels, so it
  // was rounded down to one: the sysop's own classes were not given.
  bool rounded = false;
  bool KeptClassDiffers() const { return kept_class != level_class; }
};

// The origin of a level, with nothing kept beside it (an NG row).
LevelOrigin OriginOfLevel(std::int64_t level, const ClassTable& classes);

// Why a file is not a table the kit can use, and where: line 0 when the
// reason is the whole file's.
struct TableProblem {
  std::size_t line = 0;
  std::string reason;
};

// A class table from the text of an ACCESS.CTL (blocks "Access NAME" to
// "End Access" holding "Level N" and "Oldpriv N"; '%' begins a comment;
// keywords in any letter case, others ignored) or of an access_levels.toml
// ([[access_level]] tables with level and oldpriv), told apart by content.
// False, with *problem filled, for a file that is neither, a class without
// its level or Oldpriv, a value out of range, or two classes at one level.
bool ReadClassTable(std::string_view text, ClassTable* table,
                    TableProblem* problem);

// The most of a class table file that is read: far more than any real one.
constexpr std::size_t kLargestTableFile = 1 << 20;

}  // namespace userkit::access

#endif  // USERKIT_FORMATS_ACCESS_CLASSES_H_
