#include "viewer/view_driver.h"

#include <memory>

#include "shared/console.h"
#include "shared/fatal.h"
#include "shared/files.h"
#include "shared/messages.h"
#include "viewer/user_list.h"

namespace userkit {

namespace {

constexpr std::uint8_t kExitCommandLine = 1;
constexpr std::uint8_t kExitNotFound = 2;
constexpr std::uint8_t kExitNotReadable = 3;
constexpr std::uint8_t kExitFileError = 4;

// One line on the screen, where the programs' errors go, then the end.
[[noreturn]] void Stop(std::uint8_t exit_code, const std::string& message) {
  WriteLine(WrapLines("userview: " + message));
  EndRun(exit_code);
}

[[noreturn]] void StopAtFileError(IoResult result, const std::string& name) {
  const IoErrorMessage message = DescribeIoError(result, Text(name));
  Stop(kExitFileError, name + ": " + std::string(message.text.view()));
}

struct Start {
  std::string bytes;
  std::uint64_t length = 0;
};

// The first bytes and the length, for recognition.
Start ReadStart(const std::string& name) {
  // Checked before opening: opening a named pipe would wait for a writer.
  if (platform::IsPipeOrDevice(name)) {
    Stop(kExitNotReadable, name + " is not a plain file");
  }
  platform::File file;
  IoResult result = platform::OpenFile(name, platform::OpenMode::kRead, &file);
  if (result == platform::io::kFileNotFound ||
      result == platform::io::kPathNotFound) {
    Stop(kExitNotFound, name + " not found");
  }
  if (result != platform::io::kOk) StopAtFileError(result, name);
  Start start;
  start.bytes.resize(kRecognitionBytes);
  std::size_t got = 0;
  result =
      platform::ReadFile(file, start.bytes.data(), start.bytes.size(), &got);
  if (result == platform::io::kOk) {
    result = platform::FileLength(file, &start.length);
  }
  platform::CloseFile(file);
  if (result != platform::io::kOk) StopAtFileError(result, name);
  start.bytes.resize(got);
  return start;
}

void ReadRecords(Listing& listing) {
  const std::size_t size = RecordSize(listing.kind);
  RecordReader reader;
  IoResult result =
      reader.Open(Text(listing.file_name), platform::OpenMode::kRead, size);
  if (result != platform::io::kOk) StopAtFileError(result, listing.file_name);
  std::unique_ptr<std::uint8_t[]> record(new std::uint8_t[size]);
  std::int64_t number = listing.kind == FileKind::kUserLog ? -1 : 0;
  while (!reader.AtEnd()) {
    result = reader.Read(record.get());
    if (result == platform::io::kReadPastEnd) break;  // a part record
    if (result != platform::io::kOk) StopAtFileError(result, listing.file_name);
    ++number;
    if (listing.kind == FileKind::kUserLog) {
      if (number > 0) listing.rows.push_back(UserLogRow(number, record.get()));
    } else {
      listing.rows.push_back(MaximusRow(number, record.get(), size));
    }
  }
  reader.Close();
}

// With the importer's own line reader, so the lines are the ones it reads.
void ReadTransferLines(Listing& listing) {
  TextReader reader;
  const Text name(listing.file_name);
  IoResult result = reader.Open(name);
  if (result != platform::io::kOk) StopAtFileError(result, listing.file_name);
  Text line;
  result = reader.ReadLine(&line);
  std::int64_t number = 0;
  for (;;) {
    bool at_end = true;
    if (result == platform::io::kOk) result = reader.AtEnd(&at_end);
    if (result != platform::io::kOk) StopAtFileError(result, listing.file_name);
    if (at_end) break;
    result = reader.ReadLine(&line);
    if (result != platform::io::kOk) StopAtFileError(result, listing.file_name);
    listing.rows.push_back(TransferRow(++number, line));
  }
  reader.Close();
}

void Print(const std::string& text) {
  TextWriter out;
  out.AttachStandardOutput();
  IoResult result =
      out.Write(WithLineEnds(text, platform::HostConventions().line_end));
  if (result == platform::io::kOk) result = out.Close();
  // Most often the reader has gone (a pager quit, "| head"), which is no
  // news to the sysop; a full disk is.
  if (result == platform::io::kDiskFull) {
    StopAtFileError(result, "standard output");
  }
  if (result != platform::io::kOk) EndRun(kExitFileError);
}

}  // namespace

void RunView(const std::vector<std::string>& files, bool csv,
             bool show_passwords) {
  if (files.size() != 1) {
    Stop(kExitCommandLine,
         std::string(files.empty() ? "no file named" : "more than one file") +
             "; see \"userview --help\"");
  }
  Listing listing;
  listing.file_name = files[0];
  const Start start = ReadStart(listing.file_name);
  listing.kind = RecognizeFile(start.bytes, start.length);
  switch (listing.kind) {
    case FileKind::kMaximus1:
      Stop(kExitNotReadable,
           listing.file_name +
               " is a Maximus 1.x user file (180-byte records, byte 161 of "
               "the first record is 0), which userexp cannot read; convert "
               "it to Maximus 2.x or 3.x with Maximus's own tools first");
    case FileKind::kUnknown:
      Stop(kExitNotReadable,
           listing.file_name +
               " is not a Maximus USER.BBS, a transfer file or a TBBS "
               "USERLOG.BBS");
    case FileKind::kTransfer:
      ReadTransferLines(listing);
      break;
    case FileKind::kEmpty:
      break;
    default:
      ReadRecords(listing);
      listing.bytes_left_over = start.length % RecordSize(listing.kind);
      break;
  }

  if (!csv) {
    Print(FormatTable(listing, show_passwords));
  } else {
    std::string text = FormatCsvHeading(show_passwords);
    for (const UserRow& row : listing.rows) {
      text += FormatCsvRow(row, show_passwords);
    }
    Print(text);
  }
  EndRun(0);
}

}  // namespace userkit
