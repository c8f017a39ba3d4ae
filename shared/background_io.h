// The blocks under the buffered files, and the thread that moves them. A
// plain file's blocks move on a thread of their own: the next block is read
// while the caller works through the one before, and a full block is
// written while the caller fills the next. A pipe or a device is read and
// written on the caller's thread, where a stop signal can break the wait.
// The record and text files above only fill and empty blocks; everything
// about threads, turns and the rules of a stopped pipe is here.
#ifndef USERKIT_SHARED_BACKGROUND_IO_H_
#define USERKIT_SHARED_BACKGROUND_IO_H_

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace userkit {

using platform::IoResult;

// Each open file takes turns with this many blocks: one with the caller,
// the other on its way from or to the disk. Two large blocks rather than
// more small ones in the same memory: every block that passes puts the
// thread to sleep and wakes it again, which costs the caller's processor
// too (see bench/README.md).
constexpr std::size_t kFileBlocks = 2;

// After a stop, output to a pipe or a device is finished up to the last
// whole line handed to it; a reader that takes nothing for this long does
// not hold the end of the run up any longer.
constexpr unsigned kStoppedReaderLimitMs = 3000;

// One block of a file on its way from or to the disk.
struct FileBlock {
  // From operator new, so on a boundary for any fundamental type: 16 bytes
  // on x86-64, as the copies past the caches want.
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;                 // the bytes in use
  IoResult result = platform::io::kOk;  // of the read that filled it
  // Text being written: the offsets just after each line end, in order.
  std::vector<std::size_t> line_ends;

  std::uint8_t* records() {
    return reinterpret_cast<std::uint8_t*>(bytes.get());
  }
};

// The blocks of one file being read, in order.
class BlockReader {
 public:
  BlockReader() = default;
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;
  ~BlockReader() { Stop(); }

  // Blocks of block_bytes. Nothing is read ahead before ReadAhead.
  void Start(platform::File file, std::size_t block_bytes);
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

// The blocks of one file being written, in order. After a stop, the whole
// lines or records of the block being written to a pipe or a device go
// out, and the one its reader has begun is finished; then nothing more
// goes out.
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

}  // namespace userkit

#endif  // USERKIT_SHARED_BACKGROUND_IO_H_
