#include "viewer/compare.h"

#include <algorithm>

#include "convert/convert_line.h"
#include "convert/convert_user.h"
#include "convert/maximus3_record.h"
#include "formats/transfer.h"
#include "shared/messages.h"
#include "viewer/report_words.h"

namespace userkit {

namespace {

// The transfer line the importer reads for the line the exporter writes:
// read back with the reader's limits.
TransferLine ReadBack(const TransferLine& written) {
  // A line from a transfer file goes through the same ParseTransferLine, so whatever the reader
  // cuts or alters is cut or altered on both sides and does not show up as a difference.
  TransferLineBytes bytes;
  FormatTransferLine(written, &bytes);
  std::string_view line = bytes.view();
  // The line end is taken off so that the parser does not get it as part of the line.
  line.remove_suffix(kLineEnd.size());
  return ParseTransferLine(Text(line));
}

void ColumnsOfLine(const TransferLine& line, Arrival* user) {
  auto& c = user->columns;
  auto number = [](std::int64_t value) { return std::to_string(value); };
  c[0] = std::string(line.UserName.view());
  c[1] = std::string(line.City.view());
  c[2] = std::string(line.Password.view());
  c[3] = number(line.ScaledLevel);
  c[4] = number(line.Byte5);
  c[5] = number(line.Byte6);
  c[6] = number(line.Byte7);
  c[7] = line.Ansi ? "ANSI" : "NOANSI";
  c[8] = line.Ibm ? "IBM" : "NOIBM";
  c[9] = number(line.Byte10);
  c[10] = number(line.Word11);
  c[11] = number(line.Byte12);
  c[12] = number(line.Byte13);
  c[13] = number(line.ByteCount14);
  c[14] = number(line.ByteCount15);
  c[15] = number(line.Seconds16);
  c[16] = number(line.Byte17);
  c[17] = std::string(line.Text18.view());
  c[18] = number(line.Word19);
  c[19] = number(line.Word20);
  c[20] = number(line.Code21);
  c[21] = number(line.Code22);
  for (std::size_t column = kFirstListColumn; column <= kComparedColumns;
       ++column) {
    c[column - 1] =
        std::string((line.*kListTextMembers[column - kFirstListColumn]).view());
  }
}

// FNV-1a.
std::uint64_t NameHash(std::string_view name) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : name) {
    // The cast keeps a byte above 127 from being sign-extended where char is signed, which would
    // give another hash on such platforms.
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string Number(std::int64_t number) { return "#" + std::to_string(number); }

std::string Value(const std::string& value, std::size_t column,
                  TextForm form) {
  const std::string shown = ShowText(value, form);
  return ColumnAt(column).kind == ColumnKind::kText ? "\"" + shown + "\""
                                                     : shown;
}

}  // namespace

Stage CompareStage(UserFileKind old_kind, UserFileKind new_kind) {
  return old_kind == UserFileKind::kUserLog || new_kind == UserFileKind::kUserLog
             ? Stage::kUserLog
             : Stage::kTransfer;
}

Arrival ArrivalOf(UserFileKind kind, const SourceUser& user, Stage stage) {
  Arrival arrival;
  if (ShapeOf(kind) == UserShape::kUserLogRecord) {
    ColumnsOfLine(UnpackUserLogRecord(user.record), &arrival);
    return arrival;
  }
  TransferLine line;
  if (ShapeOf(kind) == UserShape::kMaximusRecord) {
    const MaximusRecordView record(user.record, maximus::kRecordSize);
    arrival.left_out = IsDeletedUser(record);
    const TransferLine written = ConvertMaximusRecord(record);
    arrival.new_password =
        NeedsNewPassword(record, written, MarksDigests(kind));
    arrival.digest = MarksDigests(kind) && HasDigestPassword(record);
    line = ReadBack(written);
  } else {
    line = ParseTransferLine(user.line);
  }
  if (stage == Stage::kTransfer) {
    ColumnsOfLine(line, &arrival);
  } else {
    UserLogRecord record = {};
    PackUserLogRecord(line, record);
    ColumnsOfLine(UnpackUserLogRecord(record), &arrival);
  }
  return arrival;
}

// The result is in ascending column order, and empty when nothing differs.
std::vector<std::size_t> DifferingColumns(const Arrival& old_user,
                                          const Arrival& new_user) {
  std::vector<std::size_t> columns;
  for (std::size_t column = 1; column <= kComparedColumns; ++column) {
    // One new password is enough to skip the column, because it has no reason to equal the one on
    // the other side.
    if (column == kPasswordColumn &&
        (old_user.new_password || new_user.new_password)) {
      continue;
    }
    if (old_user.columns[column - 1] != new_user.columns[column - 1]) {
      columns.push_back(column);
    }
  }
  return columns;
}

void NameCounts::Add(std::string_view name) {
  hashes_.push_back(NameHash(name));
}

// Sorts the hashes and folds equal ones together in place, so that counts_[i] belongs to
// hashes_[i]: 5, 9, 5 becomes hashes 5, 9 with counts 2, 1. Call it once only, since counts_ is
// appended to and not cleared first.
void NameCounts::Seal() {
  std::sort(hashes_.begin(), hashes_.end());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < hashes_.size(); ++i) {
    if (kept > 0 && hashes_[kept - 1] == hashes_[i]) {
      ++counts_.back();
    } else {
      // kept never exceeds i, so this write cannot overwrite a hash that is still to be read.
      hashes_[kept++] = hashes_[i];
      counts_.push_back(1);
    }
  }
  hashes_.resize(kept);
  hashes_.shrink_to_fit();
  counts_.shrink_to_fit();
}

