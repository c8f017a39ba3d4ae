// showusers FILE [USERS]: a Maximus USER.BBS as readable text, one block per
// user record (the first USERS only, when given): the record of 2.x, or the
// first 240 bytes of a 3.x record, which have the 2.x layout. The record
// length is decided as userexp decides it, so a file it refuses is refused
// here too rather than shown as records it does not hold.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "formats/maximus_record.h"
#include "formats/user_file_kind.h"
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

  std::uint8_t head[userkit::maximus::kLengthCode.offset + 1] = {};
  file.read(reinterpret_cast<char*>(head), sizeof head);
  const std::span<const std::uint8_t> read(head, std::size_t(file.gcount()));
  file.clear();
  file.seekg(0);
  const userkit::UserFileKind kind = userkit::UserFileKindOf(read);
  if (kind == userkit::UserFileKind::kMaximus1 ||
      kind == userkit::UserFileKind::kUnknown) {
    std::fprintf(stderr,
                 "showusers: %s has record-length code %d in byte 161, "
                 "not 12 (Maximus 2.x) or 23 (Maximus 3.x)\n",
                 name, int{userkit::LengthCodeOf(read)});
    return 1;
  }
  const std::size_t record_size = userkit::RecordSizeOf(kind);

  const std::uint64_t users = size / record_size;
  const std::uint64_t rest = size % record_size;
  std::printf("%s\nLength      %llu bytes: %llu records of %llu", name,
              static_cast<unsigned long long>(size),
              static_cast<unsigned long long>(users),
              static_cast<unsigned long long>(record_size));
  if (rest != 0) {
    std::printf("; NOT whole: %llu bytes left over\n",
                static_cast<unsigned long long>(rest));
  } else {
    std::printf("; whole\n");
  }

  const std::uint64_t shown = limit ? std::min(*limit, users) : users;
  usergen::Maximus3Record whole;
  usergen::MaximusRecord record;
  for (std::uint64_t n = 1; n <= shown; ++n) {
    if (!file.read(reinterpret_cast<char*>(whole.data()),
                   std::streamsize(record_size))) {
      std::fprintf(stderr, "showusers: cannot read record %llu of %s\n",
                   static_cast<unsigned long long>(n), name);
      return 1;
    }
    std::copy(whole.begin(), whole.begin() + record.size(), record.begin());
    std::printf("\nRecord %llu\n", static_cast<unsigned long long>(n));
    std::fputs(usergen::DescribeMaximusRecord(record).c_str(), stdout);
  }
  if (shown < users) {
    std::printf("\n(%llu more records not shown)\n",
                static_cast<unsigned long long>(users - shown));
  }
  return 0;
}
