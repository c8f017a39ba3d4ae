// The real userexp, run in a directory of its own as a sysop would run it:
// what it writes into the transfer file, what the screen shows, its exit code,
// and that USER.BBS comes out of every run untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fixtures/export_files.h"
#include "tests/fixtures/export_screen.h"
#include "tests/fixtures/maximus_builder.h"
#include "tests/fixtures/transfer_text.h"
#include "tests/harness/run.h"
#include "tests/harness/screen.h"

namespace userkit {
namespace {

namespace mx = testing::mx;

using harness::Run;
using harness::RunOptions;
using harness::RunResult;
using harness::TempDir;
using testing::JohnDoe;
using testing::kJohnDoeLine;
using testing::MaximusRecordBuilder;
using testing::MaximusVersion;
using testing::UserFile;
using testing::export_files::ExpectCompleteLines;
using testing::export_files::kVersionLine;
using testing::export_files::ZeroUserLine;
using testing::export_screen::FinishedScreen;
using testing::export_screen::StoppedBeforeLoopScreen;
using testing::export_screen::StoppedInLoopScreen;

const std::string kProgram = USEREXP_PATH;
// The widest line a console shows without wrapping onto an empty one.
constexpr std::size_t kScreenWidth = 79;
// Shared by two tests: a named output that reaches the user file and a standard output that is
// already open on it must give the same message.
const std::string kUserFileRefused =
    "<< ERROR >> Output filename may NOT be called USER.BBS";

RunResult Export(const TempDir& dir, std::vector<std::string> args,
                 RunOptions options = {}) {
  // Replaces any arguments already present in options; callers give them only through args.
  options.args = std::move(args);
  return Run(kProgram, dir, options);
}

// Column 3 of every user line of a transfer file.
std::vector<std::string> PasswordsIn(const std::string& transfer) {
  std::vector<std::string> passwords;
  const std::vector<std::string> lines = testing::Lines(transfer);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> columns = testing::Columns(lines[i]);
    passwords.push_back(columns.size() > 2 ? columns[2] : "(no column 3)");
  }
  return passwords;
}

bool IsNewPassword(const std::string& password) {
  return password.size() == 8 &&
         std::all_of(password.begin(), password.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) != 0;
         });
}

MaximusRecordBuilder WithPassword(MaximusRecordBuilder record,
                                  std::string_view password) {
  record.SetText(testing::mx::kPassword, password);
  return record;
}

MaximusRecordBuilder WithLengthCode(MaximusRecordBuilder record,
                                    std::uint8_t code) {
  record.SetByte(testing::mx::kLengthCode, code);
  return record;
}

// ================================================================ tests

TEST(Userexp, WorkedExampleGoesIntoTheNamedFile) {
  TempDir dir;
  dir.WriteFile("USER.BBS", JohnDoe().str());
  // An existing file of that name is emptied and rewritten.
  dir.WriteFile("out.txt", std::string(5000, 'x'));
  const RunResult result = Export(dir, {"out.txt"});

  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  // Both sides go through Printable so that a failure shows control characters such as CR LF in
  // readable form.
  EXPECT_EQ(harness::Printable(dir.ReadFile("out.txt")),
            harness::Printable(std::string(kVersionLine) +
                               std::string(kJohnDoeLine)));
  EXPECT_EQ(result.screen, FinishedScreen("out.txt", 1)) << result.Summary();
  EXPECT_EQ(result.stdout_bytes, "") << "the screen never uses stdout";
  EXPECT_EQ(result.screen_raw.find('\x1b'), std::string::npos)
      << "no terminal, so no colour or clearing codes: "
      << harness::Printable(result.screen_raw);
  EXPECT_EQ(dir.ReadFile("USER.BBS"), JohnDoe().str());
}