// A binary search, which relies on the order Seal leaves.
std::size_t NameCounts::Find(std::uint64_t hash) const {
  const auto at = std::lower_bound(hashes_.begin(), hashes_.end(), hash);
  if (at == hashes_.end() || *at != hash) return hashes_.size();
  return std::size_t(at - hashes_.begin());
}

// Gives 0 both for a name that was never added and for one whose users have all been taken.
std::uint32_t NameCounts::Remaining(std::string_view name) const {
  const std::size_t at = Find(NameHash(name));
  return at == hashes_.size() ? 0 : counts_[at];
}

void NameCounts::Take(std::string_view name) {
  const std::size_t at = Find(NameHash(name));
  // A spent name keeps its entry with count 0, so the hashes stay sorted and paired. Without the
  // test for 0 the unsigned count would wrap round to 4294967295.
  if (at != hashes_.size() && counts_[at] > 0) --counts_[at];
}

std::string MissingLine(std::int64_t old_number, const Arrival& user,
                        const ReportStyle& style) {
  return "missing   old " + Number(old_number) + "  " +
         ShowText(user.name(), style.form) + ": not in NEW\n";
}

std::string AppearedLine(std::int64_t new_number, const Arrival& user,
                         const ReportStyle& style) {
  return "appeared  new " + Number(new_number) + "  " +
         ShowText(user.name(), style.form) + ": not in OLD\n";
}

std::string MovedLine(std::int64_t old_number, const Arrival& user,
                      const ReportStyle& style) {
  return "moved     old " + Number(old_number) + "  " +
         ShowText(user.name(), style.form) +
         ": in another place in NEW, not compared\n";
}

std::string DifferenceLine(std::int64_t old_number, std::int64_t new_number,
                           const Arrival& old_user, const Arrival& new_user,
                           std::size_t column, const ReportStyle& style) {
  std::string line = "differs   old " + Number(old_number) + " new " +
                     Number(new_number) + "  " +
                     ShowText(old_user.name(), style.form) + ": " +
                     ColumnAt(column).name;
  if (column == kPasswordColumn && !style.show_passwords) {
    return line + " (not shown)\n";
  }
  return line + " " + Value(old_user.columns[column - 1], column, style.form) +
         ", now " + Value(new_user.columns[column - 1], column, style.form) +
         '\n';
}

std::string CompareHeading(std::string_view old_name, UserFileKind old_kind,
                           std::string_view new_name, UserFileKind new_kind,
                           Stage stage) {
  return "OLD: " + ShowPath(old_name) + ", " +
         std::string(DescribeKind(old_kind)) + "\nNEW: " +
         ShowPath(new_name) + ", " +
         std::string(DescribeKind(new_kind)) + "\nCompared as the users " +
         (stage == Stage::kTransfer ? "arrive in the transfer file"
                                    : "arrive in USERLOG.BBS") +
         ", matched by order and name.\n";
}

std::string CompareSummary(const CompareTotals& totals) {
  // Each sentence on lines of its own within the screen's width.
  auto sentence = [](const std::string& text) {
    return WrapLines(text) + "\n";
  };
  std::string out =
      "\n" + sentence(Count(totals.matched, "user", "users") + " in both, " +
                      std::to_string(totals.missing) + " missing, " +
                      std::to_string(totals.appeared) + " appeared, " +
                      std::to_string(totals.moved) + " moved, " +
                      Count(totals.differing_columns, "field", "fields") +
                      " differing in " +
                      Count(totals.differing_users, "user", "users") + ".");
  const std::pair<std::uint64_t, const char*> left_out[] = {
      {totals.left_out_old, "OLD"}, {totals.left_out_new, "NEW"}};
  for (const auto& [count, side] : left_out) {
    if (count == 0) continue;
    out += sentence(Count(count, "deleted user", "deleted users") + " of " +
                    side + " left out, as userexp leaves them out.");
  }
  if (totals.new_passwords != 0) {
    out += sentence(Count(totals.new_passwords, "password", "passwords") +
                    " not compared: userexp makes a new one for a digest or "
                    "for commas only; userview --new-passwords OLD NEW lists "
                    "them.");
  }
  out += totals.Clean() ? "Everything arrived as the conversion says.\n"
                        : "Not everything arrived as the conversion says.\n";
  return out;
}

std::string NewPasswordHeading() {
  const std::string name = "Name";
  return " Record  " + name + std::string(kNameWidth - name.size(), ' ') +
         "  Password  Why\n";
}

std::string NewPasswordLine(std::int64_t old_number, const Arrival& old_user,
                            const Arrival& new_user, TextForm form) {
  const ShownText name = ShowTextIn(old_user.name(), form, kNameWidth);
  std::string number = std::to_string(old_number);
  std::string line(number.size() < 7 ? 7 - number.size() : 0, ' ');
  line += number + "  " + name.text +
          std::string(name.columns < kNameWidth ? kNameWidth - name.columns : 0,
                      ' ') +
          "  " + ShowText(new_user.columns[kPasswordColumn - 1], form);
  line += old_user.digest ? "  MD5 digest" : "  only commas";
  return line + '\n';
}

std::string NewPasswordSummary(std::uint64_t listed, std::uint64_t not_found) {
  std::string out = "\n" + WrapLines(Count(listed, "user", "users") +
                                     " got a new password: tell each one "
                                     "theirs, or let them choose one.") +
                    "\n";
  if (not_found != 0) {
    out += WrapLines(Count(not_found, "user", "users") +
                     " with a new password are not in NEW under their name: "
                     "their password is not known here.") +
           "\n";
  }
  return out;
}

}  // namespace userkit
