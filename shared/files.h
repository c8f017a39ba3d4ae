// Buffered files over the platform layer. Records and lines move in large
// blocks, so no record costs a system call, and a writer that fails leaves
// only whole lines or whole records in its file. The blocks of a plain file
// move on a thread of their own: the next block is read while the caller
// works through the one before, and a full block is written while the
// caller fills the next.
#ifndef USERKIT_SHARED_FILES_H_
#define USERKIT_SHARED_FILES_H_

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "shared/text.h"

namespace userkit {

using platform::IoResult;

// Any directory entry of that name, wildcards honoured; false on any failure.
bool FileExists(std::string_view name);

// The entries that differ from the name only in letter case, joined by
// ", ", when there is more than one; empty when the name is unambiguous.
std::string CaseTwinsOf(std::string_view name);

// The block size of every buffered file. Each system call has a cost of its
// own on top of the bytes it moves: a quarter of a megabyte a call moves a
// large log at nearly the speed of a copy inside the kernel, where 64 KiB
// calls took a third longer. Each open file takes turns with kFileBlocks of
// them, still a small part of the memory a run may take.
constexpr std::size_t kFileBlockSize = 256 * 1024;
constexpr std::size_t kFileBlocks = 3;

// After a stop, output to a pipe or a device is finished up to the last
// whole line handed to it; a reader that takes nothing for this long does
// not hold the end of the run up any longer.
constexpr unsigned kStoppedReaderLimitMs = 3000;

// One block of a file on its way from or to the disk.
struct FileBlock {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;  // the bytes in use
  IoResult result = platform::io::kOk;  // of the read that filled it
  // Text being written: the offsets just after each line end, in order.
  std::vector<std::size_t> line_ends;
  // Records built in place: for each place, whether it holds a record built
  // from the pattern.
  std::unique_ptr<bool[]> patterned;

  std::uint8_t* records() {
    return reinterpret_cast<std::uint8_t*>(bytes.get());
  }
};

// The blocks of one file being read, in order. A plain file is read ahead on
// a thread of its own; a pipe or a device is read when a block is asked for,
// on the caller's thread, where a stop signal can break the wait.
class BlockReader {
 public:
  BlockReader() = default;
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;
  ~BlockReader() { Stop(); }

  // Blocks of block_bytes, each followed by slack zero bytes that no read
  // fills. Nothing is read ahead before ReadAhead.
  void Start(platform::File file, std::size_t block_bytes,
             std::size_t slack = 0);
  // From the file's position now on, a plain file is read ahead.
  void ReadAhead();
  // The next block of the file, valid until the next call; the block the
  // caller held before is given back. After the end of the file or a failed
  // read every block is empty, with that read's result.
  FileBlock& Next();
  // Ends the reading ahead; the file stays open.
  void Stop();

 private:
  void Run();
  void Fill(FileBlock& block);

  platform::File file_;
  std::size_t block_bytes_ = 0;
  std::array<FileBlock, kFileBlocks> blocks_;
  bool ended_ = false;  // of the reading side: a short or failed read met
  IoResult end_result_ = platform::io::kOk;
  std::thread thread_;  // runs while reading ahead
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_ while the thread runs: blocks filled and blocks given
  // back, ever. The caller holds block number taken_ when holding_.
  std::size_t filled_ = 0;
  std::size_t taken_ = 0;
  bool holding_ = false;
  bool stopping_ = false;
};

// Waits until every block handed to a writer of a plain file is in its file
// (or dropped after a failure). A run that ends without closing its files
// calls it first, so that the end of the process never cuts a write short.
void WaitForAllWrites();

// The blocks of one file being written, in order. A plain file is written
// behind on a thread of its own while the caller fills the next block. A
// pipe or a device is written on the caller's thread, where a stop signal
// can break the wait; after a stop, the whole lines or records of the block
// being written go out, and the one its reader has begun is finished; then
// nothing more goes out.
class BlockWriter {
 public:
  BlockWriter() = default;
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;
  ~BlockWriter() { Stop(); }

