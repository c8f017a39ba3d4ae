// The real userexp on the user files of other Maximus versions: 3.x files of
// 460-byte records read as their first 240 bytes with the class of their
// level, new passwords for 3.x users whose password is a digest, and 1.x
// files refused before anything is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fixtures/export_model.h"
#include "tests/fixtures/export_screen.h"
#include "tests/fixtures/maximus_builder.h"
#include "tests/fixtures/transfer_text.h"
#include "tests/harness/run.h"
#include "tests/harness/screen.h"
#include "tools/usergen.h"

namespace userkit {
namespace {

namespace mx = testing::mx;

using harness::Run;
using harness::RunOptions;
using harness::RunResult;
using harness::TempDir;
using testing::Columns;
using testing::Lines;
using testing::JohnDoe;
using testing::kJohnDoeLine;
using testing::MaximusRecordBuilder;
using testing::MaximusVersion;
using testing::UserFile;
using testing::export_screen::Banner;
using testing::export_screen::FinishedScreen;

const std::string kProgram = USEREXP_PATH;
constexpr std::string_view kVersionLine = "1.0\r\n";
// Two lines: the message wraps to fit the screen.
const std::vector<std::string> kMaximus1Refused = {
    "<< ERROR >> USER.BBS holds the 180-byte records of Maximus 1.x or Opus: "
    "convert",
    "            it with Maximus's own tools first"};

RunResult Export(const TempDir& dir, std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  return Run(kProgram, dir, options);
}

// The default access levels, as the README lists them.
bool IsDefaultLevel(unsigned level) {
  return level == 65535 || (level <= 100 && level % 10 == 0);
}

// A Maximus 2.x file of each 3.x record as the exporter must read it (its
// first 240 bytes, the class of its level at byte 140), with the length
// code of 2.x; and the lines the summary must show for the users it keeps.
struct AsMaximus2 {
  std::string file;
  std::vector<std::string> summary;
};
AsMaximus2 FirstPartsAsMaximus2(const std::string& file3) {
  AsMaximus2 out;
  long differ = 0;
  long rounded = 0;
  for (std::size_t at = 0; at + mx::kRecordSize3 <= file3.size();
       at += mx::kRecordSize3) {
    const std::string_view record3 =
        std::string_view(file3).substr(at, mx::kRecordSize3);
    usergen::MaximusRecord record = testing::model::AsMaximus2(record3);
    record[mx::kLengthCode.offset] = mx::kLengthCodeMaximus2;
    out.file.append(reinterpret_cast<const char*>(record.data()),
                    record.size());
    if (testing::model::IsDeleted(record)) continue;
    const unsigned level =
        std::uint8_t(record3[mx::kLevel3.offset]) |
        (std::uint8_t(record3[mx::kLevel3.offset + 1]) << 8);
    if (record3.substr(mx::kLevel.offset, 2) !=
        std::string_view(reinterpret_cast<const char*>(record.data()) +
                             mx::kLevel.offset,
                         2)) {
      ++differ;
    }
    if (!IsDefaultLevel(level)) ++rounded;
  }
  if (differ != 0) {
    out.summary.push_back("<<" + std::to_string(differ) +
                          " users had an out-of-date 2.x class beside the "
                          "level: the level was used>>");
  }
  if (rounded != 0) {
    out.summary.push_back("<<" + std::to_string(rounded) +
                          " users' levels are no default access level and "
                          "were rounded down: give your own classes with "
                          "--access FILE>>");
  }
  return out;
}

// A 3.x record with bytes after 240 that would show if they were read; its
// level stays.
MaximusRecordBuilder With3xTail(MaximusRecordBuilder record) {
  for (std::size_t at = mx::kRecordSize; at < mx::kRecordSize3;
       ++at) {
    if (at - mx::kLevel3.offset < mx::kLevel3.width) continue;
    record.SetRaw(at, "A,\r\x1a\xff"[at % 5]);
  }
  return record;
}

// Generated users of both shapes, with no digest passwords, give the same
// transfer file as a 2.x file of their first 240 bytes with the class of
// their level, and the screen counts the out-of-date classes beside the
// levels and the levels rounded to a default one.
TEST(UserexpMaximus3, RecordsExportAsTheirFirst240BytesWithTheirLevel) {
  for (const usergen::Shape shape :
       {usergen::Shape::kRealistic, usergen::Shape::kAnyBytes}) {
    SCOPED_TRACE(std::string(usergen::ShapeName(shape)));
    std::string file3 =
        usergen::MakeUserFile(300, 93, shape, usergen::Version::kMaximus3);
    ASSERT_EQ(file3.size(), 300 * mx::kRecordSize3);
    for (std::size_t at = 0; at < file3.size(); at += mx::kRecordSize3) {
      file3[at + mx::kPasswordBits.offset] &=
          static_cast<char>(~mx::kDigestPasswordBit);
    }
    TempDir dir3, dir2;
    dir3.WriteFile("USER.BBS", file3);
    const AsMaximus2 model = FirstPartsAsMaximus2(file3);
    ASSERT_EQ(model.summary.size(), 2u) << "the sample shows neither count";
    dir2.WriteFile("USER.BBS", model.file);
    const RunResult result3 = Export(dir3, {"out.txt"});
    const RunResult result2 = Export(dir2, {"out.txt"});

    EXPECT_EQ(result3.exit_code, 0) << result3.Summary();
    EXPECT_EQ(result2.exit_code, 0) << result2.Summary();
    const std::string out3 = dir3.ReadFile("out.txt");
    EXPECT_GT(Lines(out3).size(), 100u);
    EXPECT_TRUE(out3 == dir2.ReadFile("out.txt"))
        << "the 3.x export differs from the 2.x export of its first parts";
    std::vector<std::string> screen = harness::Unwrapped(result2.screen);
    screen.insert(screen.end() - 1, model.summary.begin(),
                  model.summary.end());
    EXPECT_EQ(harness::Unwrapped(result3.screen), screen)
        << result3.Summary();
    EXPECT_TRUE(dir3.ReadFile("USER.BBS") == file3);
  }
}

TEST(UserexpMaximus3, DeletedUsersAreSkippedAndBarredUsersGetLevelZero) {
  TempDir dir;
  MaximusRecordBuilder deleted(MaximusVersion::k3), barred(MaximusVersion::k3);
  deleted.SetText(mx::kName, "GONE").SetLevel(5).SetDeleted();
  barred.SetText(mx::kName, "BARRED").SetText(mx::kPassword, "PW");
  barred.SetLevel(-2);
  const std::string user_file =
      UserFile({With3xTail(JohnDoe(MaximusVersion::k3)), With3xTail(deleted),
                With3xTail(barred)});
  ASSERT_EQ(user_file.size(), 3 * mx::kRecordSize3);
  dir.WriteFile("USER.BBS", user_file);
  const RunResult result = Export(dir, {"out.txt"});

  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(dir.ReadFile("out.txt"),
            std::string(kVersionLine) + std::string(kJohnDoeLine) +
                "BARRED,,PW,0,0,0,0,NOANSI,NOIBM,0,0,0,0,0,0,0,0,,0,0,0,0,,,,,"
                ",,\r\n");
  EXPECT_EQ(result.screen, FinishedScreen("out.txt", 2)) << result.Summary();
  EXPECT_EQ(dir.ReadFile("USER.BBS"), user_file);
}

// The level a user arrives at is the class of the level Maximus 3 goes by
// (byte 404), whatever the old copy at byte 140 says: stale after a script
// raised the user, 0 for a new user. The screen counts the copies that
// differ and the levels that are no default one.
TEST(UserexpMaximus3, LevelsComeFromTheLevelNotTheOldCopy) {
  struct Case {
    std::uint16_t level;
    std::int16_t old_copy;
    const char* line;  // the whole transfer line, without its CR LF
  };
  const Case cases[] = {
      // a new user: byte 140 never written
      {30, 0, "U30,,,50,0,0,0,NOANSI,NOIBM,0,0,0,0,0,0,0,0,,0,0,0,0,,,,,,,"},
      // raised by a script to AsstSysop
      {90, 2, "U90,,,200,0,0,0,NOANSI,NOIBM,0,0,0,0,0,0,0,0,,0,0,0,0,,,,,,,"},
      // both agree
      {30, 2, "U30,,,50,0,0,0,NOANSI,NOIBM,0,0,0,0,0,0,0,0,,0,0,0,0,,,,,,,"},
      // Twit: barred, whatever the copy
      {0, 5, "U0,,,0,0,0,0,NOANSI,NOIBM,0,0,0,0,0,0,0,0,,0,0,0,0,,,,,,,"},
      // between default levels: rounded down
      {35, 2, "U35,,,50,0,0,0,NOANSI,NOIBM,0,0,0,0,0,0,0,0,,0,0,0,0,,,,,,,"},
      // the same, and the copy agrees
      {99, 8, "U99,,,200,0,0,0,NOANSI,NOIBM,0,0,0,0,0,0,0,0,,0,0,0,0,,,,,,,"},
      // Sysop
      {100, 10,
       "U100,,,250,0,0,0,NOANSI,NOIBM,0,0,0,0,0,0,0,0,,0,0,0,0,,,,,,,"},
      // the highest below Hidden
      {65534, 11,
       "U65534,,,250,0,0,0,NOANSI,NOIBM,0,0,0,0,0,0,0,0,,0,0,0,0,,,,,,,"},
      // Hidden
      {65535, 0,
       "U65535,,,255,0,0,0,NOANSI,NOIBM,0,0,0,0,0,0,0,0,,0,0,0,0,,,,,,,"},
  };
  std::vector<MaximusRecordBuilder> records;
  for (const Case& c : cases) {
    MaximusRecordBuilder record(MaximusVersion::k3);
    record.SetText(mx::kName, "U" + std::to_string(c.level))
        .SetLevel(c.old_copy)
        .SetLevel3(c.level);
    records.push_back(record);
  }
  TempDir dir;
  dir.WriteFile("USER.BBS", UserFile(records));
  const RunResult result = Export(dir, {"out.txt"});

  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  const std::vector<std::string> lines = Lines(dir.ReadFile("out.txt"));
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(lines[i + 1], cases[i].line)
        << "level " << cases[i].level << ", old copy " << cases[i].old_copy;
  }
  std::vector<std::string> screen = FinishedScreen("out.txt", 9);
  screen.insert(screen.end() - 1,
                {"<<5 users had an out-of-date 2.x class beside the level: "
                 "the level was used>>",
                 "<<3 users' levels are no default access level and were "
                 "rounded down: give your own classes with --access FILE>>"});
  EXPECT_EQ(harness::Unwrapped(result.screen), screen) << result.Summary();
}

// A class table that cannot be used stops the run before the transfer file
// is made, naming the file, the line and what is wrong.
TEST(UserexpMaximus3, AccessClassFilesThatCannotBeUsedAreRefused) {
  struct Case {
    const char* what;
    std::string text;
    int exit_code;
    std::string message;
  };
  const Case cases[] = {
      {"no table", "Nothing to see\n", 1,
       "<< ERROR >> Access classes in classes.ctl: no Access block and no "
       "[[access_level]] table: not an ACCESS.CTL or access_levels.toml"},
      {"a class without Oldpriv", "Access Normal\n  Level 30\nEnd Access\n",
       1,
       "<< ERROR >> Access classes in classes.ctl, line 1: class \"Normal\" "
       "has no Oldpriv"},
      {"Oldpriv out of range",
       "Access Normal\n  Level 30\n  Oldpriv 12\nEnd Access\n", 1,
       "<< ERROR >> Access classes in classes.ctl, line 3: Oldpriv 12 is "
       "outside -2 to 11"},
      {"two classes at one level",
       "[[access_level]]\nlevel = 30\noldpriv = 2\n"
       "[[access_level]]\nlevel = 30\noldpriv = 3\n",
       1,
       "<< ERROR >> Access classes in classes.ctl, line 5: a second class at "
       "level 30 (the first is on line 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.WriteFile("USER.BBS", UserFile({JohnDoe(MaximusVersion::k3)}));
    dir.WriteFile("classes.ctl", c.text);
    const RunResult result =
        Export(dir, {"--access", "classes.ctl", "out.txt"});
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    const std::vector<std::string> screen = harness::Unwrapped(result.screen);
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen.back(), c.message) << result.Summary();
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"USER.BBS", "classes.ctl"}));
  }
  TempDir dir;
  dir.WriteFile("USER.BBS", UserFile({JohnDoe(MaximusVersion::k3)}));
  // The transfer file may not be written over the table it reads.
  const std::string table = "Access A\n  Level 0\n  Oldpriv 2\nEnd Access\n";
  dir.WriteFile("ACCESS.CTL", table);
  const RunResult over = Export(dir, {"--access", "ACCESS.CTL", "ACCESS.CTL"});
  EXPECT_EQ(over.exit_code, 1) << over.Summary();
  EXPECT_EQ(dir.ReadFile("ACCESS.CTL"), table);
  ASSERT_EQ(::unlink(dir.Path("ACCESS.CTL").c_str()), 0);
  const RunResult missing = Export(dir, {"--access", "ACCESS.CTL", "out.txt"});
  EXPECT_EQ(missing.exit_code, 4) << missing.Summary();
  EXPECT_EQ(dir.List(), std::vector<std::string>{"USER.BBS"});
}

