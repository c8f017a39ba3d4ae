// The operating-system services the kit needs, and nothing more. Everything
// above this layer is written against a single-user console with DOS-style
// files; one .cc file per platform implements it and the build picks the file.
// No system type appears here, so calling code never needs a platform #ifdef.
#ifndef USERKIT_PLATFORM_PLATFORM_H_
#define USERKIT_PLATFORM_PLATFORM_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The number that describes the outcome of a file operation: 0 for success,
// the DOS error numbers below 100, the file layer's own numbers from 100 on.
// The platform file maps its system errors onto these in one table.
using IoResult = std::uint8_t;

namespace io {
constexpr IoResult kOk = 0;
constexpr IoResult kInvalidFunction =
    1;  // any system error without a row below
constexpr IoResult kFileNotFound = 2;
constexpr IoResult kPathNotFound = 3;
constexpr IoResult kTooManyOpenFiles = 4;
constexpr IoResult kAccessDenied = 5;
constexpr IoResult kInvalidHandle = 6;
constexpr IoResult kInvalidAccessCode = 12;
constexpr IoResult kInvalidDrive = 15;
constexpr IoResult kCurrentDirectory = 16;
constexpr IoResult kNotSameDevice = 17;
constexpr IoResult kWriteFault = 29;
constexpr IoResult kReadFault = 30;
constexpr IoResult kReadPastEnd = 100;
constexpr IoResult kDiskFull = 101;
constexpr IoResult kNotAssigned = 102;
constexpr IoResult kNotOpen = 103;
constexpr IoResult kNotOpenForInput = 104;
constexpr IoResult kNotOpenForOutput = 105;
constexpr IoResult kInvalidNumber = 106;
}  // namespace io

// ---------------------------------------------------------------- process

// Called once, first thing in main: decides where the screen is, puts the
// keyboard into single-key mode and catches the stop signals, so that every
// later way out can put the terminal back.
void StartProcess(int argc, char** argv);

// The words of the command tail: the arguments joined by blanks, then split
// at every character of code 32 or less.
std::vector<std::string> CommandWords();

// Puts the terminal back as it was found and ends the process.
[[noreturn]] void EndProcess(std::uint8_t exit_code);

// Called when a stop signal (terminate, hang-up, interrupt) arrives while a
// file call is waiting on a pipe or a device; it must end the process. Calls
// on pipes and devices made after a stop was requested fail at once instead
// of waiting, so closing files on the way out cannot hang.
void SetStopHandler(void (*handler)());

// A stop requested that nobody has acted on yet (neither PollKey nor a
// broken call reported it) ends the run through the stop handler now;
// otherwise returns.
void EndRunIfStopRequested();

// Fills the buffer from the system's secure random source; false when the
// source cannot be read.
bool SecureRandom(void* buffer, std::size_t size);

// ---------------------------------------------------------------- console

// True when the screen is a terminal (colours and clearing apply).
bool ConsoleIsTerminal();

// Writes bytes to the screen: the controlling terminal when there is one,
// otherwise standard error, never standard output. Unbuffered; the caller
// batches.
void ConsoleWrite(std::string_view bytes);

// True when standard output already reaches the screen (the terminal itself,
// or the same file or pipe as the screen), so a line written to it is seen.
bool StandardOutputIsScreen();

// The next waiting key press, or -1 when none is waiting; never waits.
// Cheap enough to call for every record. A stop signal (terminate, hang-up,
// interrupt) reads as Ctrl-C (3), so it ends the run like the abort key; the
// stop then counts as acted on.
int PollKey();

// Most polls need no look at the keyboard or the clock: PollKey counts how
// many of the coming ones are such, and a caller that polls for every record
// takes them here without the call. Taking a quiet poll, then calling
// PollKey when there is none, gives the same answers in the same order as
// calling PollKey every time.
namespace quiet_polls {
// Raised by a stop request and kept raised. Lock-free, so a signal handler
// or the console's control thread may raise it.
inline std::atomic<int> stop_requested{0};
// The coming polls that answer -1 unless a stop is requested. Main thread
// only.
inline unsigned count = 0;
}  // namespace quiet_polls

// True, and the poll counted, when this poll is a quiet one.
inline bool TakeQuietPoll() {
  if (quiet_polls::count == 0 ||
      quiet_polls::stop_requested.load(std::memory_order_relaxed) != 0) {
    return false;
  }
  --quiet_polls::count;
  return true;
}

