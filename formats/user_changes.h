// Every way a user can differ between a Maximus record and the TBBS record
// made of it, each with its verdict: a change the conversion always makes
// (documented, a note), or a problem that needs the sysop. The importer's
// check, userview's flags and its comparison all judge by this one table, so
// what one report calls a note no other calls a problem.
#ifndef USERKIT_FORMATS_USER_CHANGES_H_
#define USERKIT_FORMATS_USER_CHANGES_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace userkit {

// In the order the reports list them: the problems first.
enum class Change : std::uint8_t {
  // Problems: the user would not arrive as the conversion makes him, or
  // could not log in.
  kCommaCount,
  kLongLine,
  kEmptyName,
  kNameTwice,
  kBadNumber,
  kBadFlag,
  kTextCut,
  // Notes: what the conversion does to every such user.
  kDeleted,
  kBarred,
  kNewPassword,
  kPasswordCut,
  kPasswordComma,
  kCountsHeld,
  kProtocolLost,
  kComma,
  kTilde,
  kCityCut,
  kOldClass,
  kLevelRounded,
};
inline constexpr std::size_t kChanges =
    static_cast<std::size_t>(Change::kLevelRounded) + 1;

struct ChangeInfo {
  bool problem;
  std::string_view word;     // userview's flag
  std::string_view meaning;  // at most 59 characters
};

inline constexpr ChangeInfo kChangeTable[kChanges] = {
    {true, "comma-count",
     "not 28 commas: the columns after a stray comma shift"},
    {true, "long-line", "line of 255 characters or more: the rest is skipped"},
    {true, "empty-name", "empty name"},
    {true, "name-twice",
     "name already on an earlier line (letter case ignored)"},
    {true, "bad-number", "number column not a number or out of range"},
    {true, "bad-flag", "flag neither ANSI nor NOANSI, or IBM nor NOIBM"},
    {true, "text-cut", "text longer than its TBBS field: cut"},
    {false, "deleted", "deleted in USER.BBS: userexp leaves the user out"},
    {false, "barred", "arrives at level 0, which bars the user on TBBS"},
    {false, "new-password",
     "password a digest or only commas: userexp makes a new one"},
    {false, "password-cut", "password longer than 8 characters: TBBS keeps 8"},
    {false, "password-comma", "comma in the password: userexp drops it"},
    {false, "counts-held", "count too large for its field: held at the largest"},
    {false, "protocol-lost", "protocol code above 11: userimp reads it as 0"},
    {false, "comma", "comma in name, city or phone: travels as ~"},
    {false, "tilde", "~ in name, city or phone: arrives as a comma"},
    {false, "city-cut", "name and city over 48 characters together: city cut"},
    {false, "old-class", "Maximus 3's old copy of the class differs: priv used"},
    {false, "level-rounded",
     "priv is no default access level: rounded down (--access)"},
};

inline const ChangeInfo& InfoOf(Change change) {
  return kChangeTable[static_cast<std::size_t>(change)];
}

// The bit of a change in a set of them.
constexpr std::uint32_t Bit(Change change) {
  return std::uint32_t{1} << static_cast<unsigned>(change);
}

}  // namespace userkit

#endif  // USERKIT_FORMATS_USER_CHANGES_H_
