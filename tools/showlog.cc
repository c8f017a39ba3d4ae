// showlog FILE [USERS]: a TBBS USERLOG.BBS as readable text: the file's
// length check, then one block per user record (the first USERS only, when
// given), each checked against the header record.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "tools/cli.h"
#include "tools/record_view.h"
#include "tools/usergen.h"

int main(int argc, char** argv) {
  // Empty both when USERS is not given and when it cannot be parsed; the argc test below tells the
  // two apart.
  const std::optional<std::uint64_t> limit =
      argc == 3 ? usergen::ParseUnsigned(argv[2]) : std::nullopt;
  if (argc < 2 || argc > 3 || (argc == 3 && !limit)) {
    std::fputs(
        "usage: showlog FILE [USERS]\n"
        "  Prints a TBBS USERLOG.BBS readably: its length, then each user\n"
        "  record (only the first USERS when given), checked against the\n"
        "  header record.\n",
        stderr);
    return 2;
  }
  const char* name = argv[1];
  std::error_code error;
  // With an error_code the call reports failure through error instead of throwing, and the test
  // below covers it together with the open.
  const std::uint64_t size = std::filesystem::file_size(name, error);
  std::ifstream file(name, std::ios::binary);
  if (error || !file) {
    std::fprintf(stderr, "showlog: cannot read %s\n", name);
    return 1;
  }

  std::printf("%s\n", name);
  usergen::UserLogRecord header{};
  // A file shorter than one record fails here, but its length is still described before the
  // program ends with status 1.
  const bool has_header = static_cast<bool>(
      file.read(reinterpret_cast<char*>(header.data()), header.size()));
  std::fputs(usergen::DescribeUserLogFile(header, size).c_str(), stdout);
  if (!has_header) return 1;

  // The header was read, so there is at least one record and the subtraction does not wrap. The
  // division drops a partial record at the end: 1600 bytes give 2 users.
  const std::uint64_t users = size / usergen::kUserLogRecordSize - 1;
  const std::uint64_t shown = limit ? std::min(*limit, users) : users;
  usergen::UserLogRecord record;
  // Reading the header left the stream at record 1, so the records follow in order without
  // seeking, and n is both user and record number.
  for (std::uint64_t n = 1; n <= shown; ++n) {
    if (!file.read(reinterpret_cast<char*>(record.data()), record.size())) {
      std::fprintf(stderr, "showlog: cannot read record %llu of %s\n",
                   static_cast<unsigned long long>(n), name);
      return 1;
    }
    std::printf("\nUser %llu (record %llu)\n",
                static_cast<unsigned long long>(n),
                static_cast<unsigned long long>(n));
    std::fputs(usergen::DescribeUserLogRecord(record, header).c_str(), stdout);
  }
  if (shown < users) {
    std::printf("\n(%llu more users not shown)\n",
                static_cast<unsigned long long>(users - shown));
  }
  return 0;
}