// A stop (terminate, hang-up, interrupt) has been requested. Any thread.
inline bool StopRequested() {
  return quiet_polls::stop_requested.load(std::memory_order_relaxed) != 0;
}

// A clock for rate-limiting screen updates, in milliseconds.
std::uint64_t MonotonicMillis();

// ---------------------------------------------------------------- files

// An open file. The value is the platform's own; callers only copy it.
struct File {
  std::intptr_t handle = -1;
  bool IsOpen() const { return handle != -1; }
};

enum class OpenMode {
  kRead,       // existing file, read only
  kReadWrite,  // existing file, read and write (refused for a read-only file)
  kCreate,     // new or emptied file, written from its start
  // As kCreate, but a file that does not exist yet is made readable and
  // writable by its owner alone (it holds passwords); an existing file that
  // is emptied keeps its permissions. Where new files take their directory's
  // permissions, the same as kCreate.
  kCreatePrivate,
};

// A name that is not found as spelled is looked up in its directory without
// regard to letter case, as on a FAT volume (the directories on the way are
// taken as spelled); new files are created as spelled.
IoResult OpenFile(std::string_view name, OpenMode mode, File* file);

// Gives the open file the read and write permissions of the named existing
// file, for its owner, group and others alike; the owner keeps the right to
// write (the file was made to be written) and nothing is executable. Where
// new files take their directory's permissions, or the file system keeps
// none, does nothing and succeeds.
IoResult CopyPermissions(std::string_view from, File file);

// True when the name (after following links, in any letter case) exists and
// is neither a plain file nor a directory: a pipe, socket or device, which
// cannot be read twice and may wait for ever.
bool IsPipeOrDevice(std::string_view name);

// Every entry of the name's directory whose name differs from the name's
// last part only in letter case, the exact spelling included, as full names
// (directory part as given). More than one means the name is ambiguous.
std::vector<std::string> CaseVariants(std::string_view name);

// Reads up to size bytes; *got < size only at the end of the file.
IoResult ReadFile(File file, void* buffer, std::size_t size, std::size_t* got);

// Writes all size bytes or fails; *written tells how many reached the file
// before the failure.
IoResult WriteFile(File file, const void* data, std::size_t size,
                   std::size_t* written);

IoResult FileLength(File file, std::uint64_t* length);
// True when every write to the file lands at its end (opened for appending).
bool WritesAtEnd(File file);
IoResult FilePosition(File file, std::uint64_t* position);
// The next read or write lands at position.
IoResult SeekFile(File file, std::uint64_t position);
// The file ends at length, and the next write lands there.
IoResult TruncateFile(File file, std::uint64_t length);
IoResult CloseFile(File file);

// True when the open file is a pipe, a socket or a device: a call on it may
// wait for another process for as long as that process likes.
bool IsPipeOrDevice(File file);

// Writes to a pipe or a device as WriteFile does, except that a stop request
// never ends the run from inside the call: a stop requested before or while
// the bytes go out returns at once with *stopped set, *written telling how
// many went through. The caller decides how the output ends.
IoResult WriteUntilStop(File file, const void* data, std::size_t size,
                        std::size_t* written, bool* stopped);

// After a stop, to a pipe or a device: writes as WriteFile does, whatever
// the stop, but gives up with *idle set once the reader has taken nothing
// for idle_limit_ms.
IoResult WriteAfterStop(File file, const void* data, std::size_t size,
                        std::size_t* written, unsigned idle_limit_ms,
                        bool* idle);

// Called first on a thread that moves file blocks beside the main thread:
// the stop signals are kept for the main thread, whose calls they must
// break.
void EnterBackgroundThread();

// The process's standard output stream, already open for writing.
File StandardOutput();

// Deleting or renaming over a read-only file or a directory gives 5; a rename
// never replaces an existing file.
IoResult DeleteFile(std::string_view name);
IoResult RenameFile(std::string_view from, std::string_view to);

// A directory search for the name: true when any entry matches, a directory
// included; '*' and '?' match as in a directory search. False for an empty
// name, a missing path or any failure.
bool FindFirst(std::string_view name);

// True when both names exist and reach the same file, whatever their spelling.
bool SameFile(std::string_view a, std::string_view b);

// True when the open file and the named existing file are the same file.
bool SameFile(File file, std::string_view name);

}  // namespace platform

#endif  // USERKIT_PLATFORM_PLATFORM_H_