// The file list at the end shows that leaving out the parameter creates no file of any name. The
// screen is compared in both runs because it has to find its way past standard output with and
// without a terminal.
TEST(Userexp, WithoutParameterStandardOutputCarriesOnlyTheTransferFile) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "at a terminal" : "without a terminal");
    TempDir dir;
    dir.WriteFile("USER.BBS", UserFile({JohnDoe(), JohnDoe()}));
    RunOptions options;
    options.terminal = terminal;
    const RunResult result = Export(dir, {}, options);

    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    EXPECT_EQ(harness::Printable(result.stdout_bytes),
              harness::Printable(std::string(kVersionLine) +
                                 std::string(kJohnDoeLine) +
                                 std::string(kJohnDoeLine)));
    EXPECT_EQ(result.screen, FinishedScreen("", 2)) << result.Summary();
    EXPECT_EQ(dir.List(), std::vector<std::string>{"USER.BBS"});
    if (terminal) {
      EXPECT_TRUE(result.terminal_restored)
          << harness::DescribeTerminalDifference(result.terminal_before,
                                                 result.terminal_after);
    }
  }
}

// With the terminal itself as standard output, the passwords would scroll
// past on the screen: the run stops before USER.BBS is read, with or
// without "-", which names standard output as no name does. "-" to a pipe
// is standard output.
TEST(Userexp, TransferFileNeverGoesToTheTerminal) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-"}}) {
    SCOPED_TRACE(args.empty() ? "no name" : "\"-\"");
    TempDir dir;
    // Unreadable, so a run that read it would fail otherwise.
    dir.WriteFile("USER.BBS", std::string(10, 'x'));
    RunOptions options;
    options.terminal = true;
    options.stdout_to_terminal = true;
    const RunResult refused = Export(dir, args, options);
    EXPECT_EQ(refused.exit_code, 1) << refused.Summary();
    const std::vector<std::string> screen = harness::Unwrapped(refused.screen);
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen.back(),
              "<< ERROR >> The transfer file holds every password, so it does "
              "not go to the screen: name a file (userexp USERS.TXT) or "
              "redirect standard output (userexp > USERS.TXT)")
        << refused.Summary();
    EXPECT_EQ(refused.screen_raw.find("JOHN"), std::string::npos);
    EXPECT_TRUE(refused.terminal_restored) << refused.Summary();
    EXPECT_EQ(dir.List(), std::vector<std::string>{"USER.BBS"});

    dir.WriteFile("USER.BBS", UserFile({JohnDoe()}));
    options.stdout_to_terminal = false;
    const RunResult piped = Export(dir, args, options);
    EXPECT_EQ(piped.exit_code, 0) << piped.Summary();
    EXPECT_EQ(piped.stdout_bytes,
              std::string(kVersionLine) + std::string(kJohnDoeLine));
    EXPECT_EQ(dir.List(), std::vector<std::string>{"USER.BBS"});
  }
}

TEST(Userexp, RunAtTerminalShowsTheScreenAndRestoresTheTerminal) {
  TempDir dir;
  dir.WriteFile("USER.BBS", UserFile({JohnDoe(), JohnDoe(), JohnDoe()}));
  RunOptions options;
  options.terminal = true;
  const RunResult result = Export(dir, {"out.txt"}, options);

  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  // The expected rows are the same as for a run without a terminal: InterpretScreen works on what
  // the codes leave on the screen, so colours or clearing do not change the comparison.
  EXPECT_EQ(result.screen, FinishedScreen("out.txt", 3)) << result.Summary();
  EXPECT_TRUE(result.terminal_restored) << harness::DescribeTerminalDifference(
      result.terminal_before, result.terminal_after);
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_EQ(ExpectCompleteLines(dir.ReadFile("out.txt")), 3);
}

