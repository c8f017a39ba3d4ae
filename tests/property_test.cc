// The whole migration, end to end, over a large user base of every shape:
// a USER.BBS of generated Maximus records goes through the real userexp, the
// transfer file through the real userimp, and every byte of every TBBS record
// that comes out is compared with what a plain model of the conversion rules,
// written here from the Maximus record bytes alone, says it must be.
//
// The model deliberately shares no code with the programs: it is the rules
// written out once more, the obvious way (tests/fixtures/export_model.h for
// the transfer line, here for the TBBS record), with every offset taken from
// docs/formats.md, so that a slip in either program shows up as a
// disagreement.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fixtures/export_model.h"
#include "tests/fixtures/maximus_builder.h"
#include "tests/harness/run.h"
#include "tests/harness/screen.h"
#include "tools/layouts.h"
#include "tools/usergen.h"

namespace userkit {
namespace {

using harness::RunOptions;
using harness::RunResult;
using harness::TempDir;
using usergen::MaximusRecord;
using usergen::UserLogRecord;

using namespace testing::model;  // NOLINT: the model's rules

namespace mx = testing::mx;
namespace ul = usergen::userlog;

const std::string kUserexp = USEREXP_PATH;
const std::string kUserimp = USERIMP_PATH;
const std::string kTransferName = "USERS.TXT";

// The whole run, both programs included, takes seconds even in a Debug build
// under the sanitizers, so the full count runs every time.
constexpr std::size_t kUsers = 100000;
constexpr std::uint64_t kSeed = 0x5EED'1994'0405'0413ULL;
constexpr std::size_t kOldUsers = 3;
// A header Flags byte with both of the user's bits set, so a program that
// only ever sets them (and never clears them) is caught; bits 2 to 7 mixed.
constexpr std::uint8_t kHeaderFlags = 0xAB;
// Generous: a run of this size under the sanitizers takes a while, and this
// is only a guard against a hang, not a measurement.
constexpr int kRunTimeoutMs = 15 * 60 * 1000;
constexpr std::size_t kReportedRecords = 10;

// ---------------------------------------------------------------- helpers

std::string HexDump(const std::uint8_t* bytes, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    char cell[32];
    if (i % 16 == 0) {
      std::snprintf(cell, sizeof cell, "\n%4zu:", i);
      out += cell;
    }
    std::snprintf(cell, sizeof cell, " %02X", bytes[i]);
    out += cell;
  }
  return out;
}

bool ScreenShows(const RunResult& result, const std::string& line) {
  return std::find(result.screen.begin(), result.screen.end(), line) !=
         result.screen.end();
}

// ---------------------------------------------------------------- users

template <typename T, std::size_t N>
T PickFrom(usergen::Random& random, const T (&list)[N]) {
  return list[random.Below(static_cast<std::uint32_t>(N))];
}

std::size_t Below(usergen::Random& random, std::size_t bound) {
  return random.Below(static_cast<std::uint32_t>(bound));
}

// Records of kAnyBytes reach some rules only by luck: a count small enough
// to be multiplied, a short text followed by NULs, a level of 0 to 10. These
// take any-bytes records and push some fields onto such values and onto the
// edges between rules.
void Sharpen(MaximusRecord& r, usergen::Random& random) {
  for (const mx::Field field :
       {mx::kName, mx::kCity, mx::kPhone, mx::kPassword}) {
    if (random.OneIn(2)) {
      // A text of any length, NULs after it.
      const std::size_t length = Below(random, field.width + 1);
      std::fill(r.begin() + field.offset + length,
                r.begin() + field.offset + field.width, 0);
    }
    if (random.OneIn(3)) {
      // The bytes with a meaning of their own, more often than chance.
      static constexpr std::uint8_t kSpecial[] = {',', '~', '\r', '\n', 0x1A,
                                                  0,   'a', 'z',  '{',  '`'};
      const std::size_t count = 1 + random.Below(4);
      for (std::size_t i = 0; i < count; ++i) {
        r[field.offset + Below(random, field.width)] =
            PickFrom(random, kSpecial);
      }
    }
  }
  if (random.OneIn(2)) {
    static constexpr std::uint8_t kHighBytes[] = {0, 1, 0x7F, 0x80, 0xFF};
    r[mx::kLevel.offset] = static_cast<std::uint8_t>(random.Below(14));
    r[mx::kLevel.offset + 1] = PickFrom(random, kHighBytes);
  }
  for (const mx::Field field : {mx::kKilobytes14, mx::kKilobytes15}) {
    if (!random.OneIn(2)) continue;
    static constexpr std::uint32_t kCounts[] = {
        0,       1,          2097151,    2097152,   2097153,
        4194304, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    const std::uint32_t count =
        random.OneIn(2) ? PickFrom(random, kCounts) : random.Below(2097152);
    for (std::size_t i = 0; i < 4; ++i) {
      r[field.offset + i] = static_cast<std::uint8_t>(count >> (8 * i));
    }
  }
  if (random.OneIn(2)) {
    static constexpr std::uint8_t kCodes[] = {248, 249, 250, 251, 252, 253,
                                              254, 255, 0,   11,  12,  13};
    r[mx::kCode.offset] = PickFrom(random, kCodes);
  }
  if (random.OneIn(4)) r[mx::kAnsi.offset] = 0;
}

// Any-bytes records (deleted users among them, about one in two), realistic
// users, and sharpened any-bytes records, mixed in one file.
std::vector<MaximusRecord> MakeUsers(std::size_t count) {
  usergen::Generator any(kSeed, usergen::Shape::kAnyBytes);
  usergen::Generator realistic(kSeed + 1, usergen::Shape::kRealistic);
  usergen::Random choice(kSeed + 2);
  std::vector<MaximusRecord> users;
  users.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t kind = choice.Below(10);
    if (kind < 5) {
      users.push_back(any.Next());
    } else if (kind < 7) {
      users.push_back(realistic.Next());
    } else {
      MaximusRecord record = any.Next();
      Sharpen(record, choice);
      users.push_back(record);
    }
  }
  return users;
}

// ---------------------------------------------------------------- the model

// What fills each byte of a TBBS user record, for the model's copies and
// clears and for naming a byte in a failure message.
enum class Fill { kUser, kHeader, kZero };
struct Area {
  std::size_t first;
  std::size_t size;
  Fill fill;
  const char* name;
};
constexpr Area kAreas[] = {
    {0, 50, Fill::kUser, "NameCity"},
    {50, 8, Fill::kUser, "Password"},
    {58, 1, Fill::kUser, "ScaledLevel"},
    {59, 1, Fill::kUser, "Byte5"},
    {60, 1, Fill::kUser, "Byte6"},
    {61, 1, Fill::kUser, "Byte7"},
    {62, 1, Fill::kUser, "Flags"},
    {63, 1, Fill::kUser, "Byte10"},
    {64, 3, Fill::kHeader, "header 64-66"},
    {67, 2, Fill::kUser, "Word11"},
    {69, 1, Fill::kHeader, "header 69"},
    {70, 3, Fill::kZero, "zero 70-72"},
    {73, 1, Fill::kHeader, "header 73"},
    {74, 54, Fill::kZero, "zero 74-127"},
    {128, 1, Fill::kUser, "Byte12"},
    {129, 1, Fill::kUser, "Byte13"},
    {130, 5, Fill::kHeader, "header 130-134"},
    {135, 4, Fill::kUser, "ByteCount14"},
    {139, 4, Fill::kUser, "ByteCount15"},
    {143, 8, Fill::kHeader, "header 143-150"},
    {151, 5, Fill::kZero, "zero 151-155"},
    {156, 3, Fill::kUser, "Time16"},
    {159, 10, Fill::kZero, "zero 159-168"},
    {169, 1, Fill::kUser, "Byte17"},
    {170, 64, Fill::kUser, "Text18"},
    {234, 2, Fill::kUser, "Word19"},
    {236, 2, Fill::kUser, "Word20"},
    {238, 1, Fill::kZero, "zero 238"},
    {239, 1, Fill::kUser, "Code21"},
    {240, 1, Fill::kUser, "Code22"},
    {241, 2, Fill::kHeader, "header 241-242"},
    {243, 13, Fill::kZero, "zero 243-255"},
    {256, 128, Fill::kUser, "TextList"},
    {384, 128, Fill::kZero, "zero 384-511"},
};

constexpr bool AreasTileTheRecord() {
  std::size_t next = 0;
  for (const Area& area : kAreas) {
    if (area.first != next) return false;
    next += area.size;
  }
  return next == usergen::kUserLogRecordSize;
}
static_assert(AreasTileTheRecord());

const char* AreaName(std::size_t offset) {
  for (const Area& area : kAreas) {
    if (offset >= area.first && offset < area.first + area.size) {
      return area.name;
    }
  }
  return "?";
}

void PutText(UserLogRecord& out, std::size_t offset, std::string_view text) {
  std::copy(text.begin(), text.end(), out.begin() + offset);
}

void PutLittleEndian(UserLogRecord& out, std::size_t offset,
                     std::uint32_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) {
    out[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

std::string TildesAsCommas(std::string text) {
  std::replace(text.begin(), text.end(), '~', ',');
  return text;
}

// The TBBS user record the two programs together must make of a Maximus
// record, under the given header record.
UserLogRecord ExpectedRecord(const MaximusRecord& r,
                             const UserLogRecord& header,
                             const NewPasswords& made) {
  UserLogRecord out{};
  for (const Area& area : kAreas) {
    if (area.fill == Fill::kHeader) {
      std::copy_n(header.begin() + area.first, area.size,
                  out.begin() + area.first);
    }
  }

  std::string name = ExportedText(r, mx::kName);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::string name_city = name + '\0' + ExportedText(r, mx::kCity);
  if (name_city.size() > 49) name_city.resize(49);
  name_city += '\0';
  name_city.resize(50, ' ');
  PutText(out, 0, TildesAsCommas(name_city));

  std::string password = ExportedPassword(r, made);
  password.resize(8, '\0');
  PutText(out, 50, password);

  out[58] = static_cast<std::uint8_t>(ScaledLevel(r));
  out[59] = r[196];
  out[60] = r[197];
  out[61] = r[134];
  out[62] = static_cast<std::uint8_t>((header[62] & 0xFC) | (Ansi(r) ? 2 : 0) |
                                      (Ibm(r) ? 1 : 0));
  out[63] = r[174];
  out[67] = r[128];
  out[68] = r[129];
  out[128] = r[198];
  out[129] = r[199];
  PutLittleEndian(out, 135, ByteCount(r, mx::kKilobytes14), 4);
  PutLittleEndian(out, 139, ByteCount(r, mx::kKilobytes15), 4);
  // 156 to 158: no time is carried over; 170 to 233: Text18 stays empty.
  out[169] = r[175];
  out[234] = r[176];
  out[235] = r[177];
  out[236] = r[178];
  out[237] = r[179];
  out[239] = StoredCode(r);
  out[240] = StoredCode(r);
  // Five empty texts, each just its NUL, then the phone; NULs after it.
  PutText(out, 256 + 5, TildesAsCommas(ExportedText(r, mx::kPhone)));
  return out;
}

// ---------------------------------------------------------------- checks

std::vector<std::string_view> SplitLines(std::string_view file) {
  std::vector<std::string_view> lines;
  while (!file.empty()) {
    const std::size_t end = file.find("\r\n");
    if (end == std::string_view::npos) {
      lines.push_back(file);
      break;
    }
    lines.push_back(file.substr(0, end));
    file.remove_prefix(end + 2);
  }
  return lines;
}

// The password of each user whose password was commas only, from the
// transfer file.
NewPasswords NewPasswordsIn(const std::string& transfer,
                            const std::vector<const MaximusRecord*>& kept) {
  const std::vector<std::string_view> lines = SplitLines(transfer);
  NewPasswords made;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!CommasOnly(*kept[i])) continue;
    std::string_view line = i + 1 < lines.size() ? lines[i + 1] : "";
    for (int column = 1; column < 3 && !line.empty(); ++column) {
      const std::size_t comma = line.find(',');
      line.remove_prefix(comma == line.npos ? line.size() : comma + 1);
    }
    const std::string password(line.substr(0, line.find(',')));
    const bool is_new =
        password.size() == 8 &&
        std::all_of(password.begin(), password.end(), [](char c) {
          return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                 (c >= '0' && c <= '9');
        });
    made[kept[i]] = is_new ? password : "(a new password)";
  }
  return made;
}

// Every line of the transfer file against the model, so that a fault is
// placed in the exporter or in the importer.
void ExpectTransferFile(const std::string& actual,
                        const std::vector<const MaximusRecord*>& kept,
                        const std::vector<std::size_t>& numbers,
                        const NewPasswords& made) {
  std::string expected = "1.0\r\n";
  for (const MaximusRecord* r : kept) expected += ExpectedLine(*r, made);
  if (actual == expected) return;

  const std::vector<std::string_view> want = SplitLines(expected);
  const std::vector<std::string_view> got = SplitLines(actual);
  EXPECT_EQ(got.size(), want.size()) << "lines in the transfer file";
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < std::min(want.size(), got.size()); ++i) {
    if (want[i] == got[i]) continue;
    if (++wrong <= kReportedRecords) {
      std::string user = "the version line";
      if (i > 0) {
        user = "user #" + std::to_string(numbers[i - 1]) +
               " of USER.BBS; record:" +
               HexDump(kept[i - 1]->data(), kept[i - 1]->size());
      }
      ADD_FAILURE() << "transfer line " << i + 1 << ", " << user
                    << "\n  expected: " << harness::Printable(want[i])
                    << "\n  got:      " << harness::Printable(got[i]);
    }
  }
  ADD_FAILURE() << wrong << " transfer lines differ from the model"
                << (actual.size() == expected.size() ? "" : " (sizes differ)");
}

