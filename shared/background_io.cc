#include "shared/background_io.h"

#include <algorithm>
#include <system_error>

namespace userkit {

using platform::File;
namespace io = platform::io;

// ---------------------------------------------------------------- BlockReader

void BlockReader::Start(File file, std::size_t block_bytes) {
  Stop();
  file_ = file;
  block_bytes_ = block_bytes;
  for (FileBlock& block : blocks_) {
    // Zeroed, so that every block is in memory from the start: a run takes
    // the same memory whatever the size of its files.
    block.bytes = std::make_unique<char[]>(block_bytes);
    block.size = 0;
  }
  ended_ = false;
  end_result_ = io::kOk;
  filled_ = taken_ = 0;
  holding_ = stopping_ = false;
}

void BlockReader::ReadAhead() {
  if (thread_.joinable() || platform::IsPipeOrDevice(file_)) return;
  // The block held now counts as the first one read.
  if (holding_) filled_ = taken_ + 1;
  try {
    thread_ = platform::StartBackgroundThread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread to be had: the blocks are read when asked for.
  }
}

void BlockReader::Fill(FileBlock& block) {
  block.size = 0;
  block.result = end_result_;
  if (ended_) return;
  block.result =
      platform::ReadFile(file_, block.bytes.get(), block_bytes_, &block.size);
  // A short read is the end of the file: a record or a line never straddles
  // a block that is followed by more of the file than it was read with.
  if (block.result != io::kOk || block.size < block_bytes_) {
    ended_ = true;
    end_result_ = block.result;
  }
}

void BlockReader::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(
        lock, [this] { return stopping_ || filled_ - taken_ < kFileBlocks; });
    if (stopping_) return;
    FileBlock& block = blocks_[filled_ % kFileBlocks];
    lock.unlock();
    Fill(block);
    lock.lock();
    ++filled_;
    changed_.notify_all();
  }
}

FileBlock& BlockReader::Next() {
  if (!thread_.joinable()) {
    // Read now, into the one block there is.
    holding_ = true;
    Fill(blocks_[taken_ % kFileBlocks]);
    return blocks_[taken_ % kFileBlocks];
  }
  std::unique_lock lock(mutex_);
  if (holding_) {
    ++taken_;
    changed_.notify_all();
  }
  holding_ = true;
  changed_.wait(lock, [this] { return filled_ > taken_; });
  return blocks_[taken_ % kFileBlocks];
}

void BlockReader::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// ---------------------------------------------------------------- BlockWriter

namespace {

// The writers whose threads run; only the main thread starts and stops them.
std::vector<BlockWriter*>& WritersBehind() {
  static std::vector<BlockWriter*> writers;
  return writers;
}

}  // namespace

void WaitForAllWrites() {
  for (BlockWriter* writer : WritersBehind()) writer->WaitForWrites();
}

void BlockWriter::Start(File file, std::size_t block_bytes,
                        std::size_t record_size, std::uint64_t start,
                        bool may_cut_back) {
  Stop();
  file_ = file;
  record_size_ = record_size;
  may_cut_back_ = may_cut_back;
  for (FileBlock& block : blocks_) {
    // Zeroed, so that every block is in memory from the start: a run takes
    // the same memory whatever the size of its files.
    block.bytes = std::make_unique<char[]>(block_bytes);
    block.size = 0;
    block.line_ends.clear();
    // A block of the shortest transfer lines; more only for shorter lines.
    if (record_size == 0) block.line_ends.reserve(block_bytes / 32);
  }
  start_ = complete_ = start;
  at_unit_end_ = true;
  stopping_ = finished_ = cut_short_ = false;
  units_out_ = 0;
  handed_ = written_ = 0;
  failure_ = io::kOk;
  ending_ = false;
  behind_ = false;
  pipe_ = platform::IsPipeOrDevice(file);
  if (pipe_) return;
  try {
    thread_ = platform::StartBackgroundThread([this] { Run(); });
    behind_ = true;
    WritersBehind().push_back(this);
  } catch (const std::system_error&) {
    // No thread to be had: each block is written when handed over.
  }
}

bool BlockWriter::IsUnitEnd(const FileBlock& block, std::size_t offset,
                            bool before) const {
  if (offset == 0) return before;
  if (record_size_ > 0) return offset % record_size_ == 0;
  return std::binary_search(block.line_ends.begin(), block.line_ends.end(),
                            offset);
}