// A digest is never exported, and never an empty password: each such user
// gets 8 random letters and digits, new on every run, and the screen says
// how many did. Users with a plain password keep it.
TEST(UserexpMaximus3, DigestPasswordsAreReplacedByNewRandomOnes) {
  MaximusRecordBuilder digest1 = JohnDoe(MaximusVersion::k3);
  digest1.SetDigestPassword();
  // A digest may hold any byte; none of them may reach the transfer file.
  for (std::size_t i = 0; i < mx::kPassword.width; ++i) {
    digest1.SetRaw(mx::kPassword.offset + i, "\x5f,\0\xcc\x3b"[i % 5]);
  }
  MaximusRecordBuilder digest2 = JohnDoe(MaximusVersion::k3);
  digest2.SetDigestPassword().Fill(mx::kPassword, 0);
  MaximusRecordBuilder plain(MaximusVersion::k3);
  plain.SetText(mx::kName, "PLAIN")
      .SetText(mx::kPassword, "SECRET")
      .SetLevel(-2)  // Twit, as the level 0 says
      .SetByte(mx::kPasswordBits, 0xBF);  // every bit but the digest one
  TempDir dir;
  const std::string user_file = UserFile({digest1, plain, digest2});
  dir.WriteFile("USER.BBS", user_file);

  const std::string john_doe(kJohnDoeLine.substr(0, kJohnDoeLine.size() - 2));
  std::vector<std::string> passwords;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const RunResult result = Export(dir, {"out.txt"});
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    EXPECT_EQ(result.screen,
              FinishedScreen("out.txt", 3,
                             "<<2 new passwords (MD5 digest or only commas): "
                             "see the transfer file>>"))
        << result.Summary();

    const std::vector<std::string> lines = Lines(dir.ReadFile("out.txt"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "1.0");
    EXPECT_EQ(lines[2] + "\r\n",
              "PLAIN,,SECRET,0,0,0,0,NOANSI,NOIBM,0,0,0,0,0,0,0,0,,0,0,0,0,,,,"
              ",,,\r\n");
    for (const std::size_t at : {1u, 3u}) {
      std::vector<std::string> columns = Columns(lines[at]);
      ASSERT_EQ(columns.size(), 29u) << lines[at];
      const std::string password = columns[2];
      EXPECT_EQ(password.size(), 8u) << password;
      EXPECT_TRUE(std::all_of(password.begin(), password.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0;
      })) << password;
      passwords.push_back(password);
      // Every other column is John Doe's.
      columns[2].clear();
      std::vector<std::string> expected = Columns(john_doe);
      EXPECT_EQ(columns, expected);
    }
  }
  ASSERT_EQ(passwords.size(), 4u);
  EXPECT_NE(passwords[0], passwords[1]) << "two users, one password";
  EXPECT_NE(passwords[0], passwords[2]) << "the same password on each run";
  EXPECT_NE(passwords[1], passwords[3]) << "the same password on each run";
  EXPECT_EQ(dir.ReadFile("USER.BBS"), user_file);
}

