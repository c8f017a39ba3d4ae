// The real userexp on the user files of other Maximus versions: 3.x files of
// 460-byte records read as their first 240 bytes, new passwords for 3.x users
// whose password is a digest, and 1.x files refused before anything is
// written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fixtures/maximus_builder.h"
#include "tests/fixtures/transfer_text.h"
#include "tests/harness/run.h"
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

std::vector<std::string> Banner(const std::string& parameter) {
  return {"Maximus USER.BBS Exporter, Version 1.0, 05/04/94", "",
          "Output file is: " + parameter + "  (using output format 1.0)", "",
          ""};
}

// The screen of a finished run, with the new-password line when one is due.
std::vector<std::string> FinishedScreen(const std::string& parameter,
                                        long count,
                                        const std::string& password_line = "") {
  std::vector<std::string> lines = Banner(parameter);
  lines.insert(
      lines.end(),
      {"Converting Maximus user data to comma-delimited format....",
       "Currently converting record # " + std::to_string(count), "", ""});
  if (!password_line.empty()) lines.push_back(password_line);
  lines.push_back("<<Finished conversion, " + std::to_string(count) +
                  " records output>>");
  return lines;
}

// A Maximus 2.x file of the first 240 bytes of each 3.x record, with the
// length code of 2.x.
std::string FirstPartsAsMaximus2(const std::string& file3) {
  std::string file2;
  for (std::size_t at = 0; at + mx::kRecordSize3 <= file3.size();
       at += mx::kRecordSize3) {
    std::string record = file3.substr(at, mx::kRecordSize);
    record[mx::kLengthCode.offset] = mx::kLengthCodeMaximus2;
    file2 += record;
  }
  return file2;
}

// A 3.x record with bytes after 240 that would show if they were read.
MaximusRecordBuilder With3xTail(MaximusRecordBuilder record) {
  for (std::size_t at = mx::kRecordSize; at < mx::kRecordSize3;
       ++at) {
    record.SetRaw(at, "A,\r\x1a\xff"[at % 5]);
  }
  return record;
}

// Generated users of both shapes, with no digest passwords, give the same
// transfer file and screen as a 2.x file of their first 240 bytes.
TEST(UserexpMaximus3, RecordsExportAsTheirFirst240Bytes) {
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
    dir2.WriteFile("USER.BBS", FirstPartsAsMaximus2(file3));
    const RunResult result3 = Export(dir3, {"out.txt"});
    const RunResult result2 = Export(dir2, {"out.txt"});

    EXPECT_EQ(result3.exit_code, 0) << result3.Summary();
    EXPECT_EQ(result2.exit_code, 0) << result2.Summary();
    const std::string out3 = dir3.ReadFile("out.txt");
    EXPECT_GT(Lines(out3).size(), 100u);
    EXPECT_TRUE(out3 == dir2.ReadFile("out.txt"))
        << "the 3.x export differs from the 2.x export of its first parts";
    EXPECT_EQ(result3.screen, result2.screen) << result3.Summary();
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
