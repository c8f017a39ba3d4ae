// The operating-system services the kit needs, and nothing more. Everything
// above this layer is written against a single-user console with DOS-style
// files; one .cc file per platform implements it and the build picks the file.
// No system type appears here, so calling code never needs a platform #ifdef.
#ifndef USERKIT_PLATFORM_PLATFORM_H_
#define USERKIT_PLATFORM_PLATFORM_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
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

// The words after the program's name, each one whole, blanks and all: on
// POSIX the arguments as the shell gave them, on Windows the command line
// split by the Windows rules (double quotes group, see windows_words.h).
std::vector<std::string> CommandWords();

// How people write command lines and text files on this system.
struct Conventions {
  // A word that starts with '/' is a switch ("/?", "/check"), as at a
  // Windows command prompt; elsewhere it is a path. Such a system has no
  // manual pages either: the help sends the reader to the README beside
  // the programs.
  bool slash_switches = false;
  // What ends a line of a text file.
  std::string_view line_end = "\n";
};
Conventions HostConventions();

// The value of an environment variable; "" when it is not set.
std::string EnvironmentValue(std::string_view name);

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

// True when the screen is a terminal.
bool ConsoleIsTerminal();

// True when the screen is a terminal that takes the sequences for colour,
// clearing and cursor moves: not one without a TERM or with TERM=dumb. The
// Windows console always does, through the console's own calls.
bool ConsoleTakesEscapes();

// Writes bytes to the screen: the controlling terminal when there is one,
// otherwise standard error, never standard output. Unbuffered; the caller
// batches.
void ConsoleWrite(std::string_view bytes);

// True when text for people is to be written in UTF-8: the character set of
// the user's locale (LC_ALL, LC_CTYPE, LANG) is UTF-8, or on Windows the
// console's output code page is.
bool TextOutputIsUtf8();

// True when standard output already reaches the screen (the terminal itself,
// or the same file or pipe as the screen), so a line written to it is seen.
bool StandardOutputIsScreen();

// True when standard output is a terminal (a console window), whichever:
// what goes there is read by whoever sits at it.
bool StandardOutputIsTerminal();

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

// The next key press, waiting for one as long as it takes: an answer to a
// question. A stop signal reads as Ctrl-C (3), as for PollKey. -1 at once
// when no key can come: no terminal, or one that belongs to another job.
int WaitKey();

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
  // As kCreatePrivate, with the name taken as it is spelled: where names
  // differ in letter case, a file named in another case is another file
  // and stays as it is. (The BBS's own files are found in any case, as on
  // a FAT volume; a file the sysop names is the one he typed.)
  kCreatePrivateAsSpelled,
};

// A name that is not found as spelled is looked up in its directory without
// regard to letter case, as on a FAT volume (the directories on the way are
// taken as spelled); new files are created as spelled.
IoResult OpenFile(std::string_view name, OpenMode mode, File* file);

// Gives the open file the owner, group, permissions and access control list
// of the named existing file, so it is no easier to read than that file and
// whoever could use that file can use this one. The read and write bits go
// to owner, group and others alike; the owner keeps the right to write (the
// file was made to be written) and nothing is executable. The owner and
// group are set only where the process may (as root, or when the file has
// the same owner); a file system that keeps no owners, permissions or lists
// is no error. A list the open file took from its directory goes when the
// named file has none. On Windows the file takes the named file's DACL.
IoResult CopyPermissions(std::string_view from, File file);

// Takes every permission from the group and others of the open file when it
// is a plain file, so that only its owner can read or write it; never adds
// a permission. Anything else (a terminal, a pipe, a device) is left as it
// is, and so is a file where new files take their directory's permissions or
// whose file system keeps none; those succeed.
IoResult MakePrivate(File file);
// Makes what was written to the open file durable: on the disk, not only in
// the system's cache. A pipe, a console or a device keeps nothing and
// succeeds.
IoResult SyncFile(File file);

// The same for a named existing file, opened for the call only; the file is
// not changed. A name that reaches no plain file (a pipe, a link to nothing)
// has nothing to keep and succeeds.
IoResult SyncNamedFile(std::string_view name);

// Makes the entries of the directory that holds the name durable, so files
// created, deleted and renamed there are found after a power cut. Where each
// rename reaches the disk by itself (Windows), succeeds at once.
IoResult SyncDirectoryOf(std::string_view name);

// What a directory entry is, the entry itself: a link is not followed.
enum class EntryKind { kMissing, kPlainFile, kDirectory, kLink, kPipeOrDevice };
struct Entry {
  EntryKind kind = EntryKind::kMissing;
  // A plain file without any write permission bit (the DOS read-only file).
  bool read_only = false;
  // The directory lets this process delete or rename the entry (its
  // permissions, and on POSIX its sticky bit).
  bool removable = true;
};
// Found in any letter case, as OpenFile finds a name.
Entry LookAtEntry(std::string_view name);

// True when this process may create, delete and rename entries in the
// directory that holds the name.
bool DirectoryWritable(std::string_view name);

// An attribute that forbids deleting, renaming or rewriting a file whatever
// its permissions, root included: Linux's immutable and append-only flags.
enum class ChangeLock { kNone, kImmutable, kAppendOnly };
// The lock on the named entry itself (a link is not followed, and has
// none); kNone for a missing name, a pipe or a device, a file this process
// cannot open to ask, and on Windows, whose read-only attribute is the
// Entry's read_only.
ChangeLock ChangeLockOf(std::string_view name);

// A moment in local time, to the minute.
struct LocalTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
};
// When the named file (links followed) was last written; false when that
// cannot be had.
bool LastWritten(std::string_view name, LocalTime* when);

// True when the named existing file (links followed) could be opened for
// writing: not read-only and writable by this process. Opens nothing.
bool MayWrite(std::string_view name);

// Swaps two existing names in one step, so a stop finds either both old or
// both new. kInvalidFunction where the system or the file system has no
// such call (the caller then swaps in steps); 5 when either is missing.
IoResult ExchangeNames(std::string_view a, std::string_view b);

// A text that tells files apart: equal for two names of one file, different
// for different files, empty when the name reaches nothing. A link is the
// link's own.
std::string FileIdentity(std::string_view name);

// True when the name (after following links, in any letter case) exists and
// is neither a plain file nor a directory: a pipe, socket or device, which
// cannot be read twice and may wait for ever.
bool IsPipeOrDevice(std::string_view name);

// True when the name (after following links, in any letter case) is a
// directory.
bool IsDirectory(std::string_view name);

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

// Starts work on a thread of its own that takes no signal, from its first
// instruction on. A stop signal must reach the main thread, whose waits it
// breaks; one taken by a new thread in the moment before it refused signals
// would leave the main thread waiting for ever. Throws std::system_error
// when no thread can be had.
std::thread StartBackgroundThread(std::function<void()> work);

// The process's standard output stream, already open for writing.
File StandardOutput();

// Makes the named directory the current one, for every name after (-C).
IoResult ChangeDirectory(std::string_view name);

// Deleting or renaming over a read-only file or a directory gives 5; a rename
// never replaces an existing file. Deleting a link deletes the link.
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

// True when both names, every link followed as far as it leads (to a file
// or to nothing), end at the same entry of the same directory, whether or
// not a file is there yet: creating a file under one would create or empty
// the other.
bool SameEntry(std::string_view a, std::string_view b);

}  // namespace platform

#endif  // USERKIT_PLATFORM_PLATFORM_H_
