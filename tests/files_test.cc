// The file classes on a real scratch directory: finding a file by name or
// wildcard, the text reader's line ends and end-of-file mark across its
// blocks, the record reader and writer, and the text writer, which cuts a
// file back to its last whole line or record when a write fails.
#include "shared/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "shared/text.h"
#include "tests/fixtures/scratch_directory.h"

namespace userkit {
namespace {

using namespace std::string_literals;
namespace io = platform::io;

// A fresh directory that the test works in; removed afterwards.
class ScopedDirectoryTest : public userkit::testing::ScratchDirectoryTest {
 protected:
  // Runs body in a child process under a file size limit, with SIGXFSZ
  // ignored so that a write past the limit fails instead of killing it.
  // Returns the child's exit code.
  static int RunLimited(rlim_t limit, const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit size_limit{limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &size_limit) != 0) _exit(250);
      _exit(body());
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "child status " << status;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Runs body in a child process and returns its exit code.
  static int RunInChild(const std::function<int()>& body) {
    return RunLimited(RLIM_INFINITY, body);
  }
};

// ---------------------------------------------------------------- FileExists

using FileSearchTest = ScopedDirectoryTest;

TEST_F(FileSearchTest, FindsFilesDirectoriesAndWildcardMatches) {
  Put("USER.BBS", "x");
  Put("EMPTY.TXT", "");
  std::filesystem::create_directory("SUBDIR");
  Put("SUBDIR/INNER.TXT", "y");
  const struct {
    std::string name;
    bool exists;
  } cases[] = {
      {"USER.BBS", true},
      {"EMPTY.TXT", true},
      {"SUBDIR", true},
      {"SUBDIR/INNER.TXT", true},
      {directory_ + "/USER.BBS", true},
      {directory_, true},
      {"USER.*", true},
      {"*.BBS", true},
      {"US?R.BBS", true},
      {"SUBDIR/*.TXT", true},
      {"", false},
      {"MISSING.BBS", false},
      {"*.XYZ", false},
      {"NODIR/USER.BBS", false},
      {"USER.BBS/X", false},
      {"SUBDIR/MISSING.TXT", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.name + "\"");
    EXPECT_EQ(FileExists(Text(c.name)), c.exists);
  }
}

// ---------------------------------------------------------------- TextReader

using TextReadingTest = ScopedDirectoryTest;

// Every line of the file, read the way the importer reads: while not at the
// end, read a line.
std::vector<std::string> ReadLines(const std::string& name,
                                   std::size_t max = Text::kCapacity) {
  std::vector<std::string> lines;
  TextReader reader;
  EXPECT_EQ(reader.Open(Text(name)), io::kOk);
  for (;;) {
    bool at_end = true;
    EXPECT_EQ(reader.AtEnd(&at_end), io::kOk);
    if (at_end) break;
    Text line;
    EXPECT_EQ(reader.ReadLine(&line, max), io::kOk);
    lines.emplace_back(line.view());
    if (lines.size() > 100000) {
      ADD_FAILURE() << "the reader never reaches the end";
      break;
    }
  }
  EXPECT_EQ(reader.Close(), io::kOk);
  return lines;
}

TEST_F(TextReadingTest, LineEndsAndEndOfFileMark) {
  const std::string long_line(300, 'L');
  const struct {
    const char* what;
    std::string file;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"lone CR", "a\rb\r", {"a", "b"}},
      {"lone LF is a character", "a\r\nb\nc\r\n", {"a", "b\nc"}},
      {"a first line ended by LF: LF ends every line",
       "a\nb\nc\n",
       {"a", "b", "c"}},
      {"LF line ends: an empty line is one LF", "a\n\nb", {"a", "", "b"}},
      {"LF line ends: a mark still ends the file", "a\nb\x1a\nc\n", {"a", "b"}},
      {"LF line ends: one CR before a LF is part of the line end",
       "a\nb\r\nc\r\r\n\rd\r",
       {"a", "b", "c\r", "\rd\r"}},
      {"only one LF belongs to the CR", "a\r\n\nb\r\n", {"a", "\nb"}},
      {"CR CR LF gives an empty line", "a\r\r\nb", {"a", "", "b"}},
      {"LF CR", "a\n\rb", {"a", "\rb"}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"lone CR at the very end", "\r", {""}},
      {"lone LF", "\n", {""}},
      {"last line without line end", "a\r\nlast", {"a", "last"}},
      {"empty file", "", {}},
      {"mark only", "\x1a", {}},
      {"mark at the start of a line",
       "a\r\n\x1a"
       "b\r\n",
       {"a"}},
      {"mark inside a line",
       "ab\x1a"
       "cd\r\nef\r\n",
       {"ab"}},
      {"mark right after CR", "ab\r\x1a\nc", {"ab"}},
      {"NUL is a character", "x\0y\r\n"s, {"x\0y"s}},
      {"bytes above 127", "\xff\xfe\x80\r\n", {"\xff\xfe\x80"}},
      {"long line keeps 255",
       long_line + "\r\nnext\r\n",
       {long_line.substr(0, 255), "next"}},
      {"long line ended by a mark",
       long_line + "\x1a"
                   "more",
       {long_line.substr(0, 255)}},
      {"long line with CR past the cut",
       long_line + "\rnext",
       {long_line.substr(0, 255), "next"}},
      {"line of exactly 255",
       std::string(255, 'x') + "\r\ny",
       {std::string(255, 'x'), "y"}},
      {"LF line ends: the CR of a line kept whole goes, a cut one never had "
       "it",
       "a\n" + std::string(254, 'x') + "\r\n" + std::string(255, 'y') +
           "\r\nz\n",
       {"a", std::string(254, 'x'), std::string(255, 'y'), "z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put("IN.TXT", c.file);
    EXPECT_EQ(ReadLines("IN.TXT"), c.lines);
  }
}

TEST_F(TextReadingTest, MaxKeepsThatManyAndSkipsTheRestOfTheLine) {
  Put("IN.TXT", "1234567890ABC\r\nxy\r\n\x1a");
  EXPECT_EQ(ReadLines("IN.TXT", 10),
            (std::vector<std::string>{"1234567890", "xy"}));
  EXPECT_EQ(ReadLines("IN.TXT", 0), (std::vector<std::string>{"", ""}));
}

TEST_F(TextReadingTest, EndOfFileMarkStaysInPlace) {
  Put("IN.TXT",
      "a\x1a"
      "b\r\n");
  TextReader reader;
  ASSERT_EQ(reader.Open(Text("IN.TXT")), io::kOk);
  Text line("junk");
  bool at_end = true;
  ASSERT_EQ(reader.AtEnd(&at_end), io::kOk);
  EXPECT_FALSE(at_end);
  ASSERT_EQ(reader.ReadLine(&line), io::kOk);
  EXPECT_EQ(line.view(), "a");
  // Reading on finds nothing more: the mark is never passed.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(reader.AtEnd(&at_end), io::kOk);
    EXPECT_TRUE(at_end);
    ASSERT_EQ(reader.ReadLine(&line), io::kOk);
    EXPECT_EQ(line.view(), "");
  }
  EXPECT_EQ(reader.Close(), io::kOk);
}

TEST_F(TextReadingTest, MissingFileAndClosedReader) {
  TextReader reader;
  EXPECT_EQ(reader.Open(Text("MISSING.TXT")), io::kFileNotFound);
  EXPECT_FALSE(reader.IsOpen());
  Text line;
  bool at_end = false;
  EXPECT_EQ(reader.ReadLine(&line), io::kNotOpen);
  EXPECT_EQ(reader.AtEnd(&at_end), io::kNotOpen);
  EXPECT_EQ(reader.Close(), io::kNotOpen);
}

TEST_F(TextReadingTest, ManyLinesAcrossBlocksReadBackExactly) {
  // Lines of every length from 0 to 300, some with a LF or a NUL inside,
  // each ended by CR LF or a lone CR: over three blocks, so line ends, long
  // lines and their cuts fall across the block boundaries in many ways.
  std::string file;
  std::vector<std::string> expected;
  for (int i = 0; file.size() < 3 * kFileBlockSize + 1000; ++i) {
    std::string line;
    const int length = (i * 37) % 301;
    for (int j = 0; j < length; ++j) {
      const int b = 32 + (i + j) % 95;
      line += static_cast<char>(j % 53 == 52 ? '\n' : j % 71 == 70 ? '\0' : b);
    }
    file += line;
    file += i % 5 == 4 ? "\r" : "\r\n";
    expected.push_back(line.substr(0, 255));
  }
  Put("BIG.TXT", file);
  const std::vector<std::string> got = ReadLines("BIG.TXT");
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], expected[i]) << "line " << i;
  }
}