TEST(Userexp, TextFieldsReachTheFileByteForByte) {
  using std::string_literals::operator""s;
  TempDir dir;
  MaximusRecordBuilder commas;
  commas.SetText(mx::kName, "SMITH, JOHN")
      .SetText(mx::kCity, "A,B")
      .SetText(mx::kPassword, "PA,SS")
      .SetText(mx::kPhone, "555,1234");
  MaximusRecordBuilder tildes;
  tildes.SetText(mx::kName, "~T~").SetText(mx::kPassword, ",,X,,");
  MaximusRecordBuilder nul_inside;
  nul_inside.SetText(mx::kName, "AB\0CD"s).SetText(mx::kCity, "\0X"s);
  MaximusRecordBuilder full;
  full.SetText(mx::kName, std::string(36, 'N'))
      .SetText(mx::kCity, std::string(36, 'C'))
      .SetText(mx::kPhone, std::string(15, 'P'))
      .SetText(mx::kPassword, std::string(16, 'W'));
  MaximusRecordBuilder line_breakers;
  line_breakers.SetText(mx::kName, "A\rB")
      .SetText(mx::kCity,
               "C\x1A"
               "D")
      .SetText(mx::kPassword, "E\rF")
      .SetText(mx::kPhone,
               "1\r2\x1A"
               "3");
  dir.WriteFile("USER.BBS",
                UserFile({commas, tildes, nul_inside, full, line_breakers}));
  const RunResult result = Export(dir, {"out.txt"});

  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  const std::string expected =
      std::string(kVersionLine) +
      ZeroUserLine("SMITH~ JOHN", "A~B", "PASS", "555~1234") +
      ZeroUserLine("~T~", "", "X") + ZeroUserLine("AB", "") +
      ZeroUserLine(std::string(36, 'N'), std::string(36, 'C'),
                   std::string(16, 'W'), std::string(15, 'P')) +
      ZeroUserLine("A B", "C D", "E F", "1 2 3");
  EXPECT_EQ(harness::Printable(dir.ReadFile("out.txt"), 2000),
            harness::Printable(expected, 2000));
}

// The cases sit on both sides of a change: level 10 gives 250 but level 11 gives 255, and level -1
// gives 0. Code 253 comes out as 12, while code 249 comes out as it is, each in two fields.
TEST(Userexp, LevelsCodesAndCountsReachTheFile) {
  TempDir dir;
  MaximusRecordBuilder barred;
  barred.SetText(mx::kName, "BARRED").SetLevel(-1);
  MaximusRecordBuilder level254;
  level254.SetText(mx::kName, "L254").SetLevel(254);
  MaximusRecordBuilder level10;
  level10.SetText(mx::kName, "L10")
      .SetLevel(10)
      .SetByte(mx::kCode, 253);
  MaximusRecordBuilder level11;
  level11.SetText(mx::kName, "L11")
      .SetLevel(11)
      .SetByte(mx::kCode, 249);
  MaximusRecordBuilder huge_counts;
  // Kilobytes become bytes in the file. 2097151 * 1024 = 2147482624 still fits a signed 32-bit
  // number, but 2097152 * 1024 = 2147483648 is one too many, so it must give the same 2147482624
  // as the largest allowed count.
  huge_counts.SetText(mx::kName, "BIG")
      .SetDword(mx::kKilobytes14, 2097152)
      .SetDword(mx::kKilobytes15, 2097151);
  dir.WriteFile("USER.BBS",
                UserFile({barred, level254, level10, level11, huge_counts}));
  const RunResult result = Export(dir, {"out.txt"});

  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  const std::string expected =
      std::string(kVersionLine) +
      "BARRED,,,0,0,0,0,NOANSI,NOIBM,0,0,0,0,0,0,0,0,,0,0,0,0,,,,,,,\r\n"
      "L254,,,255,0,0,0,NOANSI,NOIBM,0,0,0,0,0,0,0,0,,0,0,0,0,,,,,,,\r\n"
      "L10,,,250,0,0,0,NOANSI,NOIBM,0,0,0,0,0,0,0,0,,0,0,12,12,,,,,,,\r\n"
      "L11,,,255,0,0,0,NOANSI,NOIBM,0,0,0,0,0,0,0,0,,0,0,249,249,,,,,,,\r\n"
      "BIG,,,0,0,0,0,NOANSI,NOIBM,0,0,0,0,2147482624,2147482624,0,0,,0,0,0,0,"
      ",,,,,,\r\n";
  EXPECT_EQ(dir.ReadFile("out.txt"), expected);
}

