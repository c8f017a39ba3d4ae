// The fatal-error path both programs end by: each message selector's text,
// the I/O results and the text each gives, the generic stop's "Runtime
// error" line and its call-site codes, and a run ended by each of them, in a
// child process, with what reaches the screen and the data and the exit code.
#include "shared/fatal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "shared/console.h"
#include "shared/text.h"
#include "tests/fixtures/scratch_directory.h"

namespace userkit {
namespace {

// Copies the bytes into an owning string, so the result stays valid when the Text passed in is a
// temporary. The copy goes by length, so a zero byte inside the text is kept.
std::string Bytes(const Text& text) { return std::string(text.view()); }

// Both composers answer with this for a selector that has no pattern, and the text argument is
// dropped.
constexpr const char* kUnknownSelector = "...don't know what though!!!";

// ---------------------------------------------------------------- selectors

struct SelectorCase {
  // Held as an int so that SCOPED_TRACE prints a number; a std::uint8_t would be streamed as a
  // character. Rows must stay within 0 to 255, because the value is narrowed at the call.
  int selector;
  std::string text;
  std::string message;
};

// Patterns that use the text keep their fixed part when it is empty, so selector 98 with "" still
// ends in a colon and a space. Selectors 1 and 2 give the same message whatever text comes with
// them.
TEST(ExporterMessages, EachSelectorHasItsPattern) {
  // Selector 3 has a pattern in the importer's table and none here, so its row shows that the two
  // programs' selector sets are separate. The other unknown rows sit beside known values, such as
  // 97 and 100 around 98 and 99.
  const SelectorCase cases[] = {
      {1, "", "Too many parameters on command line"},
      {1, "ignored", "Too many parameters on command line"},
      {2, "", "Output filename may NOT be called USER.BBS"},
      {2, "OUT.TXT", "Output filename may NOT be called USER.BBS"},
      {98, "bad state", "Program Error: bad state"},
      {98, "", "Program Error: "},
      {99, "plain words", "plain words"},
      {99, "", ""},
      {255, "User requested program abort......",
       "User requested program abort......"},
      {0, "x", kUnknownSelector},
      {3, "2.0", kUnknownSelector},
      {4, "x", kUnknownSelector},
      {97, "x", kUnknownSelector},
      {100, "x", kUnknownSelector},
      {254, "x", kUnknownSelector},
  };
  for (const SelectorCase& c : cases) {
    SCOPED_TRACE(c.selector);
    EXPECT_EQ(Bytes(ComposeExporterMessage(
                  static_cast<std::uint8_t>(c.selector), Text(c.text))),
              c.message);
  }
}

TEST(ImporterMessages, EachSelectorHasItsPattern) {
  // Selectors 1 and 2 mean something else here than in the exporter, and both put the text in
  // quotes. An empty text leaves its surroundings untouched: selector 1 shows an empty pair of
  // quotes, selector 3 two spaces in a row.
  const SelectorCase cases[] = {
      {1, "USERLOG.BBS", "Unable to find file \"USERLOG.BBS\""},
      {1, "", "Unable to find file \"\""},
      {2, "input.txt", "Input file \"input.txt\" not found"},
      {3, "2.0", "Input file version 2.0 is not supported yet"},
      {3, "", "Input file version  is not supported yet"},
      {98, "Tried to read beyond eof",
       "Program Error: Tried to read beyond eof"},
      {99, "Too many parameters", "Too many parameters"},
      {255, "Abort requested by user......", "Abort requested by user......"},
      {0, "x", kUnknownSelector},
      {4, "x", kUnknownSelector},
      {9, "x", kUnknownSelector},
      {97, "x", kUnknownSelector},
      {254, "x", kUnknownSelector},
  };
  for (const SelectorCase& c : cases) {
    SCOPED_TRACE(c.selector);
    EXPECT_EQ(Bytes(ComposeImporterMessage(
                  static_cast<std::uint8_t>(c.selector), Text(c.text))),
              c.message);
  }
}

TEST(ImporterMessages, TextIsTakenByteForByte) {
  // The length must be given: built from the literal alone, the string would stop at the zero byte
  // and hold just "A". The four bytes are A, zero, B and 0xE9.
  const std::string name("A\0B\xe9", 4);
  EXPECT_EQ(Bytes(ComposeImporterMessage(2, Text(name))),
            "Input file \"" + name + "\" not found");
}

// ---------------------------------------------------------------- I/O errors

TEST(IoErrorMessages, EveryResultHasItsSelectorAndText) {
  const std::string name = "USER.BBS";
  // Each row maps a result to the selector and the text before the selector's pattern is applied.
  // Result 100 therefore has no "Program Error: " here; the composer adds that for selector 98.
  // Some texts leave the file name out, as for results 4, 5 and 101.
  const std::map<int, std::pair<int, std::string>> rows = {
      {0, {99, "error zero USER.BBS"}},
      {2, {99, "File: USER.BBS not found"}},
      {3, {99, "Path not found: USER.BBS"}},
      {4, {99, "Too many files open"}},
      {5, {99, "File access denied"}},
      {6, {99, "File handle error"}},
      {12, {99, "Invalid file access code"}},
      {15, {99, "Invalid drive number: USER.BBS"}},
      {16, {99, "Can't remove current directory: USER.BBS"}},
      {17, {99, "Can't rename across drives"}},
      {100, {98, "Tried to read beyond eof"}},
      {101, {99, "The disk seems to be full!!"}},
      {102, {98, "File not assigned"}},
      {103, {98, "File not open"}},
      {104, {98, "File not open for input"}},
      {105, {98, "File not open for output"}},
      {106, {99, "Invalid numeric format in input file USER.BBS"}},
  };
  // The counter is an int because an eight-bit one would wrap from 255 to 0 and the loop would
  // never end. Results without a row, such as 1, must take the fallback text with their number in
  // it.
  for (int result = 0; result <= 255; ++result) {
    SCOPED_TRACE(result);
    const IoErrorMessage message =
        DescribeIoError(static_cast<IoResult>(result), Text(name));
    const auto row = rows.find(result);
    if (row != rows.end()) {
      EXPECT_EQ(message.selector, row->second.first);
      EXPECT_EQ(Bytes(message.text), row->second.second);
    } else {
      EXPECT_EQ(message.selector, 99);
      EXPECT_EQ(Bytes(message.text), "unknown I/O error (" +
                                         std::to_string(result) +
                                         ") filename: USER.BBS");
    }
  }
}

TEST(IoErrorMessages, FileNameIsCutTo20Characters) {
  const Text long_name("C:/BBS/MAX/USERS.OLD/USER.BBS");  // 29 characters
  // The first 20 characters run to the end of "USERS.OLD", so the nine of "/USER.BBS" are lost.
  // The cut applies to the name alone, and the words after it are still there.
  EXPECT_EQ(Bytes(DescribeIoError(2, long_name).text),
            "File: C:/BBS/MAX/USERS.OLD not found");
  EXPECT_EQ(Bytes(DescribeIoError(1, long_name).text),
            "unknown I/O error (1) filename: C:/BBS/MAX/USERS.OLD");
  EXPECT_EQ(Bytes(DescribeIoError(15, Text("ABCDEFGHIJKLMNOPQRSTUVWXY")).text),
            "Invalid drive number: ABCDEFGHIJKLMNOPQRST");
  // A name of exactly 20 characters is the longest that passes whole.
  EXPECT_EQ(Bytes(DescribeIoError(106, Text("12345678901234567890")).text),
            "Invalid numeric format in input file 12345678901234567890");
  // With an empty name the text keeps its trailing space.
  EXPECT_EQ(Bytes(DescribeIoError(0, Text()).text), "error zero ");
}

// ---------------------------------------------------------------- generic stop

TEST(RunTimeErrorLine, ThreeDigitsAndUpperCaseHexLocation) {
  // The high 16 bits of the location go before the colon and the low 16 bits after it, each padded
  // to four hex digits: 0x00100001 gives 0010:0001. The result is padded to three decimal digits,
  // so 5 becomes 005.
  const struct {
    int result;
    std::uint32_t location;
    const char* line;
  } cases[] = {
      {5, 0x1234ABCDu, "Runtime error 005 at 1234:ABCD."},
      {101, 0x0000FFFFu, "Runtime error 101 at 0000:FFFF."},
      {0, 0u, "Runtime error 000 at 0000:0000."},
      {30, 0xabcdef01u, "Runtime error 030 at ABCD:EF01."},
      {255, 0xFFFFFFFFu, "Runtime error 255 at FFFF:FFFF."},
      {100, 0x00100001u, "Runtime error 100 at 0010:0001."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(
        Bytes(RunTimeErrorLine(static_cast<IoResult>(c.result), c.location)),
        c.line);
  }
}

// The default arguments are evaluated where Here() is called, so the CallSite names the caller's
// file and line, not this function's. Calling it through another helper would give that helper's
// line every time.
CallSite Here(const char* file = __builtin_FILE(),
              unsigned line = __builtin_LINE()) {
  return {file, line};
}

TEST(CallSiteCode, TellsCallSitesApart) {
  // These three calls must stay on separate lines. A CallSite is built from a file and a line, so
  // two calls sharing a line would be the same site and have equal codes.
  const CallSite first = Here();
  const CallSite second = Here();
  const CallSite third = Here();
  EXPECT_NE(CallSiteCode(first), CallSiteCode(second));
  EXPECT_NE(CallSiteCode(second), CallSiteCode(third));
  // The third pair needs its own check, since two codes that both differ from the second could
  // still equal each other.
  EXPECT_NE(CallSiteCode(first), CallSiteCode(third));
  // The same site always gives the same code.
  EXPECT_EQ(CallSiteCode(first),
            CallSiteCode(CallSite{first.file, first.line}));
  // The same line in another file is another site.
  EXPECT_NE(CallSiteCode(CallSite{"exporter.cc", 120}),
            CallSiteCode(CallSite{"importer.cc", 120}));
}

// ---------------------------------------------------------------- ending a run

// The screen is standard error when there is no terminal, so the death tests
// see exactly what the user would see. Each runs in a fresh directory, where
// the generic stop's standard output can be caught in a file.
class FatalErrorTest : public userkit::testing::ScratchDirectoryTest {};

// Closing the program's files leaves a mark on the screen, after everything
// the fatal path wrote before it.
void MarkFilesClosed() {
  constexpr std::string_view kMark = "[files closed]\n";
  // write() bypasses stdio, so the mark cannot be left in a buffer when the process ends. The
  // result is stored just to keep the compiler from warning about an ignored return value.
  [[maybe_unused]] ssize_t n = write(STDERR_FILENO, kMark.data(), kMark.size());
}

// A failure while closing the files starts a second report.
void FailWhileClosing() { ReportIoError(6, Text("SECOND.TXT")); }

// Runs first inside each death test's child process, because the profile set here decides how the
// fatal path composes its message, what an abort prints and returns, and what is called to close
// files. A test can pass another close_files to make that last step misbehave.
void Start(Text (*compose)(std::uint8_t, const Text&),
           void (*close_files)() = MarkFilesClosed) {
  setsid();  // no controlling terminal: the screen is standard error
  platform::StartProcess(0, nullptr);
  // The composer's address picks the rest of the profile: the exporter aborts with exit code 2,
  // any other composer with the importer's code 9 and wording.
  const bool exporter = compose == ComposeExporterMessage;
  SetProgramProfile({compose, static_cast<std::uint8_t>(exporter ? 2 : 9),
                     exporter ? "User requested program abort......"
                              : "Abort requested by user......",
                     close_files});
}

// The pattern is anchored at both ends, here and in the tests below, so it covers all of standard
// error and a stray or repeated line fails. Result 2 maps to selector 99, whose pattern adds
// nothing, so the text follows the prefix directly.
TEST_F(FatalErrorTest, MissingFileShowsTwoLineEndsThenTheMessage) {
  EXPECT_EXIT(
      {
        Start(ComposeExporterMessage);
        ReportIoError(2, Text("USER.BBS"));
      },
      ::testing::ExitedWithCode(4),
      "^\n\n<< ERROR >> File: USER\\.BBS not found\n\\[files closed\\]\n$");
}

// Result 100 passes through both tables: DescribeIoError turns it into selector 98, then the
// composer puts "Program Error: " in front, after the "<< ERROR >> " prefix.
TEST_F(FatalErrorTest, ReadPastEndIsAProgramError) {
  EXPECT_EXIT(
      {
        Start(ComposeImporterMessage);
        ReportIoError(100, Text("USERLOG.BBS"));
      },
      ::testing::ExitedWithCode(4),
      "^\n\n<< ERROR >> Program Error: Tried to read beyond eof\n"
      "\\[files closed\\]\n$");
}

TEST_F(FatalErrorTest, UnknownResultShowsItsNumberAndCutName) {
  EXPECT_EXIT(
      {
        Start(ComposeImporterMessage);
        ReportIoError(1, Text("ABCDEFGHIJKLMNOPQRSTUVWXY"));
      },
      ::testing::ExitedWithCode(4),
      "^\n\n<< ERROR >> unknown I/O error \\(1\\) filename: "
      "ABCDEFGHIJKLMNOPQRST\n\\[files closed\\]\n$");
}

// AbortRun takes its exit code and wording from the profile, here 9 and the importer's text. The
// second half reaches the same form through FatalError, where selector 255 is what drops the
// prefix and the second argument is the exit code.
TEST_F(FatalErrorTest, AbortIsPrintedWithoutPrefix) {
  EXPECT_EXIT(
      {
        Start(ComposeImporterMessage);
        AbortRun();
      },
      ::testing::ExitedWithCode(9),
      "^\n\nAbort requested by user\\.\\.\\.\\.\\.\\.\n\\[files closed\\]\n$");
  EXPECT_EXIT(
      {
        Start(ComposeExporterMessage);
        FatalError(255, 2, Text("User requested program abort......"));
      },
      ::testing::ExitedWithCode(2),
      "^\n\nUser requested program abort\\.\\.\\.\\.\\.\\.\n"
      "\\[files closed\\]\n$");
}

TEST_F(FatalErrorTest, TextArgumentIsCutTo60CharactersBeforeThePattern) {
  std::string seventy;
  // Repeating the alphabet makes a cut in the wrong place visible: character 60 is H and character
  // 70 is R. Letters alone also need no escaping in the patterns below.
  for (int i = 0; i < 70; ++i) seventy += static_cast<char>('A' + i % 26);
  const std::string sixty = seventy.substr(0, 60);
  EXPECT_EXIT(
      {
        Start(ComposeImporterMessage);
        FatalError(99, 1, Text(seventy));
      },
      ::testing::ExitedWithCode(1),
      "^\n\n<< ERROR >> " + sixty + "\n\\[files closed\\]\n$");
  // The whole message is 100 characters long, 19 before the text and 21 after it, so the limit of
  // 60 applies to the argument and not to the finished message.
  EXPECT_EXIT(
      {
        Start(ComposeImporterMessage);
        FatalError(3, 3, Text(seventy));
      },
      ::testing::ExitedWithCode(3),
      "^\n\n<< ERROR >> Input file version " + sixty +
          " is not supported yet\n\\[files closed\\]\n$");
}

// Selector 7 has no exporter pattern, so "whatever" is lost, yet the exit code passed in, 5, is
// still the one returned.
TEST_F(FatalErrorTest, UnknownSelectorKeepsPrefixAndExitCode) {
  EXPECT_EXIT(
      {
        Start(ComposeExporterMessage);
        FatalError(7, 5, Text("whatever"));
      },
      ::testing::ExitedWithCode(5),
      "^\n\n<< ERROR >> \\.\\.\\.don't know what though!!!\n"
      "\\[files closed\\]\n$");
}

// A count is drawn left-aligned in eight columns and followed by eight backspaces: "12" takes six
// spaces. The two line ends before the message move the cursor off that line, so the message does
// not overwrite the count. In these literals \b is the backspace character, not a regex word
// boundary.
TEST_F(FatalErrorTest, ProgressCountStaysAboveTheMessage) {
  EXPECT_EXIT(
      {
        Start(ComposeImporterMessage);
        ShowProgress(1);
        ShowProgress(12);
        ReportIoError(5, Text("USERLOG.BBS"));
      },
      ::testing::ExitedWithCode(4),
      // An earlier count may or may not have been drawn; the last one stands
      // in its field with the cursor on its first column.
      "^(1       \b\b\b\b\b\b\b\b)?12      \b\b\b\b\b\b\b\b\n\n"
      "<< ERROR >> File access denied\n\\[files closed\\]\n$");
}

// FailWhileClosing calls ReportIoError while the first report is still under way. The second
// report must print nothing and must not change the exit code, which stays 2 instead of the 4 an
// I/O report gives. No closing mark appears, since this close function writes none.
TEST_F(FatalErrorTest, FailureWhileClosingKeepsTheFirstReport) {
  EXPECT_EXIT(
      {
        Start(ComposeImporterMessage, FailWhileClosing);
        FatalError(2, 2, Text("input.txt"));
      },
      ::testing::ExitedWithCode(2),
      "^\n\n<< ERROR >> Input file \"input\\.txt\" not found\n$");
}

// The generic stop names the line it was called from.
// clang-format off
[[noreturn]] void StopWithResult(IoResult result) { RunTimeError(result); } constexpr unsigned kStopLine = __LINE__;
// clang-format on

TEST_F(FatalErrorTest, GenericStopLineReachesTheScreenAndNeverTheData) {
  // Result 101 appears with both settings, so the same stop is seen with standard output marked as
  // data and not. The result is also the exit code expected of the child.
  const struct {
    int result;
    const char* digits;
    bool output_is_data;
  } cases[] = {{101, "101", false}, {5, "005", false}, {30, "030", true},
               {101, "101", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.digits) + (c.output_is_data ? " data" : ""));
    std::filesystem::remove("stdout.txt");  // each case finds its own
    // kStopLine is taken on the same source line as the RunTimeError call, so this CallSite yields
    // the code the stop itself reports. Moving either onto another line would make the expected
    // location wrong.
    const std::string expected = Bytes(RunTimeErrorLine(
        static_cast<IoResult>(c.result), CallSiteCode({__FILE__, kStopLine})));
    // "Runtime error 101 at" is 20 characters. Checking them against a literal pins the digits
    // separately from RunTimeErrorLine, which built the expected line.
    EXPECT_EQ(expected.substr(0, 20),
              std::string("Runtime error ") + c.digits + " at");
    // Standard output is a file here, not the screen (standard error), so
    // the line shows on the screen in any case; no files are closed.
    EXPECT_EXIT(
        {
          Start(ComposeExporterMessage);
          const int out =
              open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
          dup2(out, STDOUT_FILENO);
          SetStandardOutputCarriesData(c.output_is_data);
          StopWithResult(static_cast<IoResult>(c.result));
        },
        ::testing::ExitedWithCode(c.result),
        "^\n" + expected + "\r\n$");
    // EXPECT_EXIT captures standard error alone, so this file is how the child's standard output
    // gets back to the test. Without it the comparisons below mean nothing, hence an ASSERT, which
    // leaves the test.
    ASSERT_TRUE(std::filesystem::exists("stdout.txt"))
        << "the stopped process never opened its standard output file";
    const std::string line = Get("stdout.txt");
    // When standard output carries data, the line must go to the screen alone and the file stays
    // empty; otherwise the file receives it too.
    if (c.output_is_data) {
      EXPECT_EQ(line, "");
    } else {
      EXPECT_EQ(line, expected + "\r\n");
    }
  }
}

// Both descriptors refer to the same output here, so a line sent to each would show twice and
// break the anchored pattern. Unlike the test above, no line end comes first. The nine characters
// matched are four hex digits, the colon and four more.
TEST_F(FatalErrorTest, GenericStopLineShowsOnceWhenStandardOutputIsTheScreen) {
  EXPECT_EXIT(
      {
        Start(ComposeImporterMessage);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        StopWithResult(101);
      },
      ::testing::ExitedWithCode(101), "^Runtime error 101 at [0-9A-F:]{9}\\.\r\n$");
}

}  // namespace
}  // namespace userkit