TEST_F(TextReadingTest, TheFirstLineEndDecidesTheLineEndsOfTheWholeFile) {
  // LF-only lines over three blocks: read line by line, across the blocks.
  std::string file;
  std::vector<std::string> lines;
  for (int i = 0; file.size() < 3 * kFileBlockSize; ++i) {
    lines.push_back(std::string(static_cast<std::size_t>(i % 90),
                                static_cast<char>('a' + i % 26)));
    file += lines.back() + "\n";
  }
  Put("IN.TXT", file);
  EXPECT_EQ(ReadLines("IN.TXT"), lines);

  // A line far beyond the first block that still ends in CR LF: a line like
  // the others, its CR part of the line end.
  Put("IN.TXT", file + "crlf\r\nlast\n");
  std::vector<std::string> more = lines;
  more.insert(more.end(), {"crlf", "last"});
  EXPECT_EQ(ReadLines("IN.TXT"), more);

  // A first line that ends in CR LF: every LF after it is an ordinary
  // character, so the second line runs to the end, cut at 255.
  Put("IN.TXT", "first\r\n" + file);
  EXPECT_EQ(ReadLines("IN.TXT"),
            (std::vector<std::string>{"first", file.substr(0, 255)}));

  // A first line longer than a block: its end is looked for beyond it.
  const std::string longest(kFileBlockSize + 100, 'v');
  Put("IN.TXT", longest + "\nb\r\nc\n");
  EXPECT_EQ(ReadLines("IN.TXT"),
            (std::vector<std::string>{longest.substr(0, 255), "b", "c"}));
  Put("IN.TXT", longest + "\r\nb\nc\r\n");
  EXPECT_EQ(ReadLines("IN.TXT"),
            (std::vector<std::string>{longest.substr(0, 255), "b\nc"}));
}

