// genusers COUNT SEED [realistic|any] [OUTPUT]: a Maximus USER.BBS of COUNT
// sample users, the same bytes for the same seed on every machine.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli.h"
#include "tools/usergen.h"

namespace {

// About 1 MB: a million records stream through without being held at once.
constexpr std::size_t kRecordsPerBlock = 4096;

int Usage() {
  std::fputs(
      "usage: genusers COUNT SEED [realistic|any] [OUTPUT]\n"
      "  Writes COUNT Maximus user records (240 bytes each) made from SEED\n"
      "  to OUTPUT, or to standard output. 'realistic' (the default) gives\n"
      "  plausible users; 'any' gives records of uniformly random bytes.\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) return Usage();
  const std::optional<std::uint64_t> count = usergen::ParseUnsigned(argv[1]);
  const std::optional<std::uint64_t> seed = usergen::ParseUnsigned(argv[2]);
  const std::optional<usergen::Shape> shape =
      argc >= 4 ? usergen::ParseShape(argv[3]) : usergen::Shape::kRealistic;
  if (!count || !seed || !shape) return Usage();

  const std::string output = argc == 5 ? argv[4] : "";
  std::FILE* file = output.empty() ? stdout : std::fopen(output.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "genusers: cannot create %s: %s\n", output.c_str(),
                 std::strerror(errno));
    return 1;
  }

  usergen::Generator generator(*seed, *shape);
  std::vector<std::uint8_t> block;
  block.reserve(kRecordsPerBlock * usergen::kMaximusRecordSize);
  bool ok = true;
  for (std::uint64_t done = 0; done < *count && ok;) {
    const std::uint64_t records =
        std::min<std::uint64_t>(kRecordsPerBlock, *count - done);
    block.clear();
    for (std::uint64_t i = 0; i < records; ++i) {
      const usergen::MaximusRecord record = generator.Next();
      block.insert(block.end(), record.begin(), record.end());
    }
    ok = std::fwrite(block.data(), 1, block.size(), file) == block.size();
    done += records;
  }
  if (std::fflush(file) != 0) ok = false;
  if (file != stdout && std::fclose(file) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "genusers: cannot write %s\n",
                 output.empty() ? "standard output" : output.c_str());
    return 1;
  }
  return 0;
}
