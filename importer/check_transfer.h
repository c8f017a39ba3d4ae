// What a dry run of the importer finds in the lines of a transfer file: every
// line that looks wrong, with its line number. Pure: lines in, findings out.
// The columns are read with the importer's own rules and packed with its own
// record packing, so a finding says what a real run would store.
#ifndef USERKIT_IMPORTER_CHECK_TRANSFER_H_
#define USERKIT_IMPORTER_CHECK_TRANSFER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shared/text.h"

namespace userkit {

// What looks wrong in one user line as the transfer file's reader returns
// it: each finding a phrase without the line number. A password is named
// but never shown unless show_passwords is set.
std::vector<std::string> CheckTransferLine(const Text& line,
                                           bool show_passwords);

// Printable ASCII as it is; any other byte, and '"' and '\', as \xHH.
std::string Printable(std::string_view bytes);
// Printable's text in double quotes.
std::string Quoted(std::string_view bytes);

// The user lines of one transfer file, in order, and what they give.
class TransferCheck {
 public:
  explicit TransferCheck(bool show_passwords)
      : show_passwords_(show_passwords) {}

  // The next user line; the version line is line 1 and is not passed here.
  void AddLine(const Text& line);

  std::int64_t users() const { return users_; }
  // How many lines have at least one finding.
  std::int64_t lines_with_findings() const { return lines_with_findings_; }
  // "line N: ..." in line order; names that occur twice (letter case
  // ignored, as the importer upper-cases them) name the earlier line.
  const std::vector<std::string>& findings() const { return findings_; }

 private:
  bool show_passwords_;
  std::int64_t users_ = 0;
  std::int64_t lines_with_findings_ = 0;
  std::vector<std::string> findings_;
  std::unordered_map<std::string, std::int64_t> first_line_of_name_;
};

}  // namespace userkit

#endif  // USERKIT_IMPORTER_CHECK_TRANSFER_H_