void ExpectUserRecords(const std::string& log,
                       const std::vector<const MaximusRecord*>& kept,
                       const std::vector<std::size_t>& numbers,
                       const UserLogRecord& header, const NewPasswords& made) {
  constexpr std::size_t kSize = usergen::kUserLogRecordSize;
  std::size_t wrong_records = 0;
  std::map<std::string, std::size_t> wrong_by_area;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if ((i + 2) * kSize > log.size()) break;
    const auto* got =
        reinterpret_cast<const std::uint8_t*>(log.data() + (i + 1) * kSize);
    const UserLogRecord want = ExpectedRecord(*kept[i], header, made);
    if (std::equal(want.begin(), want.end(), got)) continue;

    std::string differences;
    std::string last_area;
    for (std::size_t at = 0; at < kSize; ++at) {
      if (want[at] == got[at]) continue;
      const std::string area = AreaName(at);
      if (area != last_area) ++wrong_by_area[area];
      last_area = area;
      char cell[64];
      std::snprintf(cell, sizeof cell,
                    "\n  byte %3zu (%s): expected %02X got %02X", at,
                    area.c_str(), want[at], got[at]);
      differences += cell;
    }
    if (++wrong_records <= kReportedRecords) {
      ADD_FAILURE() << "TBBS record " << i + 1 << " (user #" << numbers[i]
                    << " of USER.BBS) differs from the model:" << differences
                    << "\nMaximus record:"
                    << HexDump(kept[i]->data(), kept[i]->size());
    }
  }
  if (wrong_records > 0) {
    std::string summary;
    for (const auto& [area, count] : wrong_by_area) {
      summary += "\n  " + area + ": " + std::to_string(count) + " records";
    }
    ADD_FAILURE() << wrong_records << " of " << kept.size()
                  << " TBBS records differ from the model; by field:"
                  << summary;
  }
}

