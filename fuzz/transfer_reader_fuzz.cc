// Any bytes as a transfer file, the first line included: the importer's line
// reading agrees with a plain reading of the line rules, and every line
// packs into a user record that keeps the template's bytes and holds what
// the line said.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert_line.h"
#include "formats/transfer.h"
#include "shared/files.h"

namespace {

using userkit::Text;

void Require(bool condition) {
  if (!condition) std::abort();
}

// The line rules read straight off an in-memory copy: the first line's end
// decides for the whole file. After a CR, a line ends at CR (one LF after it
// belongs to it); after a bare LF, a line ends at LF (one CR before it
// belongs to it). 0x1A ends the file, 255 bytes kept.
std::vector<std::string> ReferenceLines(std::string_view data) {
  const std::size_t first_end = data.find_first_of("\r\n");
  const bool lf_ends_lines =
      first_end == std::string_view::npos || data[first_end] == '\n';
  std::size_t pos = 0;
  auto read_line = [&] {
    std::string kept;
    while (pos < data.size() && data[pos] != '\x1a') {
      char c = data[pos++];
      if (lf_ends_lines && c == '\n') break;
      if (lf_ends_lines && c == '\r' && pos < data.size() &&
          data[pos] == '\n') {
        ++pos;
        break;
      }
      if (!lf_ends_lines && c == '\r') {
        if (pos < data.size() && data[pos] == '\n') ++pos;
        break;
      }
      if (kept.size() < 255) kept.push_back(c);
    }
    return kept;
  };
  read_line();  // the version line
  std::vector<std::string> lines;
  while (pos < data.size() && data[pos] != '\x1a') lines.push_back(read_line());
  return lines;
}

const std::string& ScratchFile() {
  // Memory-backed when the machine has it: the file is rewritten per input.
  static const std::string path = [] {
    char in_memory[] = "/dev/shm/transfer-fuzz-XXXXXX";
    char on_disk[] = "/tmp/transfer-fuzz-XXXXXX";
    char* name = in_memory;
    int fd = mkstemp(name);
    if (fd < 0) fd = mkstemp(name = on_disk);
    Require(fd >= 0);
    close(fd);
    return std::string(name);
  }();
  return path;
}

void CheckRecord(const userkit::TransferLine& line,
                 const userkit::UserLogRecord& before,
                 const userkit::UserLogRecord& record) {
  namespace log = userkit::userlog;
  for (const log::Area& area : log::kLayout) {
    if (area.source == log::Source::kColumn ||
        area.source == log::Source::kColumnBitsOverHeader) {
      continue;
    }
    Require(std::memcmp(before + area.field.offset, record + area.field.offset,
                        area.field.width) == 0);
  }
  const std::size_t flags = log::kFlags.offset;
  constexpr unsigned kColumnBits = log::kAnsiBit | log::kIbmBit;
  Require((record[flags] & ~kColumnBits) == (before[flags] & ~kColumnBits));
  Require(((record[flags] & log::kAnsiBit) != 0) == line.Ansi);
  Require(((record[flags] & log::kIbmBit) != 0) == line.Ibm);
  // The name stands first and keeps its terminating NUL.
  const std::uint8_t* name_city = record + log::kNameCity.offset;
  for (std::size_t i = 0; i < line.UserName.size(); ++i) {
    char c = line.UserName[i] == '~' ? ',' : line.UserName[i];
    Require(name_city[i] == std::uint8_t(c));
  }
  Require(name_city[line.UserName.size()] == 0);
  const std::uint8_t last = name_city[log::kNameCity.width - 1];
  Require(last == 0 || last == ' ');
  // Every one of the seven list texts keeps its NUL inside the list's bytes.
  const std::uint8_t* list = record + log::kTextList.offset;
  std::size_t nuls = 0;
  for (std::size_t i = 0; i < log::kTextList.width; ++i) nuls += list[i] == 0;
  Require(nuls >= 7 && list[log::kTextList.width - 1] == 0);
  Require(record[log::kTime16.offset + 2] < 60);  // the seconds
  Require(record[log::kScaledLevel.offset] == line.ScaledLevel &&
          record[log::kCode21.offset] == line.Code21 &&
          record[log::kCode22.offset] == line.Code22 &&
          line.Code21 <= userkit::kLastProtocolCode &&
          line.Code22 <= userkit::kLastProtocolCode);
  // Read back, every number the packing keeps whole comes back.
  const userkit::TransferLine back = userkit::UnpackUserLogRecord(record);
  Require(back.Byte5 == line.Byte5 && back.Byte6 == line.Byte6 &&
          back.Byte7 == line.Byte7 && back.Byte10 == line.Byte10 &&
          back.Word11 == line.Word11 && back.Byte12 == line.Byte12 &&
          back.Byte13 == line.Byte13 && back.ByteCount14 == line.ByteCount14 &&
          back.ByteCount15 == line.ByteCount15 && back.Byte17 == line.Byte17 &&
          back.Word19 == line.Word19 && back.Word20 == line.Word20 &&
          back.Ansi == line.Ansi && back.Ibm == line.Ibm);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  {
    std::FILE* file = std::fopen(ScratchFile().c_str(), "wb");
    Require(file != nullptr);
    Require(std::fwrite(data, 1, size, file) == size);
    std::fclose(file);
  }

  userkit::UserLogRecord header;
  for (std::size_t i = 0; i < sizeof header; ++i) {
    header[i] = std::uint8_t(i * 7 + 3);
  }
  userkit::UserLogRecord record;
  userkit::BuildRecordTemplate(header, record);

  const std::vector<std::string> expected = ReferenceLines(input);
  userkit::TextReader reader;
  Require(reader.Open(ScratchFile()) == 0);
  Text line;
  Require(reader.ReadLine(&line) == 0);
  std::size_t count = 0;
  for (;;) {
    bool at_end = false;
    Require(reader.AtEnd(&at_end) == 0);
    if (at_end) break;
    Require(reader.ReadLine(&line) == 0);
    Require(count < expected.size() && line.view() == expected[count]);
    ++count;
    const userkit::TransferLine parsed = userkit::ParseTransferLine(line);
    userkit::UserLogRecord before;
    std::memcpy(before, record, sizeof record);
    userkit::PackUserLogRecord(parsed, record);
    CheckRecord(parsed, before, record);
  }
  Require(count == expected.size());
  reader.Close();
  return 0;
}
