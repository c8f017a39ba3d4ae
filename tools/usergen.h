// Sample data for the kit: Maximus user files and TBBS user logs built from a
// seed, so that a test, the demo and the benchmark can each make the same
// bytes again on any machine and with any standard library.
#ifndef USERKIT_TOOLS_USERGEN_H_
#define USERKIT_TOOLS_USERGEN_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace usergen {

constexpr std::size_t kMaximusRecordSize = 240;
constexpr std::size_t kMaximus3RecordSize = 460;
constexpr std::size_t kUserLogRecordSize = 512;
constexpr std::size_t kPointerFileSize = 128;

using MaximusRecord = std::array<std::uint8_t, kMaximusRecordSize>;
using Maximus3Record = std::array<std::uint8_t, kMaximus3RecordSize>;
using UserLogRecord = std::array<std::uint8_t, kUserLogRecordSize>;

// splitmix64. Written out here rather than taken from <random>: the standard
// distributions may give different numbers on another standard library, and
// sample files must not change with the compiler.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();
  // 0 to bound - 1; bound must not be 0. The slight bias of a remainder
  // does not matter for sample data.
  std::uint32_t Below(std::uint32_t bound);
  // lowest to highest, both included.
  std::uint32_t Between(std::uint32_t lowest, std::uint32_t highest);
  // True about once in every n calls.
  bool OneIn(std::uint32_t n);
  std::uint8_t Byte();

 private:
  std::uint64_t state_;
};

enum class Shape {
  // Users a sysop could have: names, cities, phones and passwords of the
  // usual kind, small levels, a few barred and a few deleted users, plausible
  // counts. The bytes no program reads are random.
  kRealistic,
  // Every byte uniformly random but the length code that Maximus writes
  // in byte 161: for property tests.
  kAnyBytes,
};

// Which Maximus wrote the file: 240-byte records with 12 in byte 161, or
// 460-byte records with 23 there.
enum class Version { kMaximus2, kMaximus3 };
constexpr std::size_t RecordSize(Version version) {
  return version == Version::kMaximus3 ? kMaximus3RecordSize
                                       : kMaximusRecordSize;
}

// "realistic" or "any"; nothing for any other word.
std::optional<Shape> ParseShape(std::string_view word);
std::string_view ShapeName(Shape shape);

// Maximus user records, one after another, the same sequence for the same
// seed and shape.
class Generator {
 public:
  Generator(std::uint64_t seed, Shape shape);
  MaximusRecord Next();
  // A Maximus 3.x record: a record of Next() as its first 240 bytes, random
  // bytes after them. Realistic users have an MD5 digest for a password about
  // one time in three, as users of a 3.x system that converted part of its
  // base do; any-bytes records keep a random bit 6 in byte 135.
  Maximus3Record Next3();

 private:
  MaximusRecord NextRealistic();
  MaximusRecord NextAnyBytes();
  void FillRandom(std::span<std::uint8_t> bytes);

  Random random_;
  Shape shape_;
};

// count records of Generator(seed, shape): count * 240 bytes, or count * 460
// for Maximus 3.x.
std::string MakeUserFile(std::size_t count, std::uint64_t seed, Shape shape,
                         Version version = Version::kMaximus2);

// ---- the TBBS side

// The byte at each offset of the sample header record. Every byte is non-zero
// and at least 0x80, so a header byte is easy to tell from user data and from
// a cleared byte; byte 62 is 0xFC, leaving the ANSI and IBM bits clear.
std::uint8_t HeaderByte(std::size_t offset);
UserLogRecord MakeHeaderRecord();

// A user log from before the import: the header record, then old_users
// records whose name reads "OLD USER n" and whose other bytes are random.
// (1 + old_users) * 512 bytes.
std::string MakeUserLog(std::size_t old_users, std::uint64_t seed);

// An old USERLOG.PTR (128 bytes) and USERLOG.INX, each unlike what the
// importer writes, so a backup is plainly the old file.
std::string MakeOldPointerFile();
std::string MakeOldIndexFile(std::size_t old_users);

// Writes USERLOG.BBS, USERLOG.PTR and USERLOG.INX into dir, creating dir when
// needed; other files in it are left alone. Empty on success, else a message.
std::string LayOutTbbsDirectory(const std::string& dir, std::size_t old_users,
                                std::uint64_t seed);

}  // namespace usergen

#endif  // USERKIT_TOOLS_USERGEN_H_
