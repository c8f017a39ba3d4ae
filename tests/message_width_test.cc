// Every message the kit adds to the programs, as the real programs show it:
// on the screen and in the --check report, no line reaches the 80th column,
// where a Windows console wraps onto an empty line. The names in them are as
// long as the messages take (20 or 60 characters), with blanks, so a line
// can only fit by wrapping at a word.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "formats/maximus_record.h"
#include "shared/messages.h"
#include "tests/fixtures/maximus_builder.h"
#include "tests/fixtures/userlog_builder.h"
#include "tests/harness/run.h"

namespace {

using harness::RunOptions;
using harness::RunResult;
using harness::TempDir;
using userkit::testing::JohnDoe;
using userkit::testing::MaximusVersion;
using userkit::testing::UserFile;
using userlog_fixture::TransferRow;

// Runs the three real programs, each case in a fresh directory, and measures every line they
// print. A MessageCase gives the program, its arguments, a setup that creates the files leading to
// one message, and a text proving that the message came up. The test joins screen and standard
// output, looks for that text with line breaks ignored, then holds each line to
// userkit::kMessageWidth. The program paths are macros that the build has to define.
const std::string kUserexp = USEREXP_PATH;
const std::string kUserimp = USERIMP_PATH;
const std::string kUserview = USERVIEW_PATH;

// 60 characters with blanks, the most of a name a message quotes.
const std::string kLongName =
    "Transfer file of the Main Street BBS from April, users A to Z";

// The code must be set before the record is cut. It lies at offset 161, inside the 180 bytes kept,
// so both halves of the 360-byte result carry it.
std::string Maximus1File() {
  auto first = JohnDoe();
  first.SetByte(userkit::testing::mx::kLengthCode,
                userkit::testing::mx::kLengthCodeMaximus1);
  return first.str().substr(0, 180) + first.str().substr(0, 180);
}

void PutTbbsLog(const TempDir& dir) {
  dir.WriteFile("USERLOG.BBS", userlog_fixture::OldUserLog(
                                   userlog_fixture::PatternedHeader(), 1));
}

// Text that ends in a newline gives no extra empty line, and empty text gives no lines at all.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Without this a line ending in CR LF would count as one character too long.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// An empty setup means that the arguments alone, or the lack of a file, lead to the message. The
// shown text is looked up after runs of blanks and line breaks have become single spaces, so it
// must be written with single spaces itself.
struct MessageCase {
  const char* what;
  std::string program;
  std::vector<std::string> args;
  std::function<void(const TempDir&)> setup;
  // A text the run must show, so the case is known to reach its message.
  std::string shown;
};

TEST(MessageWidths, KitMessagesFitTheScreen) {
  const TransferRow typical = TransferRow::Typical("JOHN DOE");
  // One file gathers many faults for a single --check run: 30-character texts, three long texts in
  // a row, a level in words, the same name in two letter cases, and a last line without its final
  // character.
  const std::string faulty = userlog_fixture::TransferFile(
      {TransferRow::Typical(std::string(30, 'N'))
           .Set(2, std::string(30, 'C'))
           .Line(),
       TransferRow::Typical("A")
           .Set(23, std::string(40, 'a'))
           .Set(24, std::string(40, 'b'))
           .Set(25, std::string(40, 'c'))
           .Line(),
       TransferRow::Typical("A long name with blanks in it")
           .Set(4, "a level given in words, far too long for the column")
           .Line(),
       TransferRow::Typical("John Doe").Line(), typical.Line(),
       typical.Line().substr(0, typical.Line().size() - 1)});

  const MessageCase cases[] = {
      {"userexp on a Maximus 1.x file", kUserexp, {"OUT.TXT"},
       [](const TempDir& dir) { dir.WriteFile("USER.BBS", Maximus1File()); },
       "Maximus 1.x"},
      {"userexp, USER.BBS in two letter cases", kUserexp, {"OUT.TXT"},
       [](const TempDir& dir) {
         dir.WriteFile("USER.BBS", Maximus1File());
         // The case needs a file system that tells letter case apart; on any other, this write
         // would land on the first file.
         dir.WriteFile("user.bbs", Maximus1File());
       },
       "letter case"},
      {"userexp, new passwords", kUserexp, {"OUT.TXT"},
       [](const TempDir& dir) {
         auto digest = JohnDoe(MaximusVersion::k3);
         digest.SetDigestPassword();
         dir.WriteFile("USER.BBS", UserFile({digest, digest}));
       },
       "new passwords"},
      {"userimp, USERLOG.BBS in two letter cases", kUserimp, {kLongName},
       [](const TempDir& dir) {
         PutTbbsLog(dir);
         dir.WriteFile("userlog.bbs", "");
         dir.WriteFile(kLongName, "1.0\r\n");
       },
       "letter case"},
      {"userimp, a pipe with a long name", kUserimp, {kLongName},
       [](const TempDir& dir) {
         PutTbbsLog(dir);
         // Nothing opens the other end of the pipe, so a program that tried an ordinary blocking
         // open for reading would wait until the timeout. A failed ASSERT here leaves only the
         // lambda, and the program would still be run.
         ASSERT_EQ(mkfifo(dir.Path(kLongName).c_str(), 0600), 0);
       },
       "not a plain file"},
      {"userimp --check, every kind of warning", kUserimp,
       {"--check", "--show-passwords", kLongName},
       [&faulty](const TempDir& dir) {
         PutTbbsLog(dir);
         // Mode 0444 makes the existing backup read-only, a condition that the rows of the input
         // file cannot bring about.
         dir.WriteFile("ULOGBBS.BAK", "old backup", 0444);
         // Capturing faulty by reference holds because the setup is called within this test, while
         // the string still exists.
         dir.WriteFile(kLongName, faulty);
       },
       "Summary: something looks wrong"},
      {"userimp --check, no users", kUserimp, {"--check"},
       [](const TempDir& dir) {
         PutTbbsLog(dir);
         dir.WriteFile("input.txt", "1.0\r\n");
       },
       "no user lines"},
      {"userimp, an unknown option", kUserimp,
       {"--an-option-long-enough-to-need-a-second-line"}, nullptr,
       "unknown option"},
      {"userimp, passwords without --check", kUserimp, {"--show-passwords"},
       nullptr, "goes only with"},
      {"userview on a Maximus 1.x file", kUserview, {kLongName},
       [](const TempDir& dir) { dir.WriteFile(kLongName, Maximus1File()); },
       "Maximus 1.x"},
      {"userview on some other file", kUserview, {kLongName},
       [](const TempDir& dir) { dir.WriteFile(kLongName, "notes\n"); },
       "is not a file of this migration"},
      {"userview, no file", kUserview, {}, nullptr, "no file named"},
      {"userview, a missing file", kUserview, {kLongName}, nullptr,
       "not found"},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // Calling an empty std::function would throw, and several cases have no setup.
    if (c.setup) c.setup(dir);
    RunOptions options;
    options.args = c.args;
    options.timeout_ms = 10000;
    const RunResult result = harness::Run(c.program, dir, options);
    // A message may go to either stream, so both are searched and measured. If the screen text
    // lacks a final newline, its last line is measured together with the first line of standard
    // output.
    const std::string shown = result.screen_raw + result.stdout_bytes;
    // The words as read, whatever line they wrapped onto.
    const std::string read = std::regex_replace(shown, std::regex("\\s+"), " ");
    // Checked before the widths, because a run that printed something else could fit the screen
    // and prove nothing. It is fatal, so the cases after a failing one are not run.
    ASSERT_NE(read.find(c.shown), std::string::npos) << result.Summary();
    for (const std::string& line : LinesOf(shown)) {
      // The length is counted in bytes, and a line of exactly kMessageWidth still passes.
      EXPECT_LE(line.size(), userkit::kMessageWidth) << line;
    }
  }
}

}  // namespace