// ---------------------------------------------------------------- reach

bool HasByte(const MaximusRecord& r, mx::Field field, std::uint8_t byte) {
  return std::find(r.begin() + field.offset,
                   r.begin() + field.offset + field.width,
                   byte) != r.begin() + field.offset + field.width;
}

bool EndsInNul(const MaximusRecord& r, mx::Field field) {
  return r[field.offset + field.width - 1] == 0;
}

struct Case {
  const char* name;
  bool (*holds)(const MaximusRecord&);
};

// The cases the rules tell apart. Each must occur among the users that are
// exported, or the comparison proves less than it seems to; this guards the
// mix above against a change in the generator.
constexpr Case kCases[] = {
    {"barred (negative level)",
     [](const MaximusRecord& r) { return (r[141] & 0x80) != 0; }},
    {"level scaled with a high byte",
     [](const MaximusRecord& r) {
       return r[140] <= 10 && r[141] != 0 && r[141] < 0x80;
     }},
    {"level 0 to 10",
     [](const MaximusRecord& r) { return r[140] <= 10 && r[141] == 0; }},
    {"level above 10",
     [](const MaximusRecord& r) { return r[140] > 10 && r[141] < 0x80; }},
    {"count 2097151 kB",
     [](const MaximusRecord& r) {
       return LongAt(r, 206) == 2097151 || LongAt(r, 202) == 2097151;
     }},
    {"count 2097152 kB",
     [](const MaximusRecord& r) {
       return LongAt(r, 206) == 2097152 || LongAt(r, 202) == 2097152;
     }},
    {"count below 2097151 kB",
     [](const MaximusRecord& r) {
       return LongAt(r, 206) < 2097151 && LongAt(r, 202) < 2097151;
     }},
    {"code 253 (exported as 12)",
     [](const MaximusRecord& r) { return r[201] == 253; }},
    {"code 248", [](const MaximusRecord& r) { return r[201] == 248; }},
    {"code 249", [](const MaximusRecord& r) { return r[201] == 249; }},
    {"code 12 to 247",
     [](const MaximusRecord& r) { return r[201] >= 12 && r[201] <= 247; }},
    {"code 0 to 11", [](const MaximusRecord& r) { return r[201] <= 11; }},
    {"comma in the name",
     [](const MaximusRecord& r) { return HasByte(r, mx::kName, ','); }},
    {"tilde in the city",
     [](const MaximusRecord& r) { return HasByte(r, mx::kCity, '~'); }},
    {"comma in the phone",
     [](const MaximusRecord& r) { return HasByte(r, mx::kPhone, ','); }},
    {"tilde in the phone",
     [](const MaximusRecord& r) { return HasByte(r, mx::kPhone, '~'); }},
    {"comma in the password",
     [](const MaximusRecord& r) { return HasByte(r, mx::kPassword, ','); }},
    {"password of commas only", CommasOnly},
    {"CR in the name",
     [](const MaximusRecord& r) { return HasByte(r, mx::kName, '\r'); }},
    {"0x1A in the phone",
     [](const MaximusRecord& r) { return HasByte(r, mx::kPhone, 0x1A); }},
    {"CR in the password",
     [](const MaximusRecord& r) { return HasByte(r, mx::kPassword, '\r'); }},
    {"LF in the city",
     [](const MaximusRecord& r) { return HasByte(r, mx::kCity, '\n'); }},
    {"NUL inside a full-width name",
     [](const MaximusRecord& r) {
       return !EndsInNul(r, mx::kName) && HasByte(r, mx::kName, 0);
     }},
    {"name with NULs at its end",
     [](const MaximusRecord& r) { return EndsInNul(r, mx::kName); }},
    {"password with NULs at its end",
     [](const MaximusRecord& r) { return EndsInNul(r, mx::kPassword); }},
    {"empty phone",
     [](const MaximusRecord& r) {
       return std::all_of(r.begin() + 93, r.begin() + 108,
                          [](std::uint8_t c) { return c == 0; });
     }},
    {"name and city within 49 bytes",
     [](const MaximusRecord& r) {
       return ExportedText(r, mx::kName).size() + 1 +
                  ExportedText(r, mx::kCity).size() <=
              49;
     }},
    {"lower-case letter in the name",
     [](const MaximusRecord& r) {
       return std::any_of(r.begin(), r.begin() + 36,
                          [](std::uint8_t c) { return c >= 'a' && c <= 'z'; });
     }},
    {"no ANSI", [](const MaximusRecord& r) { return r[133] == 0; }},
    {"IBM", [](const MaximusRecord& r) { return Ibm(r); }},
    {"no IBM", [](const MaximusRecord& r) { return !Ibm(r); }},
};