// Short lines up to the given offset, so that the next byte written lands
// exactly there.
std::string FillTo(std::size_t offset, std::vector<std::string>* lines) {
  std::string file;
  while (file.size() < offset) {
    std::size_t length = offset - file.size() - 2;
    if (length > 100) length = 100;
    if (offset - file.size() - 2 - length < 2 && length > 50) length -= 10;
    const std::string line(length, static_cast<char>('a' + lines->size() % 26));
    file += line + "\r\n";
    lines->push_back(line);
  }
  EXPECT_EQ(file.size(), offset);
  return file;
}

TEST_F(TextReadingTest, LineEndsAtTheBlockBoundary) {
  for (std::size_t boundary : {kFileBlockSize, 2 * kFileBlockSize}) {
    SCOPED_TRACE(boundary);
    std::vector<std::string> lines;
    // CR the last byte of a block, LF the first byte of the next.
    std::string file = FillTo(boundary - 6, &lines) + "split\r\nafter\r\n";
    lines.push_back("split");
    lines.push_back("after");
    ASSERT_EQ(file[boundary - 1], '\r');
    ASSERT_EQ(file[boundary], '\n');
    Put("IN.TXT", file);
    EXPECT_EQ(ReadLines("IN.TXT"), lines);

    // A lone CR at the end of a block: the next block starts a new line.
    lines.clear();
    file = FillTo(boundary - 6, &lines) + "split\rafter";
    lines.push_back("split");
    lines.push_back("after");
    Put("IN.TXT", file);
    EXPECT_EQ(ReadLines("IN.TXT"), lines);

    // The file ends with the CR LF that ends a block: no extra empty line.
    lines.clear();
    file = FillTo(boundary, &lines);
    Put("IN.TXT", file);
    EXPECT_EQ(ReadLines("IN.TXT"), lines);

    // The block ends with the CR and the file with it.
    lines.clear();
    file = FillTo(boundary - 6, &lines) + "split\r";
    lines.push_back("split");
    Put("IN.TXT", file);
    EXPECT_EQ(ReadLines("IN.TXT"), lines);

    // The mark is the first byte of the next block.
    lines.clear();
    file = FillTo(boundary, &lines) + "\x1a" + "never\r\n";
    Put("IN.TXT", file);
    EXPECT_EQ(ReadLines("IN.TXT"), lines);

    // The mark is the last byte of a block inside a line (39), or ends a
    // line that runs across the boundary (60): the line ends there.
    for (std::size_t length : {39u, 60u}) {
      SCOPED_TRACE(length);
      lines.clear();
      file = FillTo(boundary - 40, &lines) + std::string(length, 'M') + "\x1a" +
             "never\r\n";
      lines.push_back(std::string(length, 'M'));
      Put("IN.TXT", file);
      EXPECT_EQ(ReadLines("IN.TXT"), lines);
    }

    // A line runs across the boundary.
    lines.clear();
    file = FillTo(boundary - 40, &lines) + std::string(80, 'S') + "\r\nend";
    lines.push_back(std::string(80, 'S'));
    lines.push_back("end");
    Put("IN.TXT", file);
    EXPECT_EQ(ReadLines("IN.TXT"), lines);

    // A long line runs across it and is cut after it, or right at it.
    for (std::size_t before : {100u, 255u, 256u}) {
      SCOPED_TRACE(before);
      lines.clear();
      file =
          FillTo(boundary - before, &lines) + std::string(300, 'T') + "\r\nend";
      lines.push_back(std::string(255, 'T'));
      lines.push_back("end");
      Put("IN.TXT", file);
      EXPECT_EQ(ReadLines("IN.TXT"), lines);
    }
  }
}

