#include "shared/files.h"

#include <cstring>
#include <memory>
#include <vector>

#include "shared/byte_order_mark.h"
#include "shared/byte_scan.h"
#include "shared/console.h"

namespace userkit {

using platform::File;
namespace io = platform::io;

namespace {

// A block of whole records, so a record never straddles two reads or writes.
std::size_t RecordBlockBytes(std::size_t record_size,
                             std::size_t block_bytes = kFileBlockSize) {
  const std::size_t records = block_bytes / record_size;
  return record_size * (records > 0 ? records : 1);
}

}  // namespace

bool FileExists(std::string_view name) { return platform::FindFirst(name); }

std::string CaseTwinsOf(std::string_view name) {
  const std::vector<std::string> variants = platform::CaseVariants(name);
  std::string joined;
  if (variants.size() < 2) return joined;
  for (const std::string& variant : variants) {
    if (!joined.empty()) joined += ", ";
    joined += variant;
  }
  return joined;
}

// ---------------------------------------------------------------- RecordReader

RecordReader::~RecordReader() {
  blocks_.Stop();
  if (file_.IsOpen()) platform::CloseFile(file_);
}

IoResult RecordReader::Open(std::string_view name, platform::OpenMode mode,
                            std::size_t record_size, std::size_t block_bytes) {
  IoResult result = platform::OpenFile(name, mode, &file_);
  if (result != io::kOk) return result;
  result = platform::FileLength(file_, &length_);
  if (result != io::kOk) return result;
  record_size_ = record_size;
  position_ = 0;
  next_ = 0;
  blocks_.Start(file_, RecordBlockBytes(record_size, block_bytes));
  blocks_.ReadAhead();
  block_ = nullptr;
  return io::kOk;
}

IoResult RecordReader::Read(std::uint8_t* record) {
  const std::uint8_t* in_block = nullptr;
  IoResult result = Next(&in_block);
  if (result != io::kOk) return result;
  std::memcpy(record, in_block, record_size_);
  return io::kOk;
}

IoResult RecordReader::NextFromNewBlock(const std::uint8_t** record) {
  if (!file_.IsOpen()) return io::kNotOpen;
  // Blocks hold whole records, and only the file's last block is short: a
  // record left over is cut short by the end of the file.
  if (block_ != nullptr && block_->size > next_) return io::kReadPastEnd;
  block_ = &blocks_.Next();
  next_ = 0;
  if (block_->result != io::kOk) return block_->result;
  if (block_->size < record_size_) return io::kReadPastEnd;
  *record = block_->records() + next_;
  next_ += record_size_;
  position_ += record_size_;
  return io::kOk;
}

IoResult RecordReader::Close() {
  if (!file_.IsOpen()) return io::kNotOpen;
  blocks_.Stop();
  IoResult result = platform::CloseFile(file_);
  file_ = File{};
  block_ = nullptr;
  return result;
}

// ---------------------------------------------------------------- RecordWriter

RecordWriter::~RecordWriter() {
  blocks_.Stop();
  if (file_.IsOpen()) platform::CloseFile(file_);
}

IoResult RecordWriter::Create(std::string_view name, std::size_t record_size,
                              platform::OpenMode mode) {
  IoResult result = platform::OpenFile(name, mode, &file_);
  if (result != io::kOk) return result;
  record_size_ = record_size;
  buffered_ = 0;
  capacity_ = RecordBlockBytes(record_size);
  blocks_.Start(file_, capacity_, record_size, 0, /*may_cut_back=*/true);
  block_ = &blocks_.current();
  return io::kOk;
}

IoResult RecordWriter::Write(const std::uint8_t* record) {
  if (!file_.IsOpen()) return io::kNotOpen;
  if (buffered_ + record_size_ > capacity_) {
    IoResult result = HandBlock();
    if (result != io::kOk) return result;
  }
  bytescan::CopyPastCaches(block_->records() + buffered_, record,
                           record_size_);
  buffered_ += record_size_;
  return io::kOk;
}

IoResult RecordWriter::HandBlock() {
  bytescan::EndCopiesPastCaches();
  block_->size = buffered_;
  const IoResult result = blocks_.Hand();
  block_ = &blocks_.current();
  buffered_ = 0;
  return result;
}

IoResult RecordWriter::Flush() {
  if (!file_.IsOpen()) return io::kNotOpen;
  const IoResult result = HandBlock();
  if (result != io::kOk) return result;
  return blocks_.WaitForWrites();
}

IoResult RecordWriter::Sync() {
  const IoResult result = Flush();
  return result != io::kOk ? result : platform::SyncFile(file_);
}

IoResult RecordWriter::Close() {
  if (!file_.IsOpen()) return io::kNotOpen;
  IoResult result = Flush();
  blocks_.Stop();
  IoResult closed = platform::CloseFile(file_);
  file_ = File{};
  block_ = nullptr;
  return result != io::kOk ? result : closed;
}

// ---------------------------------------------------------------- TextWriter

TextWriter::~TextWriter() {
  blocks_.Stop();
  if (file_.IsOpen() && !is_standard_output_) platform::CloseFile(file_);
}

IoResult TextWriter::Create(std::string_view name, platform::OpenMode mode,
                            std::size_t block_bytes) {
  IoResult result = platform::OpenFile(name, mode, &file_);
  if (result != io::kOk) return result;
  is_standard_output_ = false;
  StartBlocks(block_bytes, 0, /*may_cut_back=*/true);
  return io::kOk;
}

void TextWriter::AttachStandardOutput() {
  file_ = platform::StandardOutput();
  is_standard_output_ = true;
  // Cutting back is only safe where our writes land at the end of what is
  // there: a pipe cannot be cut, and a file written from its middle may hold
  // data after our lines that is not ours. A file opened for appending takes
  // our lines at its end whatever its position says.
  std::uint64_t position = 0;
  std::uint64_t length = 0;
  bool positioned = false;
  if (platform::FilePosition(file_, &position) == io::kOk &&
      platform::FileLength(file_, &length) == io::kOk) {
    if (platform::WritesAtEnd(file_)) position = length;
    positioned = position == length;
  }
  StartBlocks(kFileBlockSize, position, positioned);
}

void TextWriter::StartBlocks(std::size_t block_bytes, std::uint64_t start,
                             bool may_cut_back) {
  blocks_.Start(file_, block_bytes, 0, start, may_cut_back);
  block_ = &blocks_.current();
  block_bytes_ = block_bytes;
  buffered_ = 0;
  staged_ = 0;
}

IoResult TextWriter::Write(std::string_view bytes) {
  if (!file_.IsOpen()) return io::kNotOpen;
  while (!bytes.empty()) {
    if (buffered_ == block_bytes_) {
      IoResult result = HandBlock();
      if (result != io::kOk) return result;
    }
    std::size_t count = block_bytes_ - buffered_;
    if (count > kStagingBytes - staged_) count = kStagingBytes - staged_;
    if (count > bytes.size()) count = bytes.size();
    std::memcpy(staging_ + staged_, bytes.data(), count);
    staged_ += count;
    buffered_ += count;
    bytes.remove_prefix(count);
    if (staged_ == kStagingBytes) MoveStagedBytes();
  }
  return io::kOk;
}

void TextWriter::MoveStagedBytes() {
  bytescan::CopyPastCaches(block_->bytes.get() + buffered_ - staged_,
                           staging_, staged_);
  staged_ = 0;
}

IoResult TextWriter::WriteLineAcrossBlocks(std::string_view bytes) {
  IoResult result = Write(bytes);
  // Write hands a block over only when it is full, so a line that straddles
  // two blocks has its end in the current block now.
  if (result == io::kOk) block_->line_ends.push_back(buffered_);
  return result;
}

IoResult TextWriter::HandBlock() {
  MoveStagedBytes();
  bytescan::EndCopiesPastCaches();
  block_->size = buffered_;
  const IoResult result = blocks_.Hand();
  block_ = &blocks_.current();
  buffered_ = 0;
  return result;
}

IoResult TextWriter::Flush() {
  if (!file_.IsOpen()) return io::kNotOpen;
  const IoResult result = HandBlock();
  if (result != io::kOk) return result;
  return blocks_.WaitForWrites();
}

IoResult TextWriter::Sync() {
  const IoResult result = Flush();
  return result != io::kOk ? result : platform::SyncFile(file_);
}

IoResult TextWriter::Close() {
  if (!file_.IsOpen()) return io::kNotOpen;
  IoResult result = Flush();
  blocks_.Stop();
  if (blocks_.cut_short()) {
    // The screen's count holds lines the reader never got: say how many
    // it did.
    static_assert(kStoppedReaderLimitMs == 3000, "the line below says 3");
    userkit::WriteLine("Output cut short: its reader took nothing for 3 seconds");
    userkit::Write("Lines that reached it whole: ");
    userkit::WriteLine(
        IntToText(static_cast<std::int32_t>(blocks_.units_out())));
  }
  IoResult closed = io::kOk;
  if (!is_standard_output_) closed = platform::CloseFile(file_);
  file_ = File{};
  block_ = nullptr;
  return result != io::kOk ? result : closed;
}

// ---------------------------------------------------------------- TextReader

TextReader::~TextReader() {
  blocks_.Stop();
  if (file_.IsOpen()) platform::CloseFile(file_);
}

IoResult TextReader::Open(std::string_view name) {
  IoResult result = platform::OpenFile(name, platform::OpenMode::kRead, &file_);
  if (result != io::kOk) return result;
  blocks_.Start(file_, kFileBlockSize);
  buffer_ = nullptr;
  buffered_ = next_ = 0;
  line_end_ = '\r';
  result = FindLineEnd();
  if (result != io::kOk) return result;
  blocks_.ReadAhead();
  // Some Windows editors begin a UTF-8 file with a byte-order mark; it is
  // no part of the first line.
  had_byte_order_mark_ =
      std::string_view(buffer_ == nullptr ? "" : buffer_, buffered_)
          .starts_with(kByteOrderMark);
  if (had_byte_order_mark_) next_ = kByteOrderMark.size();
  return io::kOk;
}

namespace {

// The byte that ends the first line: CR, LF, or 0 when bytes holds neither.
char FirstLineEnd(const char* bytes, std::size_t size) {
  const void* lf = std::memchr(bytes, '\n', size);
  const std::size_t before =
      lf == nullptr ? size : std::size_t(static_cast<const char*>(lf) - bytes);
  if (std::memchr(bytes, '\r', before) != nullptr) return '\r';
  return lf != nullptr ? '\n' : 0;
}

}  // namespace

IoResult TextReader::FindLineEnd() {
  IoResult result = Fill();
  if (result != io::kOk || buffered_ == 0) return result;
  // The end of line 1, the version line, is the line end of the whole file,
  // whatever later lines end in. Nearly every file shows it in its first
  // block; the rest of the file is read only when it does not, and the first
  // block stays where it is.
  char end = FirstLineEnd(buffer_, buffered_);
  if (end == 0 && buffered_ == kFileBlockSize) {
    auto scratch = std::make_unique_for_overwrite<char[]>(kFileBlockSize);
    std::size_t got = 0;
    do {
      result = platform::ReadFile(file_, scratch.get(), kFileBlockSize, &got);
      if (result != io::kOk) return result;
      end = FirstLineEnd(scratch.get(), got);
    } while (end == 0 && got == kFileBlockSize);
    result = platform::SeekFile(file_, buffered_);
    if (result != io::kOk) return result;
  }
  // A file of one line without an end reads the same either way.
  line_end_ = end == '\r' ? '\r' : '\n';
  return io::kOk;
}

IoResult TextReader::Fill() {
  if (next_ < buffered_) return io::kOk;
  const FileBlock& block = blocks_.Next();
  buffer_ = block.bytes.get();
  buffered_ = block.size;
  next_ = 0;
  return block.result;
}

IoResult TextReader::ReadLine(Text* line, std::size_t max) {
  if (!file_.IsOpen()) return io::kNotOpen;
  std::size_t size = 0;
  const IoResult result = ReadLine(
      line->data(), max < Text::kCapacity ? max : Text::kCapacity, &size);
  line->Resize(size);
  return result;
}

IoResult TextReader::ReadLine(char* out, std::size_t max, std::size_t* size) {
  *size = 0;
  if (!file_.IsOpen()) return io::kNotOpen;
  std::size_t length = 0;  // of the whole line, kept or not
  char last = 0;           // its last byte so far
  for (;;) {
    IoResult result = Fill();
    if (result != io::kOk) return result;
    if (buffered_ == 0) return io::kOk;  // the end of the data ends the line
    // The line's bytes in this block run up to its line end or a 0x1A,
    // whichever comes first; they are taken in one piece.
    const char* begin = buffer_ + next_;
    std::size_t span = buffered_ - next_;
    if (const void* end = std::memchr(begin, line_end_, span)) {
      span = std::size_t(static_cast<const char*>(end) - begin);
    }
    const void* mark = std::memchr(begin, kEndOfFileMark, span);
    if (mark != nullptr) {
      span = std::size_t(static_cast<const char*>(mark) - begin);
    }
    if (*size < max) {
      const std::size_t room = max - *size;
      const std::size_t count = span < room ? span : room;
      if (count > 0) std::memcpy(out + *size, begin, count);
      *size += count;
    }
    next_ += span;
    length += span;
    if (span > 0) last = begin[span - 1];
    if (next_ == buffered_) continue;     // the line goes on in the next block
    if (mark != nullptr) return io::kOk;  // left in place: ends the file
    ++next_;                              // the line end
    break;
  }
  if (line_end_ == '\n') {
    // One CR directly before the LF belongs to the same line end; a line
    // kept whole lost it with its last byte, and a line cut short, to max
    // bytes or fewer, did not keep it.
    if (last == '\r' && *size == length) --*size;
    return io::kOk;
  }
  // One LF directly after the CR belongs to the same line end.
  IoResult result = Fill();
  if (result != io::kOk) return result;
  if (buffered_ > 0 && buffer_[next_] == '\n') ++next_;
  return io::kOk;
}

IoResult TextReader::AtEnd(bool* at_end) {
  if (!file_.IsOpen()) return io::kNotOpen;
  IoResult result = Fill();
  if (result != io::kOk) return result;
  *at_end = buffered_ == 0 || buffer_[next_] == kEndOfFileMark;
  return io::kOk;
}

IoResult TextReader::Close() {
  if (!file_.IsOpen()) return io::kNotOpen;
  blocks_.Stop();
  IoResult result = platform::CloseFile(file_);
  file_ = File{};
  buffer_ = nullptr;
  buffered_ = next_ = 0;
  return result;
}

}  // namespace userkit