TEST(Userexp, DeletedUsersWriteNoLineAndAreNotCounted) {
  TempDir dir;
  MaximusRecordBuilder anna, bert, carl, dora, emil;
  anna.SetText(mx::kName, "ANNA");
  bert.SetText(mx::kName, "BERT").SetDeleted();
  carl.SetText(mx::kName, "CARL");
  // Bit 0 is set together with the seven others, so this user is deleted; EMIL below differs from
  // it in that bit alone.
  dora.SetText(mx::kName, "DORA").SetByte(mx::kDeleteBits, 0xFF);
  // Every bit but bit 0: not deleted.
  emil.SetText(mx::kName, "EMIL").SetByte(mx::kDeleteBits, 0xFE);
  const std::string user_file = UserFile({anna, bert, carl, dora, emil});
  dir.WriteFile("USER.BBS", user_file);
  const RunResult result = Export(dir, {"out.txt"});

  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(dir.ReadFile("out.txt"),
            std::string(kVersionLine) + ZeroUserLine("ANNA") +
                ZeroUserLine("CARL") + ZeroUserLine("EMIL"));
  EXPECT_EQ(result.screen, FinishedScreen("out.txt", 3)) << result.Summary();
  EXPECT_EQ(dir.ReadFile("USER.BBS"), user_file);
}

// The exporter's answer to the length code of the first record and to the
// passwords it cannot carry. A refused file leaves nothing behind: no
// transfer file, nothing on standard output, an older transfer file as it
// was. A user whose password was a digest or commas only gets 8 new letters
// and digits (shown here as "new"), and one line counts them all.
TEST(Userexp, RefusesUnknownRecordLengthsAndReplacesLostPasswords) {
  const MaximusVersion k2 = MaximusVersion::k2;
  const MaximusVersion k3 = MaximusVersion::k3;
  struct Case {
    const char* what;
    std::string user_file;
    int exit_code;
    std::string last_line;
    std::vector<std::string> passwords;  // "new": 8 random letters and digits
    std::string count_line;              // before the last line, if any
  } cases[] = {
      {"code 11: no Maximus",
       UserFile({WithLengthCode(JohnDoe(k2), 11), JohnDoe(k2)}),
       4,
       "<< ERROR >> USER.BBS: unknown record length: code 11 in byte 161, "
       "not 12 or 23",
       {},
       ""},
      {"code 22: a Maximus 3.x file whose first record is damaged",
       UserFile({WithLengthCode(JohnDoe(k3), 22), JohnDoe(k3)}),
       4,
       "<< ERROR >> USER.BBS: unknown record length: code 22 in byte 161, "
       "not 12 or 23",
       {},
       ""},
      {"code 24: 480-byte records",
       UserFile({WithLengthCode(JohnDoe(k2), 24), JohnDoe(k2)}),
       4,
       "<< ERROR >> USER.BBS: unknown record length: code 24 in byte 161, "
       "not 12 or 23",
       {},
       ""},
      {"code 255: the widest message",
       UserFile({WithLengthCode(JohnDoe(k2), 255)}),
       4,
       "<< ERROR >> USER.BBS: unknown record length: code 255 in byte 161, "
       "not 12 or 23",
       {},
       ""},
      {"2.x: a password of commas only, beside passwords that keep a "
       "character or were empty",
       UserFile(
           {WithPassword(JohnDoe(k2), ",,,"), WithPassword(JohnDoe(k2), "A,B"),
            WithPassword(JohnDoe(k2), ""), WithPassword(JohnDoe(k2), ",")}),
       0,
       "<<Finished conversion, 4 records output>>",
       {"new", "AB", "", "new"},
       "<<2 new passwords (MD5 digest or only commas): see the transfer "
       "file>>"},
      {"3.x: a digest and a password of commas, counted together",
       UserFile({WithPassword(JohnDoe(k3), ",,,,,,,,,,,,,,,,"),
                 WithPassword(JohnDoe(k3), "PW,1"),
                 WithPassword(JohnDoe(k3), "D1GEST").SetDigestPassword()}),
       0,
       "<<Finished conversion, 3 records output>>",
       {"new", "PW1", "new"},
       "<<2 new passwords (MD5 digest or only commas): see the transfer "
       "file>>"},
      {"one new password, in the singular",
       UserFile({WithPassword(JohnDoe(k2), ",,")}),
       0,
       "<<Finished conversion, 1 records output>>",
       {"new"},
       "<<1 new password (MD5 digest or only commas): see the transfer "
       "file>>"},
  };
  const std::string old_transfer = "1.0\r\nOLD USER,,,0\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.WriteFile("USER.BBS", c.user_file);
    dir.WriteFile("old.txt", old_transfer);
    RunOptions options;
    options.args = {"out.txt"};
    const RunResult result = harness::Run(kProgram, dir, options);

    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    ASSERT_GE(result.screen.size(), 2u) << result.Summary();
    EXPECT_EQ(result.screen.back(), c.last_line) << result.Summary();
    for (const std::string& line : result.screen) {
      EXPECT_LE(line.size(), kScreenWidth) << line;
    }
    EXPECT_EQ(dir.ReadFile("USER.BBS"), c.user_file);
    if (c.exit_code != 0) {
      // The same to standard output, and over an older transfer file.
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{}, std::vector<std::string>{"old.txt"}}) {
        options.args = args;
        const RunResult again = harness::Run(kProgram, dir, options);
        EXPECT_EQ(again.exit_code, c.exit_code) << again.Summary();
        EXPECT_EQ(again.stdout_bytes, "");
      }
      EXPECT_EQ(dir.List(), (std::vector<std::string>{"USER.BBS", "old.txt"}));
      EXPECT_EQ(dir.ReadFile("old.txt"), old_transfer);
      continue;
    }
    // The count, and the command that lists the users, before the total.
    EXPECT_EQ(result.screen[result.screen.size() - 3], c.count_line)
        << result.Summary();
    EXPECT_EQ(result.screen[result.screen.size() - 2],
              "<<userview --new-passwords USER.BBS out.txt lists them>>")
        << result.Summary();
    const std::vector<std::string> passwords =
        PasswordsIn(dir.ReadFile("out.txt"));
    ASSERT_EQ(passwords.size(), c.passwords.size());
    for (std::size_t i = 0; i < passwords.size(); ++i) {
      if (c.passwords[i] == "new") {
        EXPECT_TRUE(IsNewPassword(passwords[i]))
            << "user " << i + 1 << ": \"" << passwords[i] << "\"";
      } else {
        EXPECT_EQ(passwords[i], c.passwords[i]) << "user " << i + 1;
      }
    }
  }
}

