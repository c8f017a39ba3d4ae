// genusers [--maximus3] COUNT SEED [realistic|any] [OUTPUT]: a Maximus
// USER.BBS of COUNT sample users, the same bytes for the same seed on every
// machine.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cli.h"
#include "tools/usergen.h"

namespace {

// About 1 MB: a million records stream through without being held at once.
constexpr std::size_t kRecordsPerBlock = 4096;

// Writes to standard error because standard output may be where the records go. The 2 returned
// becomes the exit code, apart from the 1 that main gives when a file fails.
int Usage() {
  std::fputs(
      "usage: genusers [--maximus3] COUNT SEED [realistic|any] [OUTPUT]\n"
      "  Writes COUNT Maximus user records (240 bytes each) made from SEED\n"
      "  to OUTPUT, or to standard output. 'realistic' (the default) gives\n"
      "  plausible users; 'any' gives records of uniformly random bytes\n"
      "  (byte 161, the length code, always 12). --maximus3 writes Maximus\n"
      "  3.x records (460 bytes each, 23 in byte 161), about a third of the\n"
      "  realistic users with an MD5 digest for a password.\n",
      stderr);
  return 2;
}

// One block of records, as they lie in the file.
void AppendRecords(usergen::Generator& generator, usergen::Version version,
                   std::uint64_t records, std::vector<std::uint8_t>* block) {
  // Adds to the end of block without clearing it; the caller does that. The generator moves on
  // with each record, so how the records are split into blocks does not alter the bytes.
  for (std::uint64_t i = 0; i < records; ++i) {
    if (version == usergen::Version::kMaximus3) {
      const usergen::Maximus3Record record = generator.Next3();
      block->insert(block->end(), record.begin(), record.end());
    } else {
      const usergen::MaximusRecord record = generator.Next();
      block->insert(block->end(), record.begin(), record.end());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  usergen::Version version = usergen::Version::kMaximus2;
  // Recognised only as the first argument. Dropping it moves the others down, so COUNT is argv[1]
  // with or without it.
  if (argc > 1 && std::string_view(argv[1]) == "--maximus3") {
    version = usergen::Version::kMaximus3;
    --argc;
    ++argv;
  }
  if (argc < 3 || argc > 5) return Usage();
  const std::optional<std::uint64_t> count = usergen::ParseUnsigned(argv[1]);
  const std::optional<std::uint64_t> seed = usergen::ParseUnsigned(argv[2]);
  const std::optional<usergen::Shape> shape =
      argc >= 4 ? usergen::ParseShape(argv[3]) : usergen::Shape::kRealistic;
  // Checked before OUTPUT is opened, so a mistyped number or shape does not empty an existing
  // file.
  if (!count || !seed || !shape) return Usage();

  // OUTPUT can be given only after the shape, as the fourth argument.
  const std::string output = argc == 5 ? argv[4] : "";
  std::FILE* file = output.empty() ? stdout : std::fopen(output.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "genusers: cannot create %s: %s\n", output.c_str(),
                 std::strerror(errno));
    return 1;
  }

  usergen::Generator generator(*seed, *shape);
  std::vector<std::uint8_t> block;
  block.reserve(kRecordsPerBlock * usergen::RecordSize(version));
  bool ok = true;
  // Writes full blocks and then the rest: 5000 records go out as 4096 and 904. A COUNT of 0 writes
  // nothing and succeeds.
  for (std::uint64_t done = 0; done < *count && ok;) {
    const std::uint64_t records =
        std::min<std::uint64_t>(kRecordsPerBlock, *count - done);
    block.clear();
    AppendRecords(generator, version, records, &block);
    ok = std::fwrite(block.data(), 1, block.size(), file) == block.size();
    done += records;
  }
  // Buffered bytes may fail to be written only here or in fclose, so both results count before
  // success is reported.
  if (std::fflush(file) != 0) ok = false;
  if (file != stdout && std::fclose(file) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "genusers: cannot write %s\n",
                 output.empty() ? "standard output" : output.c_str());
    return 1;
  }
  return 0;
}
