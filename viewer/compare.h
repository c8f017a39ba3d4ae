// Two files of a migration side by side: each user taken to where the later
// of the two files stands (the transfer file, or USERLOG.BBS) through the
// programs' own conversions, so that what the conversion is documented to
// change (a cut password, a barred level, a comma as ~) is no difference,
// and anything else is. Pure: users in, columns and report lines out.
#ifndef USERKIT_VIEWER_COMPARE_H_
#define USERKIT_VIEWER_COMPARE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/user_file_kind.h"
#include "sources/user_source.h"
#include "viewer/cp437.h"

namespace userkit {

// Where the users of both files are compared.
enum class Stage {
  kTransfer,  // as the importer reads them from a transfer file
  kUserLog,   // as they stand in USERLOG.BBS
};
// The later of the two files' places in the migration; two USER.BBS files
// are compared as their transfer lines.
Stage CompareStage(UserFileKind old_kind, UserFileKind new_kind);

// Columns 1 to 28 of the transfer file; column 29 is never read.
constexpr std::size_t kComparedColumns = 28;

// One user as the user arrives at the stage.
struct Arrival {
  bool left_out = false;      // deleted in USER.BBS: userexp leaves him out
  bool new_password = false;  // a digest: userexp makes a new password
  bool digest = false;        // ... because the password is a digest
  // Each column's value as text, column k at k - 1; column 1, the name as
  // it arrives, is what users are matched by.
  std::array<std::string, kComparedColumns> columns;
  const std::string& name() const { return columns[0]; }
};
Arrival ArrivalOf(UserFileKind kind, const SourceUser& user, Stage stage);

// The columns of two arrivals of one user that differ, by number (1-28).
// The password is left out when either side gets a new one.
std::vector<std::size_t> DifferingColumns(const Arrival& old_user,
                                          const Arrival& new_user);

// How many users of each name are still to come on one side. Holds a 64-bit
// hash of each name (a chance collision of two names among a million users
// is below one in ten million) and a count for each different name: 12
// bytes a name once sealed, at most 16 a user while the names are added.
class NameCounts {
 public:
  void Add(std::string_view name);
  // After the last Add, before the first Remaining or Take.
  void Seal();
  std::uint32_t Remaining(std::string_view name) const;
  void Take(std::string_view name);

 private:
  std::size_t Find(std::uint64_t hash) const;  // size() when absent
  std::vector<std::uint64_t> hashes_;
  std::vector<std::uint32_t> counts_;
};

// ---------------------------------------------------------------- report

struct ReportStyle {
  TextForm form = TextForm::kUtf8;
  bool show_passwords = false;
};

// One line each, ending in a line end.
std::string MissingLine(std::int64_t old_number, const Arrival& user,
                        const ReportStyle& style);
std::string AppearedLine(std::int64_t new_number, const Arrival& user,
                         const ReportStyle& style);
std::string MovedLine(std::int64_t old_number, const Arrival& user,
                      const ReportStyle& style);
std::string DifferenceLine(std::int64_t old_number, std::int64_t new_number,
                           const Arrival& old_user, const Arrival& new_user,
                           std::size_t column, const ReportStyle& style);

struct CompareTotals {
  std::uint64_t matched = 0;
  std::uint64_t missing = 0;
  std::uint64_t appeared = 0;
  std::uint64_t moved = 0;
  std::uint64_t differing_users = 0;
  std::uint64_t differing_columns = 0;
  std::uint64_t left_out_old = 0;   // deleted users of OLD
  std::uint64_t left_out_new = 0;   // deleted users of NEW
  std::uint64_t new_passwords = 0;  // passwords not compared
  bool Clean() const {
    return missing == 0 && appeared == 0 && moved == 0 &&
           differing_columns == 0;
  }
};

// The two files, and where their users are compared.
std::string CompareHeading(std::string_view old_name, UserFileKind old_kind,
                           std::string_view new_name, UserFileKind new_kind,
                           Stage stage);
// The counts and the verdict.
std::string CompareSummary(const CompareTotals& totals);

// The list of new passwords: its heading, one line for a user whose
// password userexp made (the old side's number and name, the password it
// arrives with, and why), and the count at its end.
std::string NewPasswordHeading();
std::string NewPasswordLine(std::int64_t old_number, const Arrival& old_user,
                            const Arrival& new_user, TextForm form);
std::string NewPasswordSummary(std::uint64_t listed, std::uint64_t not_found);

}  // namespace userkit

#endif  // USERKIT_VIEWER_COMPARE_H_