// 100000 is chosen to pass 65535: a counter of 16 bits would show 34464 instead. With lines of 57
// + 4 = 61 bytes the file must be 5 + 6100000 = 6100005 bytes long.
TEST(Userexp, RecordCountGoesPastSixteenBits) {
  TempDir dir;
  MaximusRecordBuilder record;
  record.SetText(mx::kName, "SAME");
  std::string user_file;
  user_file.reserve(100000 * mx::kRecordSize);
  for (int i = 0; i < 100000; ++i) user_file += record.str();
  dir.WriteFile("USER.BBS", user_file);
  RunOptions options;
  options.timeout_ms = 120000;
  const RunResult result = Export(dir, {"out.txt"}, options);

  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(result.screen, FinishedScreen("out.txt", 100000))
      << result.Summary();
  const std::string file = dir.ReadFile("out.txt");
  EXPECT_EQ(file.size(),
            kVersionLine.size() + 100000 * ZeroUserLine("SAME").size());
  EXPECT_EQ(ExpectCompleteLines(file), 100000);
}

TEST(Userexp, ReadOnlyUserFileExportsNormally) {
  TempDir dir;
  const std::string user_file = UserFile({JohnDoe()});
  // Mode 0444 makes an attempt to open the user file for writing fail, unless the test runs as
  // root, which ignores the mode.
  dir.WriteFile("USER.BBS", user_file, 0444);
  const RunResult result = Export(dir, {"out.txt"});

  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(dir.ReadFile("out.txt"),
            std::string(kVersionLine) + std::string(kJohnDoeLine));
  EXPECT_EQ(result.screen, FinishedScreen("out.txt", 1)) << result.Summary();
  EXPECT_EQ(dir.ReadFile("USER.BBS"), user_file);
}

TEST(Userexp, UserFileIsFoundWhateverItsLetterCase) {
  TempDir dir;
  dir.WriteFile("user.bbs", UserFile({JohnDoe()}));
  const RunResult result = Export(dir, {"out.txt"});

  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(dir.ReadFile("out.txt"),
            std::string(kVersionLine) + std::string(kJohnDoeLine));
}