  // Blocks of block_bytes; record_size 0 for text, whose blocks carry their
  // line ends. The first block lands at offset start; with may_cut_back, a
  // failed write cuts the file back to the end of the last whole line or
  // record.
  void Start(platform::File file, std::size_t block_bytes,
             std::size_t record_size, std::uint64_t start, bool may_cut_back);
  // The block being filled.
  FileBlock& current() { return blocks_[handed_ % kFileBlocks]; }
  // Hands the current block over to be written and makes an empty one
  // current, waiting for one to be free. Gives the result of the block that
  // failed, as does every call after it; the blocks after that one are never
  // written.
  IoResult Hand();
  // Waits until every block handed over is written (or dropped after a
  // failure); gives the result of the block that failed.
  IoResult WaitForWrites();
  // WaitForWrites, then the thread ends; the file stays open.
  IoResult Stop();
  // After a stop, the reader of a pipe or a device took nothing for
  // kStoppedReaderLimitMs: the output ends inside a line or record.
  bool cut_short() const { return cut_short_; }
  // To a pipe or a device: the whole lines or records that went out.
  std::size_t units_out() const { return units_out_; }

 private:
  void Run();
  IoResult WriteBlock(const FileBlock& block);
  void WriteToPipeOrDevice(const FileBlock& block);
  // Whether offset, in the block, is just after a whole line or record;
  // before: whether the block's start is.
  bool IsUnitEnd(const FileBlock& block, std::size_t offset, bool before) const;
  // The offset just after the block's last whole line or record; 0 when it
  // ends none.
  std::size_t LastUnitEnd(const FileBlock& block) const;
  // The lines or records that end after from and at or before to.
  std::size_t UnitsBetween(const FileBlock& block, std::size_t from,
                           std::size_t to) const;

  platform::File file_;
  std::size_t record_size_ = 0;
  bool may_cut_back_ = false;
  bool pipe_ = false;    // a pipe or a device: written on the caller's thread
  bool behind_ = false;  // a thread writes the blocks
  std::array<FileBlock, kFileBlocks> blocks_;
  // Of the writing side.
  std::uint64_t start_ = 0;     // file offset where the next block lands
  std::uint64_t complete_ = 0;  // file offset after the last whole unit
  bool at_unit_end_ = true;     // the bytes out so far end with a whole unit
  bool stopping_ = false;       // a stop broke into the output of a pipe
  bool finished_ = false;       // after a stop, the output is complete
  bool cut_short_ = false;
  std::size_t units_out_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_ while the thread runs.
  std::size_t handed_ = 0;   // blocks handed over, ever
  std::size_t written_ = 0;  // of those, written or dropped
  IoResult failure_ = platform::io::kOk;
  bool ending_ = false;
};

// Reads fixed-size records of an existing file from its start.
class RecordReader {
 public:
  RecordReader() = default;
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;
  ~RecordReader();

  IoResult Open(std::string_view name, platform::OpenMode mode,
                std::size_t record_size);
  bool IsOpen() const { return file_.IsOpen(); }
  // The byte position has reached the length the file had when opened.
  bool AtEnd() const { return position_ >= length_; }
  // One whole record into record; fewer bytes left in the file give 100.
  IoResult Read(std::uint8_t* record);
  // Read without the copy: the record where it lies in the reader's block,
  // valid until the next Next, Read or Close.
  IoResult Next(const std::uint8_t** record);
  IoResult Close();