// ---------------------------------------------------------------- the test

TEST(PropertyTest, EveryFieldOfEveryImportedUserFollowsTheRules) {
  const std::size_t count = kUsers;
  const std::vector<MaximusRecord> users = MakeUsers(count);
  std::string user_file;
  user_file.reserve(count * usergen::kMaximusRecordSize);
  std::vector<const MaximusRecord*> kept;  // in order, deleted users left out
  std::vector<std::size_t> numbers;        // their place in USER.BBS, from 1
  for (std::size_t i = 0; i < users.size(); ++i) {
    user_file.append(reinterpret_cast<const char*>(users[i].data()),
                     users[i].size());
    if (!IsDeleted(users[i])) {
      kept.push_back(&users[i]);
      numbers.push_back(i + 1);
    }
  }
  ASSERT_LT(kept.size(), users.size()) << "no deleted user in the mix";
  for (const Case& c : kCases) {
    EXPECT_TRUE(
        std::any_of(kept.begin(), kept.end(),
                    [&](const MaximusRecord* r) { return c.holds(*r); }))
        << "no exported user has this case: " << c.name;
  }
  const std::string n = std::to_string(kept.size());
  SCOPED_TRACE(std::to_string(count) + " users, " + n + " not deleted");

  // ---- export
  TempDir maximus;
  maximus.WriteFile("USER.BBS", user_file);
  RunOptions export_options;
  export_options.args = {kTransferName};
  export_options.terminal = false;
  export_options.timeout_ms = kRunTimeoutMs;
  const RunResult exported = harness::Run(kUserexp, maximus, export_options);
  ASSERT_EQ(exported.exit_code, 0) << exported.Summary();
  EXPECT_TRUE(ScreenShows(exported,
                          "<<Finished conversion, " + n + " records output>>"))
      << exported.Summary();
  EXPECT_TRUE(maximus.ReadFile("USER.BBS") == user_file)
      << "USER.BBS changed by the export";
  const std::string transfer = maximus.ReadFile(kTransferName);
  const NewPasswords made = NewPasswordsIn(transfer, kept);
  ExpectTransferFile(transfer, kept, numbers, made);

  // ---- import
  TempDir tbbs;
  ASSERT_EQ(usergen::LayOutTbbsDirectory(tbbs.path(), kOldUsers, kSeed), "");
  std::string old_log = tbbs.ReadFile("USERLOG.BBS");
  ASSERT_EQ(old_log.size(), (1 + kOldUsers) * usergen::kUserLogRecordSize);
  old_log[ul::kFlags] = static_cast<char>(kHeaderFlags);
  tbbs.WriteFile("USERLOG.BBS", old_log);
  UserLogRecord header;
  std::copy_n(old_log.begin(), header.size(), header.begin());
  tbbs.WriteFile(kTransferName, transfer);

  RunOptions import_options;
  import_options.args = {kTransferName};
  import_options.terminal = false;
  import_options.timeout_ms = kRunTimeoutMs;
  const RunResult imported = harness::Run(kUserimp, tbbs, import_options);
  ASSERT_EQ(imported.exit_code, 0) << imported.Summary();
  EXPECT_TRUE(
      ScreenShows(imported, "<<Finished converting " + n + " records>>"))
      << imported.Summary();

  const std::string log = tbbs.ReadFile("USERLOG.BBS");
  constexpr std::size_t kSize = usergen::kUserLogRecordSize;
  EXPECT_EQ(log.size(), kSize * (kept.size() + 1))
      << "USERLOG.BBS holds " << log.size() / kSize << " records and "
      << log.size() % kSize << " bytes";

  // Record 0: the old header record with bytes 250 to 255 cleared.
  std::string want_header = old_log.substr(0, kSize);
  std::fill(want_header.begin() + ul::kHeaderClearedTail.offset,
            want_header.begin() + ul::kHeaderClearedTail.offset +
                ul::kHeaderClearedTail.width,
            '\0');
  ASSERT_GE(log.size(), kSize);
  EXPECT_EQ(harness::Printable(log.substr(0, kSize)),
            harness::Printable(want_header))
      << "header record";

  ExpectUserRecords(log, kept, numbers, header, made);
}

}  // namespace
}  // namespace userkit