// ---------------------------------------------------------------- records

std::vector<std::uint8_t> RecordBytes(std::size_t index, std::size_t size) {
  std::vector<std::uint8_t> record(size);
  for (std::size_t j = 0; j < size; ++j) {
    record[j] = static_cast<std::uint8_t>(index * 7 + j * 13 + index / 256);
  }
  return record;
}

std::string RecordFile(std::size_t count, std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) {
    const std::vector<std::uint8_t> record = RecordBytes(i, size);
    bytes.append(record.begin(), record.end());
  }
  return bytes;
}

using RecordReadingTest = ScopedDirectoryTest;

TEST_F(RecordReadingTest, ReadsEveryRecordThenEnds) {
  const struct {
    std::size_t count;
    std::size_t size;
  } cases[] = {{0, 240},   {1, 240},   {3, 10},    {1000, 240},
               {300, 512}, {273, 240}, {2, 100000}};
  // In the blocks of a file a run streams through and in the small ones of
  // a file it reads a little of.
  for (const auto& c : cases) {
    for (const std::size_t block : {kFileBlockSize, kSmallFileBlockSize}) {
      SCOPED_TRACE(std::to_string(c.count) + " records of " +
                   std::to_string(c.size) + " in blocks of " +
                   std::to_string(block));
      Put("DATA.BBS", RecordFile(c.count, c.size));
      RecordReader reader;
      ASSERT_EQ(reader.Open(Text("DATA.BBS"), platform::OpenMode::kReadWrite,
                            c.size, block),
                io::kOk);
      std::vector<std::uint8_t> record(c.size);
      for (std::size_t i = 0; i < c.count; ++i) {
        ASSERT_FALSE(reader.AtEnd()) << "record " << i;
        ASSERT_EQ(reader.Read(record.data()), io::kOk) << "record " << i;
        ASSERT_EQ(record, RecordBytes(i, c.size)) << "record " << i;
      }
      EXPECT_TRUE(reader.AtEnd());
      EXPECT_EQ(reader.Read(record.data()), io::kReadPastEnd);
      EXPECT_EQ(reader.Close(), io::kOk);
    }
  }
}