 private:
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
  IoResult Write(const std::uint8_t* record);
  // A record built where it lies in the block, with no copy: Reserve gives
  // the place of the next record (writing out a full block first), and
  // Commit appends what was built there. The place holds the record last
  // built there from the same pattern, or else a copy of the pattern, so a
  // caller that always rewrites the same fields copies the rest only once
  // per place. A record reserved but not committed is never written.
  // Inline: the importer reserves a place for every user.
  IoResult Reserve(const std::uint8_t* pattern, std::uint8_t** place) {
    if (!file_.IsOpen()) return platform::io::kNotOpen;
    if (buffered_ + record_size_ > capacity_) {
      IoResult result = HandBlock();
      if (result != platform::io::kOk) return result;
    }
    *place = block_->records() + buffered_;
    if (!block_->patterned[place_]) {
      std::memcpy(*place, pattern, record_size_);
      block_->patterned[place_] = true;
    }
    return platform::io::kOk;
  }
  void Commit() {
    buffered_ += record_size_;
    ++place_;
  }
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
  std::size_t place_ = 0;  // of the next record in the block, from 0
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
                  platform::OpenMode mode = platform::OpenMode::kCreate);
  void AttachStandardOutput();
  bool IsOpen() const { return file_.IsOpen(); }
  platform::File file() const { return file_; }
  // Bytes that are not a whole line, or that end inside one.
  IoResult Write(std::string_view bytes);
  // Bytes whose end is a line end: after them the file holds whole lines.
  IoResult WriteLine(std::string_view bytes);
  // A line formatted in place: room for up to max bytes in the block, or
  // nullptr when the block has less left (or the file is not open); the
  // line then goes through WriteLine. CommitLine takes the size bytes
  // written there as one line, as WriteLine would.
  char* LineSpace(std::size_t max) {
    if (!file_.IsOpen() || kFileBlockSize - buffered_ < max) return nullptr;
    return block_->bytes.get() + buffered_;
  }
  void CommitLine(std::size_t size) {
    buffered_ += size;
    block_->line_ends.push_back(buffered_);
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
  void StartBlocks(std::uint64_t start, bool may_cut_back);
  // The full block goes to be written; an empty one takes its place.
  IoResult HandBlock();

  platform::File file_;
  bool is_standard_output_ = false;
  BlockWriter blocks_;
  FileBlock* block_ = nullptr;  // blocks_.current()
  std::size_t buffered_ = 0;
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
  // The same into out, which has room for max bytes; size gets the length.
  IoResult ReadLine(char* out, std::size_t max, std::size_t* size);
  // The same, for a caller that only looks at the line: its bytes where
  // they lie when it lies whole in the block, else a copy; valid until the
  // next read. kLineSlack readable bytes follow them, which are not the
  // line's.
  static constexpr std::size_t kLineSlack = 64;
  IoResult ViewLine(std::size_t max, const char** line, std::size_t* size);
  // No byte left, or the next byte is 0x1A. Inline: it runs before every
  // line, and the block nearly always holds the next byte.
  IoResult AtEnd(bool* at_end) {
    if (next_ < buffered_ && file_.IsOpen()) {
      *at_end = buffer_[next_] == kEndOfFileMark;
      return platform::io::kOk;
    }
    return AtEndOfBlock(at_end);
  }
  IoResult Close();

 private:
  IoResult Fill();  // refills the buffer when empty; buffered_ 0 at the end
  IoResult AtEndOfBlock(bool* at_end);
  // A line whose end lies in the block, taken where it lies; false, and
  // nothing taken, for any other.
  bool TakeWholeLine(std::size_t max, const char** line, std::size_t* size);
  // Finds the end of the first line, starting with the first block, which
  // stays buffered; ends with the file positioned after that block, from
  // where the rest is read ahead.
  IoResult FindLineEnd();

  platform::File file_;
  char line_end_ = '\r';
  bool had_byte_order_mark_ = false;
  BlockReader blocks_;
  // The block being read, and kLineSlack bytes more.
  const char* buffer_ = nullptr;
  std::size_t buffered_ = 0;
  std::size_t next_ = 0;
  // The first 0x1A of the block, or buffered_ when it holds none. A 0x1A is
  // never read past, so it is never behind next_.
  std::size_t mark_ = 0;
  // ViewLine's copy of a line that does not lie whole in the block.
  std::unique_ptr<char[]> line_copy_;
};

}  // namespace userkit

#endif  // USERKIT_SHARED_FILES_H_
