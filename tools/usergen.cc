/*
 * Builds sample user files for both sides of a migration, in memory first and then, for the TBBS
 * side, on disk. The Make functions draw from weighted lists to give one field value each;
 * Generator puts those values over a record already filled with random bytes, and MakeUserFile
 * strings the records together. MakeUserLog and LayOutTbbsDirectory do the same for an old log and
 * the two files beside it. The random choices for one output come from a single Random in a fixed
 * order, so a seed gives the same bytes again, and adding, dropping or moving one draw changes
 * what comes after it.
 */
#include "tools/usergen.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <system_error>

#include "tools/layouts.h"

namespace usergen {

namespace {

template <std::size_t N>
std::string_view Pick(Random& random, const std::string_view (&list)[N]) {
  // N is the divisor of the draw, so adding an entry to a list changes what a given seed picks
  // from it.
  return list[random.Below(static_cast<std::uint32_t>(N))];
}

constexpr std::string_view kFirstNames[] = {
    "John",   "Mary",    "Robert", "Linda",  "Michael", "Susan",  "David",
    "Karen",  "James",   "Nancy",  "Steven", "Lisa",    "Mark",   "Donna",
    "Paul",   "Sandra",  "Kevin",  "Carol",  "Brian",   "Sharon", "Gary",
    "Cheryl", "Jeffrey", "Debra",  "Scott",  "Pamela",  "Eric",   "Teresa",
    "Ron",    "Jo Ann",  "Bill",   "Kim",    "Tom",     "Chris",  "Al",
    "Dwight", "Yvonne",  "Mac",    "Lou",    "Terry"};

// Several entries hold spaces or an apostrophe, and so does "Jo Ann" among the first names; "Jo
// Ann De La Cruz" cannot be split into first and last name at a fixed space.
constexpr std::string_view kLastNames[] = {
    "Smith",    "Johnson",  "Williams",  "Brown",      "Jones",    "Miller",
    "Davis",    "Garcia",   "Rodriguez", "Wilson",     "Martinez", "Anderson",
    "Taylor",   "Thomas",   "Moore",     "Jackson",    "Martin",   "Lee",
    "Thompson", "White",    "Harris",    "Clark",      "Lewis",    "Walker",
    "O'Brien",  "McDonald", "Van Dyke",  "De La Cruz", "Nguyen",   "Kowalski",
    "Schmidt",  "Larsen",   "Murphy",    "Baker"};

// Exactly 36 characters: names that leave no room for a NUL.
constexpr std::string_view kFullWidthNames[] = {
    "Bartholomew Montgomery-Whitfield III",
    "CHRISTOPHER ALEXANDER VANDERBILT JR.",
    "Maria Guadalupe Fernandez de la Vega"};

// Handles some callers used in place of a real name.
constexpr std::string_view kHandles[] = {
    "Sysop",     "The Wizard", "DARK KNIGHT", "Captain Zero", "ModemMan",
    "Night Owl", "Cyber Punk", "Phreak",      "Doc Holiday",  "ZAPHOD"};

// Each entry needs its comma: MakeCity takes the text before it as the bare city name. Without
// one, the whole entry would pass as the city.
constexpr std::string_view kPlaces[] = {
    "Dallas, TX",    "Chicago, IL",        "Springfield, IL",
    "Portland, OR",  "Austin, TX",         "Denver, CO",
    "Boston, MA",    "Seattle, WA",        "Atlanta, GA",
    "Phoenix, AZ",   "Tulsa, OK",          "Omaha, NE",
    "Toledo, OH",    "Fresno, CA",         "Reno, NV",
    "Boise, ID",     "Salt Lake City, UT", "Kansas City, MO",
    "St. Louis, MO", "New Orleans, LA",    "Toronto, ON",
    "Vancouver, BC", "London, UK",         "Sydney, NSW",
    "Auckland, NZ"};

// The longest word has 8 characters. Two words with a comma can reach 17, one more than the
// password field, and PutText then cuts the last character.
constexpr std::string_view kPasswordWords[] = {
    "SECRET", "PASSWORD", "DRAGON", "LETMEIN", "MODEM",  "BBS",
    "FIDO",   "ZMODEM",   "QWERTY", "MASTER",  "SHADOW", "TIGER",
    "OPEN",   "SESAME",   "COFFEE", "GUEST",   "ANSI",   "DOOM"};

// Codes the exporter translates, and so the ones most worth seeing.
constexpr std::uint8_t kTranslatedCodes[] = {255, 254, 253, 252, 251, 250, 248};

// Levels above the scaled range that sysops give.
constexpr std::int16_t kHighLevels[] = {11,  12,  15,  20,   30,   50,
                                        100, 200, 255, 1000, 32767};

// Concatenation through one buffer: also keeps GCC 12 from a false
// -Wrestrict warning on "literal" + std::string.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

// Changes the letters a to z only, whatever the locale; spaces, commas and apostrophes pass
// through.
std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// One draw per digit, so leading zeros occur and the result has exactly count characters.
std::string Digits(Random& random, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out.push_back(static_cast<char>('0' + random.Below(10)));
  }
  return out;
}

// Cut to the field's width, the rest NUL.
template <typename Record>
void PutText(Record& record, Span span, std::string_view text) {
  // Text as long as the field leaves no NUL at all: a 36-character name fills kName and the memset
  // below clears 0 bytes. Readers must go by the width, not by a terminator.
  const std::size_t size = std::min(text.size(), span.width);
  std::memcpy(record.data() + span.offset, text.data(), size);
  std::memset(record.data() + span.offset + size, 0, span.width - size);
}

// Low byte first on any host. A negative class arrives here cast to unsigned: -2 is 0xFFFE and is
// stored as FE FF.
void PutWord(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLong(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// Both names are drawn before the style, even when a handle or a full-width name replaces them.
// With Mary and Smith, style 20 gives "Mary Smith", 50 "MARY SMITH", 72 "SMITH, MARY" and 87 "mary
// smith".
std::string MakeName(Random& random) {
  const std::string_view first = Pick(random, kFirstNames);
  const std::string_view last = Pick(random, kLastNames);
  const std::uint32_t style = random.Below(100);
  std::string plain = std::string(first) + " " + std::string(last);
  if (style < 40) return plain;
  if (style < 70) return UpperAscii(plain);
  if (style < 80) return UpperAscii(last) + ", " + UpperAscii(first);
  if (style < 85) return std::string(last) + ", " + std::string(first);
  if (style < 90) return LowerAscii(plain);
  if (style < 96) return std::string(Pick(random, kHandles));
  return std::string(Pick(random, kFullWidthNames));
}

// For "Dallas, TX": 55 in 100 keep it whole, 30 give "DALLAS", 10 give "Dallas" and 5 give an
// empty city, which PutText turns into a field of NULs.
std::string MakeCity(Random& random) {
  const std::string_view place = Pick(random, kPlaces);
  const std::string_view city = place.substr(0, place.find(','));
  const std::uint32_t style = random.Below(100);
  if (style < 55) return std::string(place);
  if (style < 85) return UpperAscii(city);
  if (style < 95) return std::string(city);
  return "";
}

std::string MakePhone(Random& random) {
  const std::uint32_t style = random.Below(100);
  // The parts stand in braces, which C++ evaluates left to right, so the digit draws keep their
  // order under every compiler. The temporary strings live until Join returns.
  if (style < 50) return Join({"555-", Digits(random, 4)});
  if (style < 70)
    return Join({"(", Digits(random, 3), ") 555-", Digits(random, 4)});
  if (style < 85) return Join({Digits(random, 3), "-555-", Digits(random, 4)});
  // 9 characters and 6 digits make 15, the full width of kPhone, so this style leaves no NUL in
  // the field.
  if (style < 92) return Join({"+44 1632 ", Digits(random, 6)});
  return "";
}

std::string MakePassword(Random& random) {
  const std::uint32_t style = random.Below(100);
  const std::string_view word = Pick(random, kPasswordWords);
  if (style < 45) return std::string(word);
  if (style < 70) return Join({word, Digits(random, 1 + random.Below(3))});
  if (style < 80) return LowerAscii(word);
  // The commas the exporter must drop from the password.
  if (style < 90) return Join({word, ",", Pick(random, kPasswordWords)});
  if (style < 95) return Join({",", word, ","});
  // All 16 bytes in use.
  std::string full;
  // Stops at 16 characters or more, at most 15 + 8 = 23, and the cut below brings it to exactly
  // 16, often in the middle of a word.
  while (full.size() < maximus::kPassword.width)
    full += Pick(random, kPasswordWords);
  return full.substr(0, maximus::kPassword.width);
}

// Gives a 2.x class: 4 in 100 from -1 down to -10, 12 in 100 from the high list, the rest evenly
// from 0 to 10.
std::int16_t MakeLevel(Random& random) {
  const std::uint32_t style = random.Below(100);
  if (style < 4)
    return static_cast<std::int16_t>(-1 - std::int32_t(random.Below(10)));
  if (style < 16) {
    return kHighLevels[random.Below(
        static_cast<std::uint32_t>(std::size(kHighLevels)))];
  }
  return static_cast<std::int16_t>(random.Below(11));
}

// Maximus 3's default access levels and the 2.x class of each.
struct DefaultLevel {
  std::uint16_t level;
  std::int16_t old_class;
};
// Must stay in ascending order of level, because DefaultClassOf keeps the last entry that is not
// above its argument.
constexpr DefaultLevel kDefaultLevels[] = {
    {0, -2}, {10, 0}, {20, 1}, {30, 2},  {40, 3},   {50, 4},
    {60, 5}, {70, 6}, {80, 7}, {90, 8}, {100, 10}, {65535, 11}};

// A Maximus 3 level: mostly a default one, now and then one of the sysop's
// own between them or far above.
std::uint16_t MakeLevel3(Random& random) {
  const std::uint32_t style = random.Below(100);
  const DefaultLevel& near = kDefaultLevels[random.Below(
      static_cast<std::uint32_t>(std::size(kDefaultLevels)))];
  if (style < 85) return near.level;
  // Adds 1 to 9, which stays short of the next default level: 90 gives 91 to 99. Above 65535 there
  // is no room, so that entry falls through to the draw over the whole range.
  if (style < 95 && near.level < 65535) {
    return static_cast<std::uint16_t>(near.level + 1 + random.Below(9));
  }
  return static_cast<std::uint16_t>(random.Below(65536));
}

// The class of the highest default level not above this one: 75 gets the class of 70, which is 6,
// and 65534 still gets that of 100, which is 10.
std::int16_t DefaultClassOf(std::uint16_t level) {
  std::int16_t found = -2;
  for (const DefaultLevel& entry : kDefaultLevels) {
    if (entry.level <= level) found = entry.old_class;
  }
  return found;
}

// The upper two bands go past 65535, so a reader that takes only 16 bits of the field gives a
// visibly different number.
std::uint32_t MakeKilobytes(Random& random) {
  const std::uint32_t style = random.Below(100);
  if (style < 10) return 0;
  if (style < 75) return random.Below(10000);
  if (style < 97) return random.Between(10000, 500000);
  return random.Between(500000, 2000000);
}

std::uint8_t MakeCode(Random& random) {
  if (random.Below(100) < 60) {
    return kTranslatedCodes[random.Below(
        static_cast<std::uint32_t>(std::size(kTranslatedCodes)))];
  }
  return static_cast<std::uint8_t>(random.Below(12));
}

std::uint8_t MakeAnsi(Random& random) {
  const std::uint32_t style = random.Below(100);
  if (style < 60) return 1;
  if (style < 95) return 0;
  // Any non-zero byte means ANSI, not just 1.
  return static_cast<std::uint8_t>(random.Between(2, 255));
}

}  // namespace

// ---------------------------------------------------------------- Random

std::uint64_t Random::Next() {
  // This is the SplitMix64 generator. The state moves on by an odd constant, wrapping at 64 bits,
  // before it is mixed, so a seed of 0 works like any other.
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Gives 0 to bound - 1. bound must not be 0, since it is the divisor.
std::uint32_t Random::Below(std::uint32_t bound) {
  return static_cast<std::uint32_t>(Next() % bound);
}

// Both ends are included, and lowest must not exceed highest. The count is taken in 64 bits: for 0
// to 0xFFFFFFFF it is 2^32, which in 32 bits would wrap to a divisor of 0.
std::uint32_t Random::Between(std::uint32_t lowest, std::uint32_t highest) {
  return lowest + static_cast<std::uint32_t>(
                      Next() % (std::uint64_t(highest) - lowest + 1));
}

bool Random::OneIn(std::uint32_t n) { return Below(n) == 0; }

// Spends a whole draw on one byte, unlike FillRandom, which takes eight from each; swapping one
// for the other changes the output of a seed.
std::uint8_t Random::Byte() { return static_cast<std::uint8_t>(Next() >> 56); }

// ---------------------------------------------------------------- shapes

std::optional<Shape> ParseShape(std::string_view word) {
  // The match is exact and case-sensitive, and the two words are those ShapeName gives back.
  if (word == "realistic") return Shape::kRealistic;
  if (word == "any") return Shape::kAnyBytes;
  return std::nullopt;
}

std::string_view ShapeName(Shape shape) {
  return shape == Shape::kRealistic ? "realistic" : "any";
}

// ---------------------------------------------------------------- Generator

Generator::Generator(std::uint64_t seed, Shape shape)
    : random_(seed), shape_(shape) {}

// The length code goes in last because both shapes start by filling the whole record with random
// bytes, this one included.
MaximusRecord Generator::Next() {
  MaximusRecord record =
      shape_ == Shape::kRealistic ? NextRealistic() : NextAnyBytes();
  // Maximus 2.x writes it in every record; a 0 there marks a 1.x file.
  record[maximus::kLengthCode] = maximus::kLengthCode2;
  return record;
}

// The first part is a complete 2.x record, so both versions share one set of field rules. The copy
// brings the 2.x length code with it, which is why the 3.x code is written afterwards. With the
// any-bytes shape the level, class and password bits simply stay random.
Maximus3Record Generator::Next3() {
  const MaximusRecord common = Next();
  Maximus3Record record;
  std::copy(common.begin(), common.end(), record.begin());
  FillRandom(std::span(record).subspan(kMaximusRecordSize));
  record[maximus::kLengthCode] = maximus::kLengthCode3;
  if (shape_ == Shape::kRealistic) {
    // Maximus 3 goes by the level; the 2.x class beside it is refreshed
    // only at log-off, so now and then it is out of date.
    const std::uint16_t level = MakeLevel3(random_);
    PutWord(&record[maximus::kLevel3], level);
    // In the one case in ten that skips this, the class MakeLevel chose for the 2.x part stays,
    // and it need not match the level. Otherwise a level of 45 stores class 3, that of 40.
    if (!random_.OneIn(10)) {
      PutWord(&record[maximus::kLevel],
              static_cast<std::uint16_t>(DefaultClassOf(level)));
    }
    std::uint8_t& bits = record[maximus::kPasswordBits];
    // The bit has to be set or cleared outright, as the byte under it is random. A digest takes
    // random bytes over the full password width; without the bit, the text from NextRealistic
    // stays.
    if (random_.OneIn(3)) {
      bits |= maximus::kDigestPasswordBit;
      FillRandom(std::span(record).subspan(maximus::kPassword.offset,
                                           maximus::kPassword.width));
    } else {
      bits &= static_cast<std::uint8_t>(~maximus::kDigestPasswordBit);
    }
  }
  return record;
}

// Each draw gives eight bytes, lowest first. The inner test on the size ends a span that is no
// multiple of 8: 20 bytes take three draws, and the last one gives only four bytes.
void Generator::FillRandom(std::span<std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    const std::uint64_t bits = random_.Next();
    for (std::size_t j = 0; j < 8 && i + j < bytes.size(); ++j) {
      bytes[i + j] = static_cast<std::uint8_t>(bits >> (8 * j));
    }
  }
}

MaximusRecord Generator::NextAnyBytes() {
  MaximusRecord record;
  FillRandom(record);
  return record;
}

MaximusRecord Generator::NextRealistic() {
  // Start from random bytes, so the bytes no program reads are not all 0 and
  // a program that reads the wrong offset shows it.
  MaximusRecord record = NextAnyBytes();
  Random& r = random_;
  PutText(record, maximus::kName, MakeName(r));
  PutText(record, maximus::kCity, MakeCity(r));
  PutText(record, maximus::kPhone, MakePhone(r));
  PutText(record, maximus::kPassword, MakePassword(r));
  PutWord(&record[maximus::kWord11], static_cast<std::uint16_t>(r.Below(3000)));
  record[maximus::kAnsi] = MakeAnsi(r);
  // The 5 in the draw below is the number of entries here; the two must change together.
  static constexpr std::uint8_t kScreenLengths[] = {24, 25, 43, 50, 0};
  record[maximus::kByte7] = kScreenLengths[r.Below(5)];
  // Only bit 1 decides IBM; the other bits stay random.
  if (r.Below(100) < 75) {
    record[maximus::kIbmBits] |= maximus::kIbmBit;
  } else {
    record[maximus::kIbmBits] &= static_cast<std::uint8_t>(~maximus::kIbmBit);
  }
  const std::int16_t level = MakeLevel(r);
  PutWord(&record[maximus::kLevel], static_cast<std::uint16_t>(level));
  // About 6 in 100 records are marked deleted. Only bit 0 is touched, so the other bits of the
  // byte stay random, as with the IBM bits above.
  if (r.Below(100) < 6) {
    record[maximus::kDeleteBits] |= maximus::kDeletedBit;
  } else {
    record[maximus::kDeleteBits] &=
        static_cast<std::uint8_t>(~maximus::kDeletedBit);
  }
  record[maximus::kByte10] = static_cast<std::uint8_t>(r.Below(100));
  record[maximus::kByte17] = static_cast<std::uint8_t>(r.Below(100));
  // One time in twenty the whole 16-bit range is used, so values above 32767 turn up and a reader
  // that takes the word as signed shows them as negative.
  PutWord(
      &record[maximus::kWord19],
      static_cast<std::uint16_t>(r.OneIn(20) ? r.Below(65536) : r.Below(2000)));
  PutWord(
      &record[maximus::kWord20],
      static_cast<std::uint16_t>(r.OneIn(20) ? r.Below(65536) : r.Below(2000)));
  record[maximus::kByte5] = static_cast<std::uint8_t>(r.Below(60));
  record[maximus::kByte6] = static_cast<std::uint8_t>(r.Below(60));
  record[maximus::kByte12] = static_cast<std::uint8_t>(r.Below(32));
  record[maximus::kByte13] = static_cast<std::uint8_t>(r.Below(32));
  record[maximus::kCode] = MakeCode(r);
  PutLong(&record[maximus::kKilobytes15], MakeKilobytes(r));
  PutLong(&record[maximus::kKilobytes14], MakeKilobytes(r));
  return record;
}

// One generator runs through the whole file, so with the same seed, shape and version a longer
// file begins with the bytes of a shorter one. A count of 0 gives an empty string.
std::string MakeUserFile(std::size_t count, std::uint64_t seed, Shape shape,
                         Version version) {
  std::string out;
  out.reserve(count * RecordSize(version));
  Generator generator(seed, shape);
  for (std::size_t i = 0; i < count; ++i) {
    if (version == Version::kMaximus3) {
      const Maximus3Record record = generator.Next3();
      out.append(reinterpret_cast<const char*>(record.data()), record.size());
    } else {
      const MaximusRecord record = generator.Next();
      out.append(reinterpret_cast<const char*>(record.data()), record.size());
    }
  }
  return out;
}

// ---------------------------------------------------------------- TBBS

std::uint8_t HeaderByte(std::size_t offset) {
  // 0xFC sets bits 2 to 7, the ones user records take from the header, and leaves the ANSI and IBM
  // bits clear. Every other offset gets a byte with the top bit set, so no header byte is 0:
  // offset 0 gives 0xDA and offset 1 gives 0xFF.
  if (offset == userlog::kFlags) return 0xFC;
  // 37 is odd, so 128 offsets in a row all give different bytes.
  return static_cast<std::uint8_t>(0x80 | ((offset * 37 + 0x5A) & 0x7F));
}

UserLogRecord MakeHeaderRecord() {
  UserLogRecord header;
  for (std::size_t i = 0; i < header.size(); ++i) header[i] = HeaderByte(i);
  return header;
}

// The header is record 0, so old user n starts at n times the record size, and the number in the
// name is also the record's position.
std::string MakeUserLog(std::size_t old_users, std::uint64_t seed) {
  const UserLogRecord header = MakeHeaderRecord();
  std::string out(reinterpret_cast<const char*>(header.data()), header.size());
  out.reserve((1 + old_users) * kUserLogRecordSize);
  Random random(seed);
  for (std::size_t n = 1; n <= old_users; ++n) {
    UserLogRecord record;
    for (std::uint8_t& byte : record) byte = random.Byte();
    // Name and city each end in a NUL, and spaces fill the rest: user 7 takes 10 + 1 + 8 + 1 = 20
    // bytes, then 30 spaces. Even a 20-digit number needs only 39 of the 50 bytes, so the resize
    // never cuts.
    std::string name_city = Join({"OLD USER ", std::to_string(n)});
    name_city.push_back('\0');
    name_city += "OLD TOWN";
    name_city.push_back('\0');
    name_city.resize(userlog::kNameCity.width, ' ');
    std::memcpy(record.data(), name_city.data(), userlog::kNameCity.width);
    // Readable where a reader shows text; the rest stays random.
    PutText(record, userlog::kPassword, "OLDPASS");
    PutText(record, userlog::kText18, "");
    PutText(record, userlog::kTextList, "");
    out.append(reinterpret_cast<const char*>(record.data()), record.size());
  }
  return out;
}

std::string MakeOldPointerFile() {
  std::string out;
  while (out.size() < kPointerFileSize) out += "OLD PTR ";
  // The loop adds 8 bytes at a time and may overshoot; this trims to the exact size.
  out.resize(kPointerFileSize);
  return out;
}

std::string MakeOldIndexFile(std::size_t old_users) {
  return Join({"OLD INX ", std::to_string(old_users), " USERS\r\n"});
}

// Returns an empty string on success, otherwise a message for the first failure. Files written
// before that failure stay in place.
std::string LayOutTbbsDirectory(const std::string& dir, std::size_t old_users,
                                std::uint64_t seed) {
  namespace fs = std::filesystem;
  std::error_code error;
  // A directory that already exists is not an error here.
  fs::create_directories(dir, error);
  if (error) return "cannot create " + dir + ": " + error.message();
  // All three contents are built in memory before the first file is opened.
  const std::pair<const char*, std::string> files[] = {
      {"USERLOG.BBS", MakeUserLog(old_users, seed)},
      {"USERLOG.PTR", MakeOldPointerFile()},
      {"USERLOG.INX", MakeOldIndexFile(old_users)},
  };
  for (const auto& [name, bytes] : files) {
    const fs::path path = fs::path(dir) / name;
    // Binary mode matters on Windows, where text mode would write each 0x0A byte as two and shift
    // every record after it.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing first flushes the buffer, so the check below catches a failed open, a failed write
    // and a failed flush alike.
    file.close();
    if (!file) return "cannot write " + path.string();
  }
  return "";
}

}  // namespace usergen