TEST(UserexpMaximus3, OneNewPasswordIsCountedInTheSingular) {
  MaximusRecordBuilder digest = JohnDoe(MaximusVersion::k3);
  digest.SetDigestPassword();
  TempDir dir;
  dir.WriteFile("USER.BBS", UserFile({digest}));
  const RunResult result = Export(dir, {"out.txt"});
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(result.screen,
            FinishedScreen("out.txt", 1,
                           "<<1 new password (MD5 digest or only commas): see "
                           "the transfer file>>"))
      << result.Summary();
}

// In 2.x the bit is unused: the password is exported as it stands.
TEST(UserexpMaximus3, DigestBitMeansNothingInAMaximus2File) {
  MaximusRecordBuilder record = JohnDoe();
  record.SetText(mx::kPassword, "SECRET").SetDigestPassword();
  TempDir dir;
  dir.WriteFile("USER.BBS", UserFile({record}));
  const RunResult result = Export(dir, {"out.txt"});
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  std::string line(kJohnDoeLine);
  line.replace(line.find(",,50,"), 5, ",SECRET,50,");
  EXPECT_EQ(dir.ReadFile("out.txt"), std::string(kVersionLine) + line);
  EXPECT_EQ(result.screen, FinishedScreen("out.txt", 1)) << result.Summary();
}