IoResult BlockWriter::WriteBlock(const FileBlock& block) {
  std::size_t written = 0;
  const IoResult result =
      platform::WriteFile(file_, block.bytes.get(), block.size, &written);
  // The last whole line or record that went out.
  std::size_t whole = written;
  if (record_size_ > 0) {
    whole -= written % record_size_;
  } else {
    const auto end = std::upper_bound(block.line_ends.begin(),
                                      block.line_ends.end(), written);
    whole = end == block.line_ends.begin() ? 0 : *(end - 1);
  }
  if (whole > 0) complete_ = start_ + whole;
  start_ += written;
  if (result != io::kOk && may_cut_back_) {
    // Leave no part of a line or record for whatever reads the file next.
    platform::TruncateFile(file_, complete_);
    start_ = complete_;
  }
  return result;
}

std::size_t BlockWriter::LastUnitEnd(const FileBlock& block) const {
  if (record_size_ > 0) return block.size - block.size % record_size_;
  return block.line_ends.empty() ? 0 : block.line_ends.back();
}

std::size_t BlockWriter::UnitsBetween(const FileBlock& block, std::size_t from,
                                      std::size_t to) const {
  if (record_size_ > 0) return to / record_size_ - from / record_size_;
  const auto ends = [&](std::size_t offset) {
    return std::upper_bound(block.line_ends.begin(), block.line_ends.end(),
                            offset);
  };
  return static_cast<std::size_t>(ends(to) - ends(from));
}

void BlockWriter::WriteToPipeOrDevice(const FileBlock& block) {
  if (finished_ || failure_ != io::kOk) return;
  std::size_t done = 0;
  if (!stopping_) {
    bool stopped = false;
    const IoResult result = platform::WriteUntilStop(
        file_, block.bytes.get(), block.size, &done, &stopped);
    at_unit_end_ = IsUnitEnd(block, done, at_unit_end_);
    units_out_ += UnitsBetween(block, 0, done);
    if (result != io::kOk) failure_ = result;
    if (result != io::kOk || !stopped) return;
    stopping_ = true;
  }
  // Stopped: every whole line or record in the block has been counted on
  // the screen, so each goes out to a reader still taking them; a unit the
  // reader has begun is finished, in this block or the next; then nothing
  // more.
  std::size_t end = std::max(done, LastUnitEnd(block));
  if (end == done && !at_unit_end_) {
    if (record_size_ > 0) {
      end = std::min(block.size, (done / record_size_ + 1) * record_size_);
    } else {
      const auto after = std::upper_bound(block.line_ends.begin(),
                                          block.line_ends.end(), done);
      end = after != block.line_ends.end() ? *after : block.size;
    }
  }
  std::size_t written = 0;
  bool idle = false;
  const IoResult result =
      platform::WriteAfterStop(file_, block.bytes.get() + done, end - done,
                               &written, kStoppedReaderLimitMs, &idle);
  at_unit_end_ = IsUnitEnd(block, done + written, at_unit_end_);
  units_out_ += UnitsBetween(block, done, done + written);
  if (result != io::kOk) failure_ = result;
  if (idle) cut_short_ = true;
  finished_ = idle || at_unit_end_;
}

void BlockWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return ending_ || written_ < handed_; });
    if (written_ == handed_) return;  // ending, with nothing left to write
    const FileBlock& block = blocks_[written_ % kFileBlocks];
    // After a failure the file is cut back, and stays so.
    const bool write = failure_ == io::kOk;
    lock.unlock();
    const IoResult result = write ? WriteBlock(block) : io::kOk;
    lock.lock();
    if (result != io::kOk) failure_ = result;
    ++written_;
    changed_.notify_all();
  }
}

IoResult BlockWriter::Hand() {
  FileBlock& block = current();
  if (!behind_) {
    if (block.size == 0) return failure_;
    if (pipe_) {
      WriteToPipeOrDevice(block);
      // The output stopped short of what the run meant to write: the run
      // must not go on to claim it did.
      if (finished_) platform::EndRunIfStopRequested();
    } else if (failure_ == io::kOk) {
      failure_ = WriteBlock(block);
    }
    block.size = 0;
    block.line_ends.clear();
    return failure_;
  }
  if (block.size == 0) {
    std::lock_guard lock(mutex_);
    return failure_;
  }
  std::unique_lock lock(mutex_);
  ++handed_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return handed_ - written_ < kFileBlocks; });
  FileBlock& next = current();
  next.size = 0;
  next.line_ends.clear();
  return failure_;
}

IoResult BlockWriter::WaitForWrites() {
  if (!behind_) return failure_;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return written_ == handed_; });
  return failure_;
}

IoResult BlockWriter::Stop() {
  const IoResult result = WaitForWrites();
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
    std::erase(WritersBehind(), this);
  }
  behind_ = false;
  return result;
}

}  // namespace userkit
