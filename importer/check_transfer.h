// What a dry run of the importer finds in the lines of a transfer file: every
// line that looks wrong, with its line number, sorted by kind. Pure: lines
// in, findings out. The columns are read with the importer's own rules and
// packed with its own record packing, so a finding says what a real run
// would store.
#ifndef USERKIT_IMPORTER_CHECK_TRANSFER_H_
#define USERKIT_IMPORTER_CHECK_TRANSFER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/user_changes.h"
#include "shared/text.h"

namespace userkit {

// A finding's kind is one of the changes every report judges alike: a
// problem, or a note of what the conversion does to every such user.
using FindingKind = Change;
inline constexpr std::size_t kFindingKinds = kChanges;

// True for the kinds that are only notes.
inline bool IsNote(FindingKind kind) { return !InfoOf(kind).problem; }
// One line of at most 59 characters that says what the kind means.
inline std::string_view Describe(FindingKind kind) {
  return InfoOf(kind).meaning;
}

struct Finding {
  FindingKind kind;
  std::string text;  // a phrase, without the line number
};

// What looks wrong in one user line as the transfer file's reader returns
// it. A password is named but never shown unless show_passwords is set, and
// neither is any column's text on a line whose comma count is wrong, since
// the password may then stand in any column.
std::vector<Finding> CheckTransferLine(const Text& line, bool show_passwords);

// Printable ASCII as it is; any other byte, and '"' and '\', as \xHH.
std::string Printable(std::string_view bytes);
// Printable's text in double quotes.
std::string Quoted(std::string_view bytes);

// A report shows this many findings of each kind unless asked for all.
inline constexpr std::size_t kFindingsShownPerKind = 10;

// The user lines of one transfer file, in order, and what they give.
class TransferCheck {
 public:
  // keep_all: keep every finding's line, not only the first of each kind.
  TransferCheck(bool show_passwords, bool keep_all)
      : show_passwords_(show_passwords), keep_all_(keep_all) {}

  // The next user line; the version line is line 1 and is not passed here.
  void AddLine(const Text& line);

  std::int64_t users() const { return users_; }
  // How many findings of the kind there are in all.
  std::int64_t count(FindingKind kind) const {
    return kinds_[static_cast<std::size_t>(kind)].count;
  }
  // How many user lines have the kind at least once: a user with two
  // columns of one kind is one user to see to, as the summary counts.
  std::int64_t users_with(FindingKind kind) const {
    return kinds_[static_cast<std::size_t>(kind)].users;
  }
  // "line N: ..." in line order: the first kFindingsShownPerKind of the
  // kind, or all of them when keep_all was set. Names that occur twice
  // (letter case ignored, as the importer upper-cases them) name the earlier
  // line.
  const std::vector<std::string>& kept(FindingKind kind) const {
    return kinds_[static_cast<std::size_t>(kind)].kept;
  }
  // True when any finding is a problem, not a note.
  bool HasProblems() const;

 private:
  struct Tally {
    std::int64_t count = 0;
    std::int64_t users = 0;
    std::int64_t last_line = 0;  // the line counted last in users
    std::vector<std::string> kept;
  };
  void Add(std::int64_t number, const Finding& finding);

  bool show_passwords_;
  bool keep_all_;
  std::int64_t users_ = 0;
  std::array<Tally, kFindingKinds> kinds_;
  std::unordered_map<std::string, std::int64_t> first_line_of_name_;
};

}  // namespace userkit

#endif  // USERKIT_IMPORTER_CHECK_TRANSFER_H_