// 0 in byte 161 of the first record: records of 180 bytes that this program
// cannot read. Nothing is created, emptied or written; standard output gets
// nothing either.
TEST(UserexpMaximus3, Maximus1FileIsRefusedBeforeTheTransferFileIsTouched) {
  MaximusRecordBuilder first = JohnDoe();
  first.SetByte(mx::kLengthCode, mx::kLengthCodeMaximus1);
  // Two 180-byte records.
  const std::string user_file =
      first.str().substr(0, 180) + first.str().substr(0, 180);
  ASSERT_EQ(user_file.size(), 360u);
  const std::string old_transfer = "1.0\r\nOLD USER,,,0\r\n";
  for (const std::string parameter : {"", "out.txt", "old.txt"}) {
    SCOPED_TRACE("parameter \"" + parameter + "\"");
    TempDir dir;
    dir.WriteFile("USER.BBS", user_file);
    if (parameter == "old.txt") dir.WriteFile("old.txt", old_transfer);
    RunResult result =
        Export(dir, parameter.empty() ? std::vector<std::string>{}
                                      : std::vector<std::string>{parameter});

    EXPECT_EQ(result.exit_code, 4) << result.Summary();
    std::vector<std::string> screen = Banner(parameter);
    screen.insert(screen.end(), {"", ""});
    screen.insert(screen.end(), kMaximus1Refused.begin(),
                  kMaximus1Refused.end());
    EXPECT_EQ(result.screen, screen) << result.Summary();
    EXPECT_EQ(result.stdout_bytes, "");
    EXPECT_EQ(dir.ReadFile("USER.BBS"), user_file);
    if (parameter == "old.txt") {
      EXPECT_EQ(dir.ReadFile("old.txt"), old_transfer);
    } else {
      EXPECT_EQ(dir.List(), std::vector<std::string>{"USER.BBS"});
    }
  }
}

