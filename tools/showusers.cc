// showusers FILE [USERS]: a Maximus USER.BBS as readable text, one block per
// 240-byte record (the first USERS only, when given).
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
  const std::optional<std::uint64_t> limit =
      argc == 3 ? usergen::ParseUnsigned(argv[2]) : std::nullopt;
  if (argc < 2 || argc > 3 || (argc == 3 && !limit)) {
    std::fputs(
        "usage: showusers FILE [USERS]\n"
        "  Prints a Maximus USER.BBS readably, one block per user record\n"
        "  (only the first USERS when given).\n",
        stderr);
    return 2;
  }
  const char* name = argv[1];
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(name, error);
  std::ifstream file(name, std::ios::binary);
  if (error || !file) {
    std::fprintf(stderr, "showusers: cannot read %s\n", name);
    return 1;
  }

  const std::uint64_t users = size / usergen::kMaximusRecordSize;
  const std::uint64_t rest = size % usergen::kMaximusRecordSize;
  std::printf("%s\nLength      %llu bytes: %llu records of 240", name,
              static_cast<unsigned long long>(size),
              static_cast<unsigned long long>(users));
  if (rest != 0) {
    std::printf("; NOT whole: %llu bytes left over\n",
                static_cast<unsigned long long>(rest));
  } else {
    std::printf("; whole\n");
  }

  const std::uint64_t shown = limit ? std::min(*limit, users) : users;
  usergen::MaximusRecord record;
  for (std::uint64_t n = 1; n <= shown; ++n) {
    if (!file.read(reinterpret_cast<char*>(record.data()), record.size())) {
      std::fprintf(stderr, "showusers: cannot read record %llu of %s\n",
                   static_cast<unsigned long long>(n), name);
      return 1;
    }
    std::printf("\nRecord %llu\n", static_cast<unsigned long long>(n));
    std::fputs(usergen::DescribeMaximusRecord(record).c_str(), stdout);
  }
  if (shown < users) {
    std::printf("\n(%llu more records not shown)\n",
                static_cast<unsigned long long>(users - shown));
  }
  return 0;
}