TEST(Userexp, EmptyUserFileGivesTheVersionLineAlone) {
  for (const std::string parameter : {"out.txt", ""}) {
    SCOPED_TRACE("parameter \"" + parameter + "\"");
    TempDir dir;
    dir.WriteFile("USER.BBS", "");
    std::vector<std::string> args;
    // An empty parameter stands for none at all. Passing it on would give the program one empty
    // argument, which is a different command line.
    if (!parameter.empty()) args.push_back(parameter);
    const RunResult result = Export(dir, args);

    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    EXPECT_EQ(result.screen, FinishedScreen(parameter, 0)) << result.Summary();
    if (parameter.empty()) {
      EXPECT_EQ(result.stdout_bytes, kVersionLine);
    } else {
      EXPECT_EQ(dir.ReadFile(parameter), kVersionLine);
    }
  }
}

// The two whole users are kept and the count on the screen stays at 2. Exit code 4 is the one a
// missing user file gives too, so only the message and its place on the screen tell the two apart.
TEST(Userexp, ShortLastRecordKeepsTheWholeOnesAndStops) {
  TempDir dir;
  MaximusRecordBuilder anna, bert;
  anna.SetText(mx::kName, "ANNA");
  bert.SetText(mx::kName, "BERT");
  const std::string user_file =
      UserFile({anna, bert}) + JohnDoe().str().substr(0, 100);
  dir.WriteFile("USER.BBS", user_file);
  const RunResult result = Export(dir, {"out.txt"});

  EXPECT_EQ(result.exit_code, 4) << result.Summary();
  EXPECT_EQ(
      dir.ReadFile("out.txt"),
      std::string(kVersionLine) + ZeroUserLine("ANNA") + ZeroUserLine("BERT"));
  EXPECT_EQ(
      result.screen,
      StoppedInLoopScreen(
          "out.txt", 2, "<< ERROR >> Program Error: Tried to read beyond eof"))
      << result.Summary();
  EXPECT_EQ(dir.ReadFile("USER.BBS"), user_file);
}

TEST(Userexp, MissingUserFileStopsBeforeAnythingIsCreated) {
  for (const std::string parameter : {"out.txt", ""}) {
    SCOPED_TRACE("parameter \"" + parameter + "\"");
    TempDir dir;
    std::vector<std::string> args;
    if (!parameter.empty()) args.push_back(parameter);
    const RunResult result = Export(dir, args);

    EXPECT_EQ(result.exit_code, 4) << result.Summary();
    EXPECT_EQ(result.screen,
              StoppedBeforeLoopScreen(parameter,
                                      "<< ERROR >> File: USER.BBS not found"))
        << result.Summary();
    // out.txt must be absent as well, so the user file has to be looked for before the output is
    // opened.
    EXPECT_EQ(dir.List(), std::vector<std::string>{});
    EXPECT_EQ(result.stdout_bytes, "");
  }
}

// The transfer file is the one the sysop typed: an existing file whose name
// differs only in letter case is another file here, and stays as it was.
TEST(Userexp, OutputNameInAnotherLetterCaseIsAnotherFile) {
  TempDir dir;
  dir.WriteFile("USER.BBS", UserFile({JohnDoe()}));
  const std::string old_users = "1.0\r\nOLD USER,,,0\r\n";
  dir.WriteFile("users.txt", old_users);
  const RunResult result = Export(dir, {"USERS.TXT"});

  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(result.screen, FinishedScreen("USERS.TXT", 1)) << result.Summary();
  EXPECT_EQ(dir.ReadFile("USERS.TXT"),
            std::string(kVersionLine) + std::string(kJohnDoeLine));
  EXPECT_EQ(dir.ReadFile("users.txt"), old_users);
}