TEST_F(RecordReadingTest, ShortLastRecordIsReadPastEnd) {
  const struct {
    std::size_t whole;
    std::size_t size;
    std::size_t extra;
  } cases[] = {{2, 10, 5},
               {0, 240, 1},
               {273, 240, 239},
               {400, 240, 100},
               {1, 100000, 99999}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.whole) + " records of " +
                 std::to_string(c.size) + " and " + std::to_string(c.extra));
    Put("DATA.BBS", RecordFile(c.whole, c.size) + std::string(c.extra, '\x55'));
    RecordReader reader;
    ASSERT_EQ(reader.Open(Text("DATA.BBS"), platform::OpenMode::kRead, c.size),
              io::kOk);
    std::vector<std::uint8_t> record(c.size);
    for (std::size_t i = 0; i < c.whole; ++i) {
      ASSERT_EQ(reader.Read(record.data()), io::kOk) << "record " << i;
      ASSERT_EQ(record, RecordBytes(i, c.size)) << "record " << i;
    }
    // Bytes are left, so this is not the end; but they make no record.
    EXPECT_FALSE(reader.AtEnd());
    EXPECT_EQ(reader.Read(record.data()), io::kReadPastEnd);
    EXPECT_EQ(reader.Close(), io::kOk);
  }
}

TEST_F(RecordReadingTest, MissingFileAndClosedReader) {
  RecordReader reader;
  EXPECT_EQ(reader.Open(Text("USER.BBS"), platform::OpenMode::kRead, 240),
            io::kFileNotFound);
  EXPECT_FALSE(reader.IsOpen());
  std::uint8_t record[240];
  EXPECT_EQ(reader.Read(record), io::kNotOpen);
  EXPECT_EQ(reader.Close(), io::kNotOpen);
}

using RecordWritingTest = ScopedDirectoryTest;

TEST_F(RecordWritingTest, WritesEveryRecordInOrder) {
  Put("OUT.BBS", std::string(5000, 'o'));  // an old file is emptied
  const std::size_t per_block = kFileBlockSize / 240;
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, per_block,
                            per_block + 1, 3 * per_block + 5}) {
    SCOPED_TRACE(count);
    {
      RecordWriter writer;
      ASSERT_EQ(writer.Create(Text("OUT.BBS"), 240), io::kOk);
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(writer.Write(RecordBytes(i, 240).data()), io::kOk);
      }
      ASSERT_EQ(writer.Close(), io::kOk);
    }
    EXPECT_EQ(Get("OUT.BBS"), RecordFile(count, 240));
  }
}

TEST_F(RecordWritingTest, FailedWriteLeavesOnlyWholeRecords) {
  const struct {
    rlim_t limit;
    std::size_t size;
    std::size_t count;
  } cases[] = {
      {100000, 240, 1000},  // fails on the second block
      {1000, 240, 1000},    // fails on the first block
      {1000, 240, 10},      // fails when the close writes the rest
      {70000, 512, 300},    // record size that divides the block
      {512 * 3, 512, 10},   // the limit falls between two records
      {100, 240, 5},        // not even one record fits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + ", records of " +
                 std::to_string(c.size));
    std::remove("OUT.BBS");
    const int result = RunLimited(c.limit, [&] {
      RecordWriter writer;
      IoResult r = writer.Create(Text("OUT.BBS"), c.size);
      for (std::size_t i = 0; i < c.count && r == io::kOk; ++i) {
        r = writer.Write(RecordBytes(i, c.size).data());
      }
      const IoResult closed = writer.Close();
      return int(r != io::kOk ? r : closed);
    });
    EXPECT_EQ(result, io::kDiskFull);
    const std::string file = Get("OUT.BBS");
    const std::size_t whole = c.limit / c.size;
    EXPECT_EQ(file.size() % c.size, 0u) << "length " << file.size();
    EXPECT_EQ(file.size(), whole * c.size);
    EXPECT_EQ(file, RecordFile(whole, c.size));
  }
}

TEST_F(RecordWritingTest, ClosedWriterRefusesRecords) {
  RecordWriter writer;
  std::uint8_t record[240] = {};
  EXPECT_EQ(writer.Write(record), io::kNotOpen);
  EXPECT_EQ(writer.Close(), io::kNotOpen);
}

// ---------------------------------------------------------------- TextWriter

using TextWritingTest = ScopedDirectoryTest;

