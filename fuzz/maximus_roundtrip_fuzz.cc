// Any input as a Maximus 2.x record (its first 240 bytes) and as a 3.x record
// (its first 460 bytes): each gives exactly one line, and the importer's
// reading of that line gives back what was written. A 3.x user whose password
// is a digest gets a new one from the record's last 220 bytes as random bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "convert/convert_user.h"
#include "convert/maximus3_record.h"
#include "formats/transfer.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsLetterOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9');
}

void CheckRoundTrip(const userkit::TransferLine& written) {
  using userkit::Text;
  userkit::TransferLineBytes bytes;
  userkit::FormatTransferLine(written, &bytes);
  std::string_view line = bytes.view();

  // One line: it ends with CR LF, and nothing before that ends it early.
  Require(line.size() >= 2 && line.substr(line.size() - 2) == "\r\n");
  line.remove_suffix(2);
  Require(line.find('\r') == std::string_view::npos);
  Require(line.find('\x1a') == std::string_view::npos);
  std::size_t commas = 0;
  for (char c : line) commas += c == ',';
  Require(commas == userkit::kTransferColumns - 1);
  Require(line.size() <= 210 && line.back() == ',');

  const userkit::TransferLine read = userkit::ParseTransferLine(Text(line));
  Require(read.UserName == userkit::UpperCase(written.UserName));
  Require(read.City == written.City);
  Require(read.Password == written.Password);
  Require(read.Phone == written.Phone);
  Require(read.ScaledLevel == written.ScaledLevel);
  Require(read.Byte5 == written.Byte5 && read.Byte6 == written.Byte6 &&
          read.Byte7 == written.Byte7 && read.Byte10 == written.Byte10 &&
          read.Byte12 == written.Byte12 && read.Byte13 == written.Byte13 &&
          read.Byte17 == written.Byte17);
  Require(read.Ansi == written.Ansi && read.Ibm == written.Ibm);
  Require(read.Word11 == written.Word11 && read.Word19 == written.Word19 &&
          read.Word20 == written.Word20);
  Require(read.ByteCount14 == written.ByteCount14 &&
          read.ByteCount15 == written.ByteCount15);
  Require(read.ByteCount14 >= 0 && read.ByteCount14 % 1024 == 0);
  Require(read.ByteCount15 >= 0 && read.ByteCount15 % 1024 == 0);
  Require(read.Seconds16 == 0);
  // Codes the importer does not know arrive as 0.
  const std::uint8_t code =
      written.Code21 > userkit::kLastProtocolCode ? 0 : written.Code21;
  Require(read.Code21 == code && read.Code22 == code);
  Require(read.Text18.empty() && read.Text23.empty() && read.Text24.empty() &&
          read.Text25.empty() && read.Text26.empty() && read.Text27.empty() &&
          read.Text29.empty());
}

// The new password: 8 letters and digits, or nothing only when fewer than 8
// of the random bytes lie below 248.
void CheckNewPassword(const std::optional<userkit::Text>& password,
                      std::span<const std::uint8_t> random) {
  std::size_t usable = 0;
  for (std::uint8_t byte : random) usable += byte < 248;
  Require(password.has_value() == (usable >= 8));
  if (!password) return;
  Require(password->size() == userkit::kNewPasswordLength);
  for (char c : password->view()) Require(IsLetterOrDigit(c));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  namespace mx = userkit::maximus;
  // The input's first 460 bytes, zero-padded: every input is a record of
  // either length.
  std::uint8_t record[mx::kRecordSize3] = {};
  std::memcpy(record, data, size < sizeof record ? size : sizeof record);
  const std::span<const std::uint8_t, mx::kRecordSize3> record3(record);

  CheckRoundTrip(userkit::ConvertMaximusRecord(userkit::CommonPart(record3)));

  if (userkit::HasDigestPassword(userkit::CommonPart(record3))) {
    userkit::TransferLine line =
        userkit::ConvertMaximusRecord(userkit::CommonPart(record3));
    const auto random = record3.subspan<mx::kRecordSize>();
    const std::optional<userkit::Text> password =
        userkit::PasswordFromRandomBytes(random);
    CheckNewPassword(password, random);
    if (password) {
      line.Password = *password;
      CheckRoundTrip(line);
    }
  }
  return 0;
}
