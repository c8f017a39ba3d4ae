#include "shared/files.h"

#include <cstring>

namespace userkit {

using platform::File;
namespace io = platform::io;

namespace {

// A block of whole records, so a record never straddles two reads or writes.
std::size_t RecordBlockBytes(std::size_t record_size) {
  const std::size_t records = kFileBlockSize / record_size;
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
  if (file_.IsOpen()) platform::CloseFile(file_);
}

IoResult RecordReader::Open(std::string_view name, platform::OpenMode mode,
                            std::size_t record_size) {
  IoResult result = platform::OpenFile(name, mode, &file_);
  if (result != io::kOk) return result;
  result = platform::FileLength(file_, &length_);
  if (result != io::kOk) return result;
  record_size_ = record_size;
  position_ = 0;
  buffered_ = next_ = 0;
  const std::size_t capacity = RecordBlockBytes(record_size);
  buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  return io::kOk;
}

IoResult RecordReader::Read(std::uint8_t* record) {
  const std::uint8_t* in_block = nullptr;
  IoResult result = Next(&in_block);
  if (result != io::kOk) return result;
  std::memcpy(record, in_block, record_size_);
  return io::kOk;
}

IoResult RecordReader::Next(const std::uint8_t** record) {
  if (!file_.IsOpen()) return io::kNotOpen;
  if (buffered_ - next_ < record_size_) {
    const std::size_t left = buffered_ - next_;
    std::memmove(buffer_.get(), buffer_.get() + next_, left);
    const std::size_t capacity = RecordBlockBytes(record_size_);
    std::size_t got = 0;
    IoResult result =
        platform::ReadFile(file_, buffer_.get() + left, capacity - left, &got);
    buffered_ = left + got;
    next_ = 0;
    if (result != io::kOk) return result;
    if (buffered_ < record_size_) return io::kReadPastEnd;
  }
  *record = buffer_.get() + next_;
  next_ += record_size_;
  position_ += record_size_;
  return io::kOk;
}

IoResult RecordReader::Close() {
  if (!file_.IsOpen()) return io::kNotOpen;
  IoResult result = platform::CloseFile(file_);
  file_ = File{};
  buffer_.reset();
  return result;
}

// ---------------------------------------------------------------- RecordWriter

RecordWriter::~RecordWriter() {
  if (file_.IsOpen()) platform::CloseFile(file_);
}

IoResult RecordWriter::Create(std::string_view name, std::size_t record_size,
                              platform::OpenMode mode) {
  IoResult result = platform::OpenFile(name, mode, &file_);
  if (result != io::kOk) return result;
  record_size_ = record_size;
  flushed_ = 0;
  buffered_ = 0;
  place_ = 0;
  capacity_ = RecordBlockBytes(record_size);
  buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
  patterned_ = std::make_unique<bool[]>(capacity_ / record_size);
  return io::kOk;
}

IoResult RecordWriter::Write(const std::uint8_t* record) {
  if (!file_.IsOpen()) return io::kNotOpen;
  if (buffered_ + record_size_ > capacity_) {
    IoResult result = Flush();
    if (result != io::kOk) return result;
  }
  std::memcpy(buffer_.get() + buffered_, record, record_size_);
  patterned_[place_] = false;
  buffered_ += record_size_;
  ++place_;
  return io::kOk;
}

IoResult RecordWriter::Flush() {
  if (buffered_ == 0) return io::kOk;
  std::size_t written = 0;
  IoResult result =
      platform::WriteFile(file_, buffer_.get(), buffered_, &written);
  buffered_ = 0;
  place_ = 0;
  if (result == io::kOk) {
    flushed_ += written;
    return io::kOk;
  }
  // Keep the records that arrived whole; a torn record would be read back as
  // a user by whatever opens the log next.
  flushed_ += written - written % record_size_;
  platform::TruncateFile(file_, flushed_);
  return result;
}

IoResult RecordWriter::Sync() {
  const IoResult result = Flush();
  return result != io::kOk ? result : platform::SyncFile(file_);
}

IoResult RecordWriter::Close() {
  if (!file_.IsOpen()) return io::kNotOpen;
  IoResult result = Flush();
  IoResult closed = platform::CloseFile(file_);
  file_ = File{};
  buffer_.reset();
  return result != io::kOk ? result : closed;
}

// ---------------------------------------------------------------- TextWriter

TextWriter::~TextWriter() {
  if (file_.IsOpen() && !is_standard_output_) platform::CloseFile(file_);
}

IoResult TextWriter::Create(std::string_view name, platform::OpenMode mode) {
  IoResult result = platform::OpenFile(name, mode, &file_);
  if (result != io::kOk) return result;
  is_standard_output_ = false;
  start_ = complete_ = 0;
  positioned_ = true;
  AllocateBuffer();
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
  positioned_ = false;
  if (platform::FilePosition(file_, &position) == io::kOk &&
      platform::FileLength(file_, &length) == io::kOk) {
    if (platform::WritesAtEnd(file_)) position = length;
    positioned_ = position == length;
  }
  start_ = complete_ = position;
  AllocateBuffer();
}

void TextWriter::AllocateBuffer() {
  buffered_ = 0;
  buffer_ = std::make_unique_for_overwrite<char[]>(kFileBlockSize);
  line_ends_.clear();
  // A block of the shortest transfer lines; more only for shorter lines.
  line_ends_.reserve(kFileBlockSize / 32);
}

IoResult TextWriter::Write(std::string_view bytes) {
  if (!file_.IsOpen()) return io::kNotOpen;
  while (!bytes.empty()) {
    if (buffered_ == kFileBlockSize) {
      IoResult result = Flush();
      if (result != io::kOk) return result;
    }
    std::size_t count = kFileBlockSize - buffered_;
    if (count > bytes.size()) count = bytes.size();
    std::memcpy(buffer_.get() + buffered_, bytes.data(), count);
    buffered_ += count;
    bytes.remove_prefix(count);
  }
  return io::kOk;
}

IoResult TextWriter::WriteLine(std::string_view bytes) {
  IoResult result = Write(bytes);
  // Write flushes only when a block is full, so a line that straddles two
  // blocks has its end in the buffer now.
  if (result == io::kOk) line_ends_.push_back(buffered_);
  return result;
}

IoResult TextWriter::Flush() {
  if (buffered_ == 0) return io::kOk;
  std::size_t written = 0;
  IoResult result =
      platform::WriteFile(file_, buffer_.get(), buffered_, &written);
  for (auto end = line_ends_.rbegin(); end != line_ends_.rend(); ++end) {
    if (*end <= written) {
      complete_ = start_ + *end;
      break;
    }
  }
  line_ends_.clear();
  start_ += written;
  buffered_ = 0;
  if (result != io::kOk && positioned_) {
    // Leave no partial line for the importer to take in as a user.
    platform::TruncateFile(file_, complete_);
    start_ = complete_;
  }
  return result;
}

IoResult TextWriter::Sync() {
  const IoResult result = Flush();
  return result != io::kOk ? result : platform::SyncFile(file_);
}

IoResult TextWriter::Close() {
  if (!file_.IsOpen()) return io::kNotOpen;
  IoResult result = Flush();
  IoResult closed = io::kOk;
  if (!is_standard_output_) closed = platform::CloseFile(file_);
  file_ = File{};
  buffer_.reset();
  return result != io::kOk ? result : closed;
}

// ---------------------------------------------------------------- TextReader

TextReader::~TextReader() {
  if (file_.IsOpen()) platform::CloseFile(file_);
}

IoResult TextReader::Open(std::string_view name) {
  IoResult result = platform::OpenFile(name, platform::OpenMode::kRead, &file_);
  if (result != io::kOk) return result;
  // Zeroed, so that the bytes past what a read brings in, which a caller
  // of ViewLine may look at, have values.
  buffer_ = std::make_unique<char[]>(kFileBlockSize + kLineSlack);
  line_copy_ = std::make_unique<char[]>(Text::kCapacity + kLineSlack);
  buffered_ = next_ = 0;
  line_end_ = '\r';
  return FindLineEnd();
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
  char end = FirstLineEnd(buffer_.get(), buffered_);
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
  next_ = buffered_ = 0;
  const IoResult result =
      platform::ReadFile(file_, buffer_.get(), kFileBlockSize, &buffered_);
  // Once per block rather than once per line: no line is read past a 0x1A.
  const void* mark = std::memchr(buffer_.get(), kEndOfFileMark, buffered_);
  mark_ = mark == nullptr
              ? buffered_
              : std::size_t(static_cast<const char*>(mark) - buffer_.get());
  return result;
}

IoResult TextReader::ReadLine(Text* line, std::size_t max) {
  if (!file_.IsOpen()) return io::kNotOpen;
  std::size_t size = 0;
  const IoResult result = ReadLine(
      line->data(), max < Text::kCapacity ? max : Text::kCapacity, &size);
  line->Resize(size);
  return result;
}

bool TextReader::TakeWholeLine(std::size_t max, const char** line,
                               std::size_t* size) {
  // Nearly every line lies whole in the block, before any 0x1A, with the
  // byte after its line end there too: such a line is taken at once.
  if (next_ >= mark_) return false;
  const char* begin = buffer_.get() + next_;
  const void* end = std::memchr(begin, line_end_, mark_ - next_);
  if (end == nullptr) return false;
  std::size_t span = std::size_t(static_cast<const char*>(end) - begin);
  if (next_ + span + 1 >= buffered_) return false;
  next_ += span + 1;
  if (line_end_ == '\r') {
    // One LF directly after the CR belongs to the same line end.
    if (buffer_[next_] == '\n') ++next_;
  } else if (span > 0 && begin[span - 1] == '\r') {
    --span;  // and one CR directly before the LF
  }
  *line = begin;
  *size = span < max ? span : max;
  return true;
}

IoResult TextReader::ViewLine(std::size_t max, const char** line,
                              std::size_t* size) {
  if (!file_.IsOpen()) return io::kNotOpen;
  if (TakeWholeLine(max, line, size)) return io::kOk;
  *line = line_copy_.get();
  return ReadLine(line_copy_.get(),
                  max < Text::kCapacity ? max : Text::kCapacity, size);
}

IoResult TextReader::ReadLine(char* out, std::size_t max, std::size_t* size) {
  *size = 0;
  if (!file_.IsOpen()) return io::kNotOpen;
  const char* whole = nullptr;
  if (TakeWholeLine(max, &whole, size)) {
    std::memcpy(out, whole, *size);
    return io::kOk;
  }
  std::size_t length = 0;  // of the whole line, kept or not
  char last = 0;           // its last byte so far
  for (;;) {
    IoResult result = Fill();
    if (result != io::kOk) return result;
    if (buffered_ == 0) return io::kOk;  // the end of the data ends the line
    // The line's bytes in this block run up to a CR or a 0x1A, whichever
    // comes first; they are taken in one piece.
    const char* begin = buffer_.get() + next_;
    std::size_t span = buffered_ - next_;
    if (const void* cr = std::memchr(begin, line_end_, span)) {
      span = std::size_t(static_cast<const char*>(cr) - begin);
    }
    const bool mark = mark_ - next_ < span;
    if (mark) span = mark_ - next_;
    if (*size < max) {
      const std::size_t room = max - *size;
      const std::size_t count = span < room ? span : room;
      if (count > 0) std::memcpy(out + *size, begin, count);
      *size += count;
    }
    next_ += span;
    length += span;
    if (span > 0) last = begin[span - 1];
    if (next_ == buffered_) continue;  // the line goes on in the next block
    if (mark) return io::kOk;          // left in place: ends the file
    ++next_;                           // the line end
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

IoResult TextReader::AtEndOfBlock(bool* at_end) {
  if (!file_.IsOpen()) return io::kNotOpen;
  IoResult result = Fill();
  if (result != io::kOk) return result;
  *at_end = buffered_ == 0 || buffer_[next_] == kEndOfFileMark;
  return io::kOk;
}

IoResult TextReader::Close() {
  if (!file_.IsOpen()) return io::kNotOpen;
  IoResult result = platform::CloseFile(file_);
  file_ = File{};
  buffer_.reset();
  return result;
}

}  // namespace userkit