// A 3.x file cut inside a record stops at the cut as a 2.x file does: the
// whole records before it stay in the transfer file.
TEST(UserexpMaximus3, FileCutInsideARecordStopsAtTheCut) {
  MaximusRecordBuilder anna(MaximusVersion::k3), bert(MaximusVersion::k3);
  anna.SetText(mx::kName, "ANNA");
  bert.SetText(mx::kName, "BERT");
  const std::string whole = UserFile({anna, bert});
  const std::string anna_line =
      "ANNA,,,0,0,0,0,NOANSI,NOIBM,0,0,0,0,0,0,0,0,,0,0,0,0,,,,,,,\r\n";
  struct Case {
    std::size_t length;
    std::string transfer;
    long count;
  } cases[] = {
      {460 + 240, std::string(kVersionLine) + anna_line, 1},
      {460 + 459, std::string(kVersionLine) + anna_line, 1},
      {300, std::string(kVersionLine), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes");
    TempDir dir;
    const std::string user_file = whole.substr(0, c.length);
    dir.WriteFile("USER.BBS", user_file);
    const RunResult result = Export(dir, {"out.txt"});

    EXPECT_EQ(result.exit_code, 4) << result.Summary();
    EXPECT_EQ(dir.ReadFile("out.txt"), c.transfer);
    ASSERT_FALSE(result.screen.empty());
    EXPECT_EQ(result.screen.back(),
              "<< ERROR >> Program Error: Tried to read beyond eof")
        << result.Summary();
    const std::string progress =
        c.count == 0
            ? "Currently converting record #"
            : "Currently converting record # " + std::to_string(c.count);
    EXPECT_NE(std::find(result.screen.begin(), result.screen.end(), progress),
              result.screen.end())
        << result.Summary();
    EXPECT_EQ(dir.ReadFile("USER.BBS"), user_file);
  }
}

}  // namespace
}  // namespace userkit
