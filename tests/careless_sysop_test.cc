// The real programs against what a careless or unlucky sysop hands them: a
// USER.BBS whose first record names a record length no Maximus writes, a
// password of nothing but commas, a transfer file edited into mixed line
// ends, and a run stopped from outside while a shell puts the terminal back
// in line mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/maximus_record.h"
#include "tests/fixtures/maximus_builder.h"
#include "tests/fixtures/transfer_text.h"
#include "tests/fixtures/userlog_builder.h"
#include "tests/harness/run.h"

namespace userkit {
namespace {

using harness::RunOptions;
using harness::RunResult;
using harness::Step;
using harness::TempDir;
using testing::JohnDoe;
using testing::MaximusRecordBuilder;
using testing::MaximusVersion;
using testing::UserFile;
using userlog_fixture::kRecordBytes;
using userlog_fixture::OldUserLog;
using userlog_fixture::PatternedHeader;
using userlog_fixture::RecordOf;

const std::string kUserexp = USEREXP_PATH;
const std::string kUserimp = USERIMP_PATH;
constexpr std::size_t kScreenWidth = 79;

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

// The exporter's answer to the length code of the first record and to the
// passwords it cannot carry. A refused file leaves nothing behind: no
// transfer file, nothing on standard output, an older transfer file as it
// was. A user whose password was a digest or commas only gets 8 new letters
// and digits (shown here as "new"), and one line counts them all.
TEST(CarelessSysop,
     ExporterRefusesUnknownRecordLengthsAndReplacesLostPasswords) {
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
    const RunResult result = harness::Run(kUserexp, dir, options);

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
        const RunResult again = harness::Run(kUserexp, dir, options);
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

// A transfer file saved with LF line ends, in which a few lines still end in
// CR LF (the last one among them): every line is a user, and --check reads
// the file as the import does.
TEST(CarelessSysop, TransferFileOfMixedLineEndsImportsEveryUser) {
  const std::vector<std::string> names = {"ANN", "BOB", "CAT", "DAN", "EVE"};
  std::string transfer = "1.0\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    transfer += names[i] +
                ",CITY,PW,50,0,0,0,ANSI,IBM,80,1,0,0,0,0,0,24,,0,0,"
                "0,0,,,,,,555,";
    transfer += i == 2 || i + 1 == names.size() ? "\r\n" : "\n";
  }
  TempDir dir;
  dir.WriteFile("USERLOG.BBS", OldUserLog(PatternedHeader(), 2));
  dir.WriteFile("USERS.TXT", transfer);

  RunOptions check;
  check.args = {"--check", "USERS.TXT"};
  const RunResult checked = harness::Run(kUserimp, dir, check);
  EXPECT_EQ(checked.exit_code, 0) << checked.Summary();

  RunOptions options;
  options.args = {"USERS.TXT"};
  const RunResult result = harness::Run(kUserimp, dir, options);
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  ASSERT_FALSE(result.screen.empty());
  EXPECT_EQ(result.screen.back(), "<<Finished converting 5 records>>")
      << result.Summary();
  const std::string log = dir.ReadFile("USERLOG.BBS");
  ASSERT_EQ(log.size(), (names.size() + 1) * kRecordBytes);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string record = RecordOf(log, i + 1);
    EXPECT_EQ(record.substr(0, names[i].size() + 6),
              names[i] + '\0' + "CITY" + '\0')
        << "record " << i + 1;
  }
}

// Another program stops the run with SIGSTOP, which cannot be caught, and a
// shell puts the terminal back in line mode while it is stopped; on SIGCONT
// the program takes its keyboard mode again, so Esc is not echoed and
// aborts. The export waits on a pipe that nobody reads yet, so nothing but
// the Esc can end it: the reader comes once the keyboard mode is back and
// the Esc typed.
TEST(CarelessSysop, EscAbortsAfterAnUncaughtStopAndALineModeReset) {
  TempDir dir;
  dir.WriteFile("USER.BBS", UserFile({JohnDoe(), JohnDoe()}));
  ASSERT_EQ(::mkfifo(dir.Path("out.fifo").c_str(), 0600), 0);
  int reader = -1;
  const auto stopped = [](pid_t program, int) {
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(program), &info,
             WSTOPPED | WEXITED | WNOWAIT);
  };
  int terminal_seen = -1;  // the terminal's master side, once a step gave it
  const auto to_line_mode = [&](pid_t program, int terminal) {
    terminal_seen = terminal;
    stopped(program, terminal);
    termios modes{};
    ASSERT_EQ(::tcgetattr(terminal, &modes), 0);
    modes.c_lflag |= ICANON | ECHO | ISIG;
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &modes), 0);
  };
  const auto keyboard_mode = [&](pid_t) {
    termios modes{};
    return ::tcgetattr(terminal_seen, &modes) == 0 &&
           (modes.c_lflag & (ICANON | ECHO)) == 0;
  };
  const auto come_to_read = [&](pid_t, int) {
    reader = ::open(dir.Path("out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
  };
  RunOptions options;
  options.terminal = true;
  options.args = {"out.fifo"};
  options.timeout_ms = 15000;
  Step stop{"Output file is: out.fifo", "", SIGSTOP};
  Step reset_and_continue{"", "", SIGCONT};
  reset_and_continue.action = to_line_mode;
  Step escape{"", "\x1b"};
  escape.ready = keyboard_mode;
  escape.action = come_to_read;
  options.steps = {stop, reset_and_continue, escape};
  const RunResult result = harness::Run(kUserexp, dir, options);

  EXPECT_EQ(result.exit_code, 2) << result.Summary();
  ASSERT_FALSE(result.screen.empty());
  EXPECT_EQ(result.screen.back(), "User requested program abort......")
      << result.Summary();
  EXPECT_EQ(result.screen_raw.find("^["), std::string::npos)
      << result.Summary();
  EXPECT_TRUE(result.terminal_restored) << harness::DescribeTerminalDifference(
      result.terminal_before, result.terminal_after);
  ASSERT_GE(reader, 0) << "the reader never came";
  char got[64] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 5);
  EXPECT_EQ(std::string(got), "1.0\r\n");
  ::close(reader);
}

}  // namespace
}  // namespace userkit