// Every spelling of an output name that reaches USER.BBS is refused before
// any file is created or emptied. Names are case-blind, as on DOS.
TEST(Userexp, OutputNameReachingTheUserFileIsRefused) {
  struct Case {
    const char* what;
    const char* user_file_name;  // the name on disk
    std::string parameter;
    // Called once the user file exists, so that it can link to it or rename it, and before the
    // directory is listed.
    std::function<void(const TempDir&)> prepare;
  };
  const auto none = [](const TempDir&) {};
  const auto subdirectory = [](const TempDir& dir) {
    // The system resolves "sub/.." only if sub exists; without it the path would not lead to
    // USER.BBS at all.
    dir.MakeDirectory("sub");
  };
  const std::vector<Case> cases = {
      {"the name itself", "USER.BBS", "USER.BBS", none},
      {"lower case", "USER.BBS", "user.bbs", none},
      {"mixed case", "USER.BBS", "User.Bbs", none},
      {"upper case for a lower-case file", "user.bbs", "USER.BBS", none},
      {"mixed case for a lower-case file", "user.bbs", "uSeR.bBs", none},
      {"through the current directory", "USER.BBS", "./USER.BBS", none},
      {"through a subdirectory and back", "USER.BBS", "sub/../USER.BBS",
       subdirectory},
      {"a symbolic link", "USER.BBS", "link.txt",
       [](const TempDir& dir) {
         // A failed ASSERT leaves only this lambda; the test itself goes on with the case.
         ASSERT_EQ(::symlink("USER.BBS", dir.Path("link.txt").c_str()), 0);
       }},
      {"a hard link", "USER.BBS", "hard.txt",
       [](const TempDir& dir) {
         ASSERT_EQ(
             ::link(dir.Path("USER.BBS").c_str(), dir.Path("hard.txt").c_str()),
             0);
       }},
      {"a path in lower case", "USER.BBS", "./user.bbs", none},
      {"a path in upper case for a lower-case file", "user.bbs", "./USER.BBS",
       none},
      {"a path through a subdirectory in lower case", "USER.BBS",
       "sub/../user.bbs", subdirectory},
      {"the file that USER.BBS links to", "USER.BBS", "Real.Dat",
       [](const TempDir& dir) {
         // USER.BBS becomes a link to real.dat, and the parameter spells that target as Real.Dat.
         // The refusal therefore needs both the link followed and the letter case ignored.
         ASSERT_EQ(::rename(dir.Path("USER.BBS").c_str(),
                            dir.Path("real.dat").c_str()),
                   0);
         ASSERT_EQ(::symlink("real.dat", dir.Path("USER.BBS").c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.parameter);
    TempDir dir;
    const std::string user_file = UserFile({JohnDoe(), JohnDoe()});
    dir.WriteFile(c.user_file_name, user_file);
    c.prepare(dir);
    // Taken after prepare, so the links and directories it made belong to the starting state and
    // only what the run itself creates can make a difference.
    const std::vector<std::string> before = dir.List();
    const RunResult result = Export(dir, {c.parameter});

    EXPECT_EQ(result.exit_code, 1) << result.Summary();
    EXPECT_EQ(result.screen,
              StoppedBeforeLoopScreen(c.parameter, kUserFileRefused))
        << result.Summary();
    EXPECT_EQ(dir.ReadFile(c.user_file_name), user_file);
    EXPECT_EQ(dir.List(), before) << "nothing may be created";
  }
}

TEST(Userexp, StandardOutputOnTheUserFileIsRefused) {
  struct Case {
    const char* what;
    const char* user_file_name;
    int flags;
  };
  const std::vector<Case> cases = {
      {"appending, as >> USER.BBS", "USER.BBS", O_WRONLY | O_APPEND},
      {"read-write from the start, as 1<> USER.BBS", "USER.BBS", O_RDWR},
      {"appending to a lower-case user file", "user.bbs", O_WRONLY | O_APPEND},
      // The shell has emptied it already; the run must not fill it.
      {"emptied first, as > USER.BBS", "USER.BBS", O_WRONLY | O_TRUNC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string user_file = UserFile({JohnDoe(), JohnDoe()});
    dir.WriteFile(c.user_file_name, user_file);
    const int out = ::open(dir.Path(c.user_file_name).c_str(), c.flags);
    ASSERT_GE(out, 0);
    const std::string before_run = dir.ReadFile(c.user_file_name);
    const harness::Spawned result =
        harness::Spawn(kProgram, dir, {}, out, nullptr);
    ::close(out);

    EXPECT_EQ(result.exit_code, 1) << harness::Printable(result.screen_raw);
    EXPECT_EQ(harness::InterpretScreen(result.screen_raw),
              StoppedBeforeLoopScreen("", kUserFileRefused));
    EXPECT_EQ(harness::Printable(dir.ReadFile(c.user_file_name)),
              harness::Printable(before_run));
    EXPECT_EQ(dir.List(), std::vector<std::string>{c.user_file_name});
  }
}

}  // namespace
}  // namespace userkit
