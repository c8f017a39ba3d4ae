// Buffered files over the platform layer. Records and lines move in large
// blocks, so no record costs a system call, and a writer that fails leaves
// only whole lines or whole records in its file. How the blocks move, and
// on which thread, is the business of shared/background_io.h.
#ifndef USERKIT_SHARED_FILES_H_
#define USERKIT_SHARED_FILES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "shared/background_io.h"
#include "shared/text.h"

namespace userkit {

using platform::IoResult;

// Any directory entry of that name, wildcards honoured; false on any failure.
bool FileExists(std::string_view name);

// The entries that differ from the name only in letter case, joined by
// ", ", when there is more than one; empty when the name is unambiguous.
std::string CaseTwinsOf(std::string_view name);

// The block size of a file a run streams through: large enough that a
// large log moves at nearly the speed of a copy inside the kernel, with few
// blocks passing between the threads (see bench/README.md), and kFileBlocks
// of them a file still a small part of the memory a run may take.
constexpr std::size_t kFileBlockSize = 768 * 1024;
// The block size of a file a run reads or writes only a little of (the TBBS
// pointer file, a log's header), so that its blocks cost the run next to no
// memory.
constexpr std::size_t kSmallFileBlockSize = 16 * 1024;

// Reads fixed-size records of an existing file from its start.
class RecordReader {
 public:
  RecordReader() = default;
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;
  ~RecordReader();

  IoResult Open(std::string_view name, platform::OpenMode mode,
                std::size_t record_size,
                std::size_t block_bytes = kFileBlockSize);
  bool IsOpen() const { return file_.IsOpen(); }
  // The byte position has reached the length the file had when opened.
  bool AtEnd() const { return position_ >= length_; }
  // One whole record into record; fewer bytes left in the file give 100.
  IoResult Read(std::uint8_t* record);
  // Read without the copy: the record where it lies in the reader's block,
  // valid until the next Next, Read or Close. Inline: every record of a
  // run passes through it, and nearly every one is in the block at hand.
  IoResult Next(const std::uint8_t** record) {
    if (block_ == nullptr || block_->size - next_ < record_size_) {
      return NextFromNewBlock(record);
    }
    *record = block_->records() + next_;
    next_ += record_size_;
    position_ += record_size_;
    return platform::io::kOk;
  }
  IoResult Close();

 private:
  // Next, when the block at hand holds no whole record more.
  IoResult NextFromNewBlock(const std::uint8_t** record);

  platform::File file_;
  std::size_t record_size_ = 0;
  std::uint64_t length_ = 0;
  std::uint64_t position_ = 0;  // of the next record to hand out
  BlockReader blocks_;
  FileBlock* block_ = nullptr;  // the block records are taken from
  std::size_t next_ = 0;
};

// Appends fixed-size records to a new file in blocks. A failed write cuts
// the file back to its last whole record.
class RecordWriter {
 public:
  RecordWriter() = default;
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;
  ~RecordWriter();

  // mode is one of the kCreate modes.
  IoResult Create(std::string_view name, std::size_t record_size,
                  platform::OpenMode mode = platform::OpenMode::kCreate);
  platform::File file() const { return file_; }
  bool IsOpen() const { return file_.IsOpen(); }
  // One whole record of record_size bytes; a full block is written out
  // first, so its failure shows here.
  IoResult Write(const std::uint8_t* record);
  // Writes what is buffered and waits until every block is in the file, so
  // a full disk shows before the run reports success rather than at the
  // close. Gives the result of the block that failed.
  IoResult Flush();
  // Flushes, then makes the file durable, so a power cut after the run
  // reports success cannot take its records.
  IoResult Sync();
  // Writes what is buffered, then closes.
  IoResult Close();

 private:
  // The full block goes to be written; an empty one takes its place.
  IoResult HandBlock();

  platform::File file_;
  std::size_t record_size_ = 0;
  BlockWriter blocks_;
  FileBlock* block_ = nullptr;  // blocks_.current()
  std::size_t capacity_ = 0;  // of a block: whole records
  std::size_t buffered_ = 0;
};

// A text file being written: a disk file or standard output. A failed write
// cuts a disk file back to the end of the last line written whole, so a
// reader never meets a partial line. Line ends are the ones WriteLine was
// given, not bytes found in the data: a text may hold a LF of its own.
class TextWriter {
 public:
  TextWriter() = default;
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  ~TextWriter();