// Lines of many lengths, each ended by CR LF, more than total bytes in all.
// Some hold a LF inside a text, as texts from old user files do.
std::vector<std::string> ManyLines(std::size_t total) {
  std::vector<std::string> lines;
  std::size_t size = 0;
  for (int i = 0; size < total; ++i) {
    std::string line(static_cast<std::size_t>((i * 53) % 211),
                     static_cast<char>('A' + i % 26));
    if (i % 3 == 0 && line.size() > 10) line[line.size() / 2] = '\n';
    line += "," + std::to_string(i) + "\r\n";
    size += line.size();
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

// The lines that lie whole within the first limit bytes.
std::string WholeLinesWithin(const std::vector<std::string>& lines,
                             std::size_t limit) {
  std::string text;
  for (const std::string& line : lines) {
    if (text.size() + line.size() > limit) break;
    text += line;
  }
  return text;
}

TEST_F(TextWritingTest, WritesEveryByteInOrder) {
  Put("OUT.TXT", "old contents that must go\r\n");
  const std::string text = Joined(ManyLines(2 * kFileBlockSize + 210 * 1024));
  {
    TextWriter writer;
    ASSERT_EQ(writer.Create(Text("OUT.TXT")), io::kOk);
    // In pieces of many sizes, up to more than a whole block at once.
    std::size_t at = 0;
    for (std::size_t piece = 1; at < text.size(); piece = piece * 3 + 1) {
      const std::size_t n =
          std::min(piece % (kFileBlockSize + 7), text.size() - at);
      ASSERT_EQ(writer.Write(std::string_view(text).substr(at, n)), io::kOk);
      at += n;
    }
    ASSERT_EQ(writer.Close(), io::kOk);
  }
  EXPECT_EQ(Get("OUT.TXT"), text);
}

TEST_F(TextWritingTest, LinesAndFlushesAtEveryEdgeOfTheStagingAndTheBlock) {
  // The writer gathers a block's bytes in stagings of 4 KiB: lines that
  // end just before, at and just after the end of each staging and each
  // block, flushes between them, and lines longer than a staging or a
  // small block, in blocks of either size, reach the file as written.
  constexpr std::size_t kStaging = 4096;
  for (const std::size_t block : {kSmallFileBlockSize, kFileBlockSize}) {
    SCOPED_TRACE("blocks of " + std::to_string(block));
    std::string expected;
    {
      TextWriter writer;
      ASSERT_EQ(
          writer.Create(Text("OUT.TXT"), platform::OpenMode::kCreate, block),
          io::kOk);
      // A line of letters and CR LF that ends at offset end of the file.
      const auto line_to = [&](std::size_t end) {
        std::string line(end - expected.size() - 2,
                         static_cast<char>('a' + expected.size() % 26));
        line += "\r\n";
        expected += line;
        return writer.WriteLine(line);
      };
      for (std::size_t edge = kStaging; edge <= 3 * block; edge += kStaging) {
        for (const std::size_t end : {edge - 5, edge, edge + 5}) {
          ASSERT_EQ(line_to(end), io::kOk) << "line to " << end;
        }
        if (edge / kStaging % 7 == 0) {
          ASSERT_EQ(writer.Flush(), io::kOk);
        }
      }
      for (const std::size_t size :
           {kStaging + 1, 3 * kStaging + 5, kSmallFileBlockSize + 100,
            std::size_t{9}}) {
        ASSERT_EQ(line_to(expected.size() + size), io::kOk) << size;
      }
      ASSERT_EQ(writer.Close(), io::kOk);
    }
    const std::string written = Get("OUT.TXT");
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the bytes differ";
  }
}

TEST_F(TextWritingTest, FailedWriteLeavesOnlyTheLinesWrittenWhole) {
  const std::vector<std::string> many = ManyLines(3 * kFileBlockSize + 13);
  const std::string text = Joined(many);
  // A line whose CR is the last byte of the first block and whose LF is the
  // first byte of the second.
  std::vector<std::string> straddling;
  std::string head = FillTo(kFileBlockSize - 5, &straddling);
  for (std::string& line : straddling) line += "\r\n";
  straddling.push_back("abcd\r\n");
  straddling.push_back("after\r\n");
  ASSERT_EQ(Joined(straddling)[kFileBlockSize - 1], '\r');

  const std::size_t cr = text.find("\r\n", kFileBlockSize + 24464);
  std::size_t inner_lf = text.find('\n', kFileBlockSize + 44464);
  while (text[inner_lf - 1] == '\r') inner_lf = text.find('\n', inner_lf + 1);
  const struct {
    const char* what;
    const std::vector<std::string>& lines;
    rlim_t limit;
  } cases[] = {
      {"inside a line, in the second block", many, kFileBlockSize + 34464},
      {"just past the first block", many, kFileBlockSize + 3},
      {"between the CR and the LF of a line end", many, cr + 1},
      {"right after a LF inside a text", many, inner_lf + 1},
      {"no line complete", many, 20},
      {"the straddling CR written, its LF not", straddling, kFileBlockSize},
      {"the straddling LF written", straddling, kFileBlockSize + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove("OUT.TXT");
    const int result = RunLimited(c.limit, [&] {
      // The exporter writes one line per call.
      TextWriter writer;
      IoResult r = writer.Create(Text("OUT.TXT"));
      for (std::size_t i = 0; r == io::kOk && i < c.lines.size(); ++i) {
        r = writer.WriteLine(c.lines[i]);
      }
      const IoResult closed = writer.Close();
      return int(r != io::kOk ? r : closed);
    });
    EXPECT_EQ(result, io::kDiskFull);
    EXPECT_EQ(Get("OUT.TXT"), WholeLinesWithin(c.lines, c.limit));
  }
}

TEST_F(TextWritingTest, FailureAtCloseCutsBackToo) {
  const std::vector<std::string> lines = ManyLines(1000);
  const int result = RunLimited(500, [&] {
    TextWriter writer;
    IoResult r = writer.Create(Text("OUT.TXT"));
    for (const std::string& line : lines) {
      if (r == io::kOk) r = writer.WriteLine(line);
    }
    return int(r != io::kOk ? r : writer.Close());
  });
  EXPECT_EQ(result, io::kDiskFull);
  EXPECT_EQ(Get("OUT.TXT"), WholeLinesWithin(lines, 500));
}

TEST_F(TextWritingTest, StandardOutputOnAFullDeviceFailsAtClose) {
  const int result = RunInChild([] {
    const int full = open("/dev/full", O_WRONLY);
    if (full < 0 || dup2(full, STDOUT_FILENO) < 0) return 250;
    TextWriter writer;
    writer.AttachStandardOutput();
    if (!writer.IsOpen()) return 251;
    if (writer.Write("1.0\r\n") != io::kOk) return 252;  // only buffered
    return int(writer.Close());
  });
  EXPECT_EQ(result, io::kDiskFull);
}

TEST_F(TextWritingTest, StandardOutputToAFileAppendsAfterWhatIsThere) {
  Put("OUT.TXT", "old\r\n");
  const int result = RunInChild([] {
    const int out = open("OUT.TXT", O_WRONLY);
    if (out < 0 || lseek(out, 0, SEEK_END) < 0 ||
        dup2(out, STDOUT_FILENO) < 0) {
      return 250;
    }
    TextWriter writer;
    writer.AttachStandardOutput();
    if (writer.Write("new\r\n") != io::kOk) return 251;
    return int(writer.Close());
  });
  EXPECT_EQ(result, io::kOk);
  EXPECT_EQ(Get("OUT.TXT"), "old\r\nnew\r\n");
}

TEST_F(TextWritingTest, StandardOutputToAFileIsCutBackAfterAFailure) {
  Put("OUT.TXT", "old\r\n");
  const int result = RunLimited(20, [] {
    const int out = open("OUT.TXT", O_WRONLY);
    if (out < 0 || lseek(out, 0, SEEK_END) < 0 ||
        dup2(out, STDOUT_FILENO) < 0) {
      return 250;
    }
    TextWriter writer;
    writer.AttachStandardOutput();
    if (writer.WriteLine("line one\r\n") != io::kOk) return 251;
    if (writer.WriteLine("line two\r\n") != io::kOk) return 251;
    return int(writer.Close());
  });
  EXPECT_EQ(result, io::kDiskFull);
  EXPECT_EQ(Get("OUT.TXT"), "old\r\nline one\r\n");
}

TEST_F(TextWritingTest, ClosedWriterRefusesText) {
  TextWriter writer;
  EXPECT_EQ(writer.Write("x"), io::kNotOpen);
  EXPECT_EQ(writer.Close(), io::kNotOpen);
}

}  // namespace
}  // namespace userkit
