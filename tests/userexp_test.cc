// The real userexp, run in a directory of its own as a sysop would run it:
// what it writes into the transfer file, what the screen shows, its exit code,
// and that USER.BBS comes out of every run untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fixtures/export_screen.h"
#include "tests/fixtures/maximus_builder.h"
#include "tests/fixtures/process_hold.h"
#include "tests/fixtures/transfer_text.h"
#include "tests/harness/run.h"
#include "tests/harness/screen.h"

namespace userkit {
namespace {

namespace mx = testing::mx;

using harness::Run;
using harness::RunOptions;
using harness::RunResult;
using harness::Step;
using harness::TempDir;
using testing::JohnDoe;
using testing::kJohnDoeLine;
using testing::MaximusRecordBuilder;
using testing::MaximusVersion;
using testing::UserFile;
using testing::export_screen::Banner;
using testing::export_screen::FinishedScreen;
using testing::export_screen::ProgressLine;

const std::string kProgram = USEREXP_PATH;
constexpr std::string_view kVersionLine = "1.0\r\n";
const std::string kAbortMessage = "User requested program abort......";
// The widest line a console shows without wrapping onto an empty one.
constexpr std::size_t kScreenWidth = 79;
const std::string kUserFileRefused =
    "<< ERROR >> Output filename may NOT be called USER.BBS";

// ---------------------------------------------------------------- screens

// A run stopped in the record loop: the count stays, a blank line, the
// message.
std::vector<std::string> StoppedInLoopScreen(const std::string& parameter,
                                             long count,
                                             const std::string& message) {
  std::vector<std::string> lines = Banner(parameter);
  lines.insert(lines.end(),
               {"Converting Maximus user data to comma-delimited format....",
                ProgressLine(count), "", message});
  return lines;
}

// A run stopped before the loop: two blank lines below the banner, the
// message.
std::vector<std::string> StoppedBeforeLoopScreen(const std::string& parameter,
                                                 const std::string& message) {
  std::vector<std::string> lines = Banner(parameter);
  lines.insert(lines.end(), {"", "", message});
  return lines;
}

// ---------------------------------------------------------------- files

// The line of a user whose numbers are all zero.
std::string ZeroUserLine(std::string_view name, std::string_view city = "",
                         std::string_view password = "",
                         std::string_view phone = "") {
  std::string line(name);
  line += ',';
  line += city;
  line += ',';
  line += password;
  line += ",0,0,0,0,NOANSI,NOIBM,0,0,0,0,0,0,0,0,,0,0,0,0,,,,,,";
  line += phone;
  line += ",\r\n";
  return line;
}

std::string NumberedName(long number) {
  char name[32];
  std::snprintf(name, sizeof name, "USER %06ld", number);
  return name;
}

// count users named USER 000001 and on, with all numbers zero: the bytes of
// USER.BBS and of the transfer file they must give.
struct NumberedUsers {
  std::string user_file;
  std::string transfer_file;
};

NumberedUsers MakeNumberedUsers(long count) {
  NumberedUsers users;
  users.user_file.reserve(count * mx::kRecordSize);
  users.transfer_file = kVersionLine;
  for (long number = 1; number <= count; ++number) {
    MaximusRecordBuilder record;
    record.SetText(mx::kName, NumberedName(number));
    users.user_file += record.str();
    users.transfer_file += ZeroUserLine(NumberedName(number));
  }
  return users;
}

// What every transfer file must be, whole or cut short: the version line,
// then lines of exactly 28 commas, each ended by CR LF. Returns the number of
// user lines.
long ExpectCompleteLines(const std::string& file) {
  if (file.empty()) return 0;
  EXPECT_TRUE(file.starts_with(kVersionLine)) << harness::Printable(file);
  EXPECT_TRUE(file.ends_with("\r\n"))
      << "ends with "
      << harness::Printable(
             file.substr(file.size() - std::min<std::size_t>(file.size(), 80)));
  long lines = 0;
  std::size_t start = kVersionLine.size();
  while (start < file.size()) {
    std::size_t end = file.find("\r\n", start);
    if (end == std::string::npos) end = file.size();
    const std::string_view line(file.data() + start, end - start);
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 28)
        << "line " << lines + 1 << ": " << harness::Printable(line);
    ++lines;
    start = end + 2;
  }
  return lines;
}

void ExpectRunTimeErrorLine(const std::string& bytes, int result) {
  char pattern[80];
  std::snprintf(pattern, sizeof pattern,
                "Runtime error %03d at [0-9A-F]{4}:[0-9A-F]{4}\\.\\r?\\n",
                result);
  EXPECT_TRUE(std::regex_match(bytes, std::regex(pattern)))
      << "standard output: " << harness::Printable(bytes);
}

RunResult Export(const TempDir& dir, std::vector<std::string> args,
                 RunOptions options = {}) {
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

// ---------------------------------------------------------------- spawning
//
// Two situations the harness does not set up: standard output opened on an
// existing file without emptying it (as "userexp >> USER.BBS" does), and keys
// that are already waiting when the program starts, so that the poll that
// takes each of them is known in advance.

struct Spawned {
  int exit_code = -1;
  std::string screen_raw;
};

// Starts userexp in dir with stdout_fd as standard output and waits for it.
// With typed_keys, a pseudo-terminal is its controlling terminal, standard
// input and error, and the keys are typed into it before the program starts;
// otherwise it has no terminal and standard error is the screen. A
// file_size_limit of 0 or more keeps every file it writes from growing past
// that many bytes, as a full disk would.
Spawned Spawn(const TempDir& dir, const std::vector<std::string>& args,
              int stdout_fd, const std::string* typed_keys,
              long file_size_limit = -1) {
  Spawned result;
  int screen_read = -1;
  int screen_write = -1;
  if (typed_keys != nullptr) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (::openpty(&screen_read, &screen_write, nullptr, nullptr, &size) != 0) {
      ADD_FAILURE() << "openpty failed";
      return result;
    }
    const ssize_t typed =
        ::write(screen_read, typed_keys->data(), typed_keys->size());
    EXPECT_EQ(typed, static_cast<ssize_t>(typed_keys->size()));
  } else {
    int fds[2];
    if (::pipe(fds) != 0) {
      ADD_FAILURE() << "pipe failed";
      return result;
    }
    screen_read = fds[0];
    screen_write = fds[1];
  }
  const int input =
      typed_keys != nullptr ? screen_write : ::open("/dev/null", O_RDONLY);
  std::vector<std::string> words = {kProgram};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    if (typed_keys != nullptr) ::ioctl(screen_write, TIOCSCTTY, 0);
    ::dup2(input, 0);
    ::dup2(stdout_fd, 1);
    ::dup2(screen_write, 2);
    ::close(screen_read);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    if (file_size_limit >= 0) {
      const rlimit limit{static_cast<rlim_t>(file_size_limit),
                         static_cast<rlim_t>(file_size_limit)};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(screen_write);
  if (typed_keys == nullptr) ::close(input);
  ::fcntl(screen_read, F_SETFL, ::fcntl(screen_read, F_GETFL) | O_NONBLOCK);

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool open = true;
  bool reaped = false;
  int status = 0;
  while (open || !reaped) {
    if (!reaped && ::waitpid(pid, &status, WNOHANG) == pid) reaped = true;
    pollfd readable{screen_read, POLLIN, 0};
    ::poll(&readable, open ? 1 : 0, 10);
    if (open) open = harness::ReadAvailable(screen_read, &result.screen_raw);
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "userexp did not end; killed";
      ::kill(pid, SIGKILL);
      if (!reaped) ::waitpid(pid, &status, 0);
      break;
    }
  }
  ::close(screen_read);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

// ================================================================ tests

TEST(Userexp, WorkedExampleGoesIntoTheNamedFile) {
  TempDir dir;
  dir.WriteFile("USER.BBS", JohnDoe().str());
  // An existing file of that name is emptied and rewritten.
  dir.WriteFile("out.txt", std::string(5000, 'x'));
  const RunResult result = Export(dir, {"out.txt"});

  EXPECT_EQ(result.exit_code, 0) << result.Summary();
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

TEST(Userexp, MoreThanOneParameterIsRefusedAfterTheBanner) {
  // Each argument is one parameter, blanks and all.
  const std::vector<std::vector<std::string>> command_lines = {
      {"a.txt", "b.txt"}, {"a.txt", "b.txt", "c.txt"}};
  for (const std::vector<std::string>& args : command_lines) {
    SCOPED_TRACE(harness::Printable(args[0]));
    TempDir dir;
    const std::string user_file = UserFile({JohnDoe()});
    dir.WriteFile("USER.BBS", user_file);
    const RunResult result = Export(dir, args);

    EXPECT_EQ(result.exit_code, 1) << result.Summary();
    EXPECT_EQ(result.screen,
              StoppedBeforeLoopScreen(
                  "a.txt", "<< ERROR >> Too many parameters on command line"))
        << result.Summary();
    EXPECT_EQ(dir.List(), std::vector<std::string>{"USER.BBS"});
    EXPECT_EQ(dir.ReadFile("USER.BBS"), user_file);
  }
}

// The name is used whole: a cut name could overwrite an unrelated file or
// land in the wrong directory.
TEST(Userexp, LongOutputNameIsUsedWhole) {
  TempDir dir;
  dir.MakeDirectory("a-directory-with-a-long-name");
  dir.WriteFile("USER.BBS", UserFile({JohnDoe()}));
  dir.WriteFile("userlist-2024-01.txt", "unrelated\r\n");
  const std::string expected =
      std::string(kVersionLine) + std::string(kJohnDoeLine);
  for (const std::string& parameter : std::vector<std::string>{
           "userlist-2024-01.txt.new",
        "a-directory-with-a-long-name/" + std::string(230, 'u') + ".txt"}) {
    SCOPED_TRACE(parameter);
    const RunResult result = Export(dir, {parameter});
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    EXPECT_EQ(result.screen, FinishedScreen(parameter, 1)) << result.Summary();
    EXPECT_EQ(dir.ReadFile(parameter), expected);
  }
  EXPECT_EQ(dir.ReadFile("userlist-2024-01.txt"), "unrelated\r\n");
  EXPECT_EQ(dir.List(),
            (std::vector<std::string>{"USER.BBS", "a-directory-with-a-long-name",
                                      "userlist-2024-01.txt",
                                      "userlist-2024-01.txt.new"}));
}

// Every spelling of an output name that reaches USER.BBS is refused before
// any file is created or emptied. Names are case-blind, as on DOS.
TEST(Userexp, OutputNameReachingTheUserFileIsRefused) {
  struct Case {
    const char* what;
    const char* user_file_name;  // the name on disk
    std::string parameter;
    std::function<void(const TempDir&)> prepare;
  };
  const auto none = [](const TempDir&) {};
  const auto subdirectory = [](const TempDir& dir) {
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
    const Spawned result = Spawn(dir, {}, out, nullptr);
    ::close(out);

    EXPECT_EQ(result.exit_code, 1) << harness::Printable(result.screen_raw);
    EXPECT_EQ(harness::InterpretScreen(result.screen_raw),
              StoppedBeforeLoopScreen("", kUserFileRefused));
    EXPECT_EQ(harness::Printable(dir.ReadFile(c.user_file_name)),
              harness::Printable(before_run));
    EXPECT_EQ(dir.List(), std::vector<std::string>{c.user_file_name});
  }
}

// Esc or Ctrl-C in the middle of a long export: the run ends with exit code 2
// and the transfer file holds only whole lines, the first ones of the export.
// The transfer file is a named pipe (or standard output is one) that the test
// stops reading after 64 KiB; the key is typed while the export waits on it,
// so it always lands inside the record loop, with most of the export still to
// come.
TEST(Userexp, AbortKeyLeavesOnlyCompleteLines) {
  constexpr long kUsers = 200000;
  constexpr std::size_t kHoldAt = 65536;
  const NumberedUsers users = MakeNumberedUsers(kUsers);
  struct Case {
    const char* what;
    std::string key;
    bool named;  // otherwise standard output
  };
  const std::vector<Case> cases = {
      {"Esc", "\x1b", true},
      {"Ctrl-C", "\x03", true},
      {"Esc, transfer file on standard output", "\x1b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.WriteFile("USER.BBS", users.user_file);
    const std::string pipe_name = c.named ? "out.txt" : "out.fifo";
    testing::hold::FifoReader reader(dir.Path(pipe_name), kHoldAt);
    RunOptions options;
    options.terminal = true;
    options.steps = {{.keys = c.key,
                      .ready = [&](pid_t) { return reader.Held(); },
                      .action = [&](pid_t, int) { reader.Release(); }}};
    options.timeout_ms = 120000;
    std::vector<std::string> args;
    if (c.named) {
      args.push_back(pipe_name);
    } else {
      options.stdout_path = pipe_name;
    }
    const RunResult result = Export(dir, args, options);
    const std::string file = reader.Finish();

    EXPECT_TRUE(result.terminal_restored)
        << harness::DescribeTerminalDifference(result.terminal_before,
                                               result.terminal_after);
    const long lines = ExpectCompleteLines(file);
    EXPECT_TRUE(users.transfer_file.starts_with(file))
        << "the lines written are not the first lines of the export";
    EXPECT_EQ(result.exit_code, 2) << result.Summary();
    EXPECT_GE(file.size(), kHoldAt);
    EXPECT_LT(lines, kUsers);
    EXPECT_EQ(result.screen,
              StoppedInLoopScreen(c.named ? pipe_name : "", lines,
                                  kAbortMessage))
        << result.Summary();
  }
}

// Keys typed before the run waits in the keyboard queue; each poll takes one.
// The exporter polls twice per record, before reading it and before
// converting it, deleted users included, so an Esc behind n other keys is
// taken by poll n + 1. The user file: ANNA, BERT (deleted), CARL (deleted),
// DORA, EMIL, FRED.
TEST(Userexp, AbortKeyIsPolledTwicePerRecordDeletedUsersIncluded) {
  MaximusRecordBuilder anna, bert, carl, dora, emil, fred;
  anna.SetText(mx::kName, "ANNA");
  bert.SetText(mx::kName, "BERT").SetDeleted();
  carl.SetText(mx::kName, "CARL").SetDeleted();
  dora.SetText(mx::kName, "DORA");
  emil.SetText(mx::kName, "EMIL");
  fred.SetText(mx::kName, "FRED");
  const std::string user_file = UserFile({anna, bert, carl, dora, emil, fred});
  struct Case {
    int keys_before_esc;
    std::vector<std::string> written;
  };
  const std::vector<Case> cases = {
      {0, {}},                // before reading ANNA
      {1, {}},                // before converting ANNA
      {2, {"ANNA"}},          // before reading BERT
      {3, {"ANNA"}},          // before converting BERT
      {6, {"ANNA"}},          // before reading DORA
      {8, {"ANNA", "DORA"}},  // before reading EMIL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.keys_before_esc) + " keys before Esc");
    TempDir dir;
    dir.WriteFile("USER.BBS", user_file);
    const int null_output = ::open("/dev/null", O_WRONLY);
    const std::string keys = std::string(c.keys_before_esc, 'x') + "\x1b";
    const Spawned result = Spawn(dir, {"out.txt"}, null_output, &keys);
    ::close(null_output);

    EXPECT_EQ(result.exit_code, 2)
        << harness::Printable(result.screen_raw, 2000);
    std::string expected(kVersionLine);
    for (const std::string& name : c.written) expected += ZeroUserLine(name);
    EXPECT_EQ(dir.ReadFile("out.txt"), expected);
    const std::vector<std::string> screen =
        harness::InterpretScreen(result.screen_raw);
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen.back(), kAbortMessage);
  }
}

// Another program stops the run with SIGSTOP, which cannot be caught, and a
// shell puts the terminal back in line mode while it is stopped; on SIGCONT
// the program takes its keyboard mode again, so Esc is not echoed and
// aborts. The export waits on a pipe that nobody reads yet, so nothing but
// the Esc can end it: the reader comes once the keyboard mode is back and
// the Esc typed.
TEST(Userexp, EscAbortsAfterAnUncaughtStopAndALineModeReset) {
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
  const RunResult result = harness::Run(kProgram, dir, options);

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

// Appended to a file that already holds text (userexp >> EXPORT.TXT), the
// export is cut back to its own last complete line when the disk fills up;
// what the file held before stays as it was. (A new file, named or standard
// output, on a full disk: FaultDiskFull in fault_disk_full_test.cc.)
TEST(Userexp, DiskFullWhileAppendingToStandardOutputLeavesWholeLines) {
  const NumberedUsers users = MakeNumberedUsers(3000);
  const std::string earlier = "1.0\r\n" + ZeroUserLine("EARLIER USER");
  for (const long limit : {1001L, 150001L}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    TempDir dir;
    dir.WriteFile("USER.BBS", users.user_file);
    dir.WriteFile("EXPORT.TXT", earlier);
    const int out = ::open(dir.Path("EXPORT.TXT").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(out, 0);
    const Spawned result = Spawn(dir, {}, out, nullptr, limit);
    ::close(out);

    EXPECT_EQ(result.exit_code, 101) << harness::Printable(result.screen_raw);
    std::string file = dir.ReadFile("EXPORT.TXT");
    ASSERT_TRUE(file.starts_with(earlier));
    file.erase(0, earlier.size());
    // The run-time error line goes to the screen, never into the data.
    EXPECT_EQ(file.find("Runtime error"), std::string::npos)
        << harness::Printable(file.substr(file.size() -
                                          std::min<std::size_t>(file.size(), 100)));
    const std::vector<std::string> screen =
        harness::InterpretScreen(result.screen_raw);
    ASSERT_FALSE(screen.empty()) << "nothing on the screen";
    ExpectRunTimeErrorLine(screen.back() + "\r\n", 101);
    EXPECT_TRUE(users.transfer_file.starts_with(file));
    EXPECT_TRUE(file.empty() || file.ends_with("\r\n"))
        << "the export ends in a partial line: ..."
        << harness::Printable(file.substr(
               file.size() - std::min<std::size_t>(file.size(), 100)));
  }
}

// A disk with room for exactly the whole export is not full.
TEST(Userexp, DiskWithRoomForExactlyTheExportTakesItWhole) {
  const NumberedUsers users = MakeNumberedUsers(3000);
  TempDir dir;
  dir.WriteFile("USER.BBS", users.user_file);
  RunOptions options;
  options.file_size_limit = static_cast<long>(users.transfer_file.size());
  const RunResult result = Export(dir, {"out.txt"}, options);

  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(result.screen, FinishedScreen("out.txt", 3000)) << result.Summary();
  EXPECT_TRUE(dir.ReadFile("out.txt") == users.transfer_file);
}

}  // namespace
}  // namespace userkit