  // mode is one of the kCreate modes.
  IoResult Create(std::string_view name,
                  platform::OpenMode mode = platform::OpenMode::kCreate,
                  std::size_t block_bytes = kFileBlockSize);
  void AttachStandardOutput();
  bool IsOpen() const { return file_.IsOpen(); }
  platform::File file() const { return file_; }
  // Bytes that are not a whole line, or that end inside one.
  IoResult Write(std::string_view bytes);
  // Bytes whose end is a line end: after them the file holds whole lines.
  // Inline: every line of a run passes through it, and nearly every one
  // fits in the block being filled.
  IoResult WriteLine(std::string_view bytes) {
    if (!file_.IsOpen() || bytes.size() > block_bytes_ - buffered_ ||
        bytes.size() > kStagingBytes - staged_) {
      return WriteLineAcrossBlocks(bytes);
    }
    std::memcpy(staging_ + staged_, bytes.data(), bytes.size());
    staged_ += bytes.size();
    buffered_ += bytes.size();
    block_->line_ends.push_back(buffered_);
    return platform::io::kOk;
  }
  // Writes what is buffered and waits until every block is in the file, so
  // a full disk shows before the run reports success rather than at the
  // close. Gives the result of the block that failed.
  IoResult Flush();
  // Flushes, then makes the file durable (standard output too, when it is a
  // disk file).
  IoResult Sync();
  // Writes what is buffered, then closes (standard output is only flushed).
  // Says so on the screen when a stopped reader left the last line cut.
  IoResult Close();

 private:
  void StartBlocks(std::size_t block_bytes, std::uint64_t start,
                   bool may_cut_back);
  // WriteLine, when the line does not fit in the block being filled or in
  // the staging.
  IoResult WriteLineAcrossBlocks(std::string_view bytes);
  // The staged bytes go into the block; the staging is empty again.
  void MoveStagedBytes();
  // The full block goes to be written; an empty one takes its place.
  IoResult HandBlock();

  platform::File file_;
  bool is_standard_output_ = false;
  BlockWriter blocks_;
  FileBlock* block_ = nullptr;  // blocks_.current()
  std::size_t block_bytes_ = 0;
  std::size_t buffered_ = 0;  // in the block, the staged bytes included
  // The last bytes of the block, gathered here, in this processor's own
  // cache, and moved into the block past the caches a staging at a time
  // (bytescan::CopyPastCaches): the writing thread reads the block next,
  // on another processor. A whole staging lands on a multiple of its size.
  static constexpr std::size_t kStagingBytes = 4096;
  char staging_[kStagingBytes];
  std::size_t staged_ = 0;
};

// A text file being read line by line, CR LF, lone CR and 0x1A as the
// transfer file defines them. A file whose first line ends in a bare LF (its
// line ends turned into LF by an editor or a converter) is read with LF as
// its line end instead, a CR just before a LF then being part of that line
// end; the first line decides for the whole file.
class TextReader {
 public:
  static constexpr char kEndOfFileMark = 0x1A;

  TextReader() = default;
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  ~TextReader();

  // A UTF-8 byte-order mark at the start of the file is passed over.
  IoResult Open(std::string_view name);
  bool IsOpen() const { return file_.IsOpen(); }
  // The file began with a byte-order mark, which was passed over.
  bool HadByteOrderMark() const { return had_byte_order_mark_; }
  // Reads up to a CR, a 0x1A or the end of the data, keeping at most max
  // bytes, then skips the rest of the line, its CR and one LF after it. A
  // 0x1A is left in place, so it ends the file. In a file read with LF line
  // ends, a LF takes the place of the CR, a CR just before it is dropped,
  // and nothing is skipped after it.
  IoResult ReadLine(Text* line, std::size_t max = Text::kCapacity);
  // No byte left, or the next byte is 0x1A.
  IoResult AtEnd(bool* at_end);
  IoResult Close();

 private:
  IoResult Fill();  // refills the buffer when empty; buffered_ 0 at the end
  // ReadLine into out, which has room for max bytes; size gets the length.
  IoResult ReadLine(char* out, std::size_t max, std::size_t* size);
  // Finds the end of the first line, starting with the first block, which
  // stays buffered; ends with the file positioned after that block, from
  // where the rest is read ahead.
  IoResult FindLineEnd();

  platform::File file_;
  char line_end_ = '\r';
  bool had_byte_order_mark_ = false;
  BlockReader blocks_;
  // The block being read.
  const char* buffer_ = nullptr;
  std::size_t buffered_ = 0;
  std::size_t next_ = 0;
};

}  // namespace userkit

#endif  // USERKIT_SHARED_FILES_H_
