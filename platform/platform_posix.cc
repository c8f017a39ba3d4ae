// The platform layer for Linux and other POSIX systems. The programs above it
// expect a single-user DOS console: a screen that is never standard output, a
// keyboard that can be polled without waiting, file names without letter case
// and the DOS error numbers. This file makes a POSIX process look like that.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#if defined(__linux__)
#include <linux/fs.h>
#endif
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "platform/dos_names.h"
#include "platform/platform.h"

namespace platform {

namespace {

using dos::AsciiLower;
using dos::EqualIgnoringAsciiCase;
using dos::HasWildcard;
using dos::PathOf;

// ---------------------------------------------------------------- state

std::vector<std::string> g_arguments;  // argv[1..]
bool g_started = false;

int g_tty = -1;         // the controlling terminal, or -1 without one
termios g_saved_tty{};  // the terminal's settings as we found them
bool g_tty_saved = false;
// Our input settings are in force. Changed by the suspend and continue
// handlers too.
volatile std::sig_atomic_t g_keyboard_mode = 0;
// The run is ending and the terminal has gone back for good: no handler
// takes the keyboard again.
volatile std::sig_atomic_t g_terminal_released = 0;

// The stop flag that TakeQuietPoll reads too.
std::atomic<int>& g_stop_requested = quiet_polls::stop_requested;
static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler raises the stop flag");
void (*g_stop_handler)() = nullptr;
bool g_stop_handled = false;  // the handler has been called; the run is ending

// Keys read from the terminal but not yet handed out. One read takes whatever
// was typed since the last one, and each PollKey hands out a single key.
constexpr std::size_t kKeyBufferSize = 64;
unsigned char g_keys[kKeyBufferSize];
std::size_t g_key_next = 0;
std::size_t g_key_end = 0;
std::uint64_t g_last_key_read = 0;
// PollKey runs for every record; reading the terminal that often would cost a
// system call per record, while a person cannot tell 10 ms of delay.
constexpr std::uint64_t kKeyReadIntervalMs = 10;
constexpr unsigned kPollsPerClockReading = 16;
// WaitKey looks at the stop flag at least this often.
constexpr int kKeyWaitSliceMs = 200;
// Without a terminal, PollKey is called once per this many polls.
constexpr unsigned kQuietPollsWithoutTerminal = 1u << 16;
// Starts due, so keys typed ahead are seen at the very first poll.
unsigned g_polls_since_clock = kPollsPerClockReading - 1;
// An ESC that was the last byte of a full read: it may be the start of a
// key sequence whose rest is still on its way, so the next read decides.
bool g_escape_pending = false;
// The last read filled the buffer: the rest of a burst may be waiting, and
// it is read as soon as the buffer is handed out, not a read interval later
// (a fast run may have ended by then).
bool g_burst_waiting = false;

// ---------------------------------------------------------------- terminal

// A process in a background job that changes or reads the terminal is
// stopped by SIGTTOU/SIGTTIN; a run started with '&' must go on working.
bool TerminalIsOurs() { return tcgetpgrp(g_tty) == getpgrp(); }

// Also called from the continue handler: only async-signal-safe calls.
void EnterKeyboardMode() {
  if (g_keyboard_mode || g_terminal_released || !g_tty_saved ||
      !TerminalIsOurs()) {
    return;
  }
  termios keyboard = g_saved_tty;
  // Single keys without echo; Ctrl-C, Ctrl-\ and Ctrl-Z arrive as bytes, as on
  // the console the programs were written for. Output processing stays, so a
  // line feed still returns to column 1.
  keyboard.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  keyboard.c_cc[VMIN] = 0;
  keyboard.c_cc[VTIME] = 0;
  if (tcsetattr(g_tty, TCSANOW, &keyboard) == 0) g_keyboard_mode = 1;
}

void RestoreTerminal() {
  if (!g_keyboard_mode) return;
  // Ending while in the background must not leave the process stopped on its
  // way out.
  sigset_t ttou;
  sigset_t previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &previous);
  tcsetattr(g_tty, TCSANOW, &g_saved_tty);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  g_keyboard_mode = 0;
}

// For good, at the end of the run.
void ReleaseTerminal() {
  g_terminal_released = 1;
  RestoreTerminal();
}

void OpenTerminal() {
  int fd;
  do {
    fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  if (!isatty(fd)) {
    close(fd);
    return;
  }
  g_tty = fd;
  // Polls counted as quiet without a terminal are not quiet with one.
  quiet_polls::count = 0;
  if (tcgetattr(fd, &g_saved_tty) != 0) return;
  g_tty_saved = true;
  // A safety net for a plain exit(); EndProcess restores by itself.
  std::atexit(ReleaseTerminal);
  EnterKeyboardMode();
}

void OnStopSignal(int) { g_stop_requested = 1; }

// Ctrl-Z cannot come from the keyboard (its byte is an ordinary key here),
// but a job-control stop can: the terminal goes back as it was found while
// the process is stopped, and the keyboard mode is taken again on continue.
// SIGSTOP does the stopping, since the system drops a second SIGTSTP for a
// process group that no shell of the session controls.
void OnSuspendSignal(int) {
  const int saved_errno = errno;
  RestoreTerminal();
  raise(SIGSTOP);
  EnterKeyboardMode();
  errno = saved_errno;
}

// A stop that cannot be caught (SIGSTOP from another program or a debugger)
// gives no chance to put the terminal back, and whoever had it meanwhile, a
// shell above all, may have set line mode: on every continue in the
// foreground the keyboard mode is set again, whatever the flag says. In the
// background the flag stays, so the end of the run still puts the terminal
// back.
void OnContinueSignal(int) {
  const int saved_errno = errno;
  if (g_keyboard_mode && TerminalIsOurs()) g_keyboard_mode = 0;
  EnterKeyboardMode();
  errno = saved_errno;
}

// A signal ignored on entry stays ignored: that is how nohup and a shell's
// background jobs keep a run alive.
void CatchUnlessIgnored(int signal_number, void (*handler)(int)) {
  struct sigaction found {};
  sigaction(signal_number, nullptr, &found);
  if (found.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a stop signal must break a call that waits on a pipe, so
  // the run can end instead of hanging until killed.
  sigaction(signal_number, &action, nullptr);
}

void CatchSignals() {
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    CatchUnlessIgnored(signal_number, OnStopSignal);
  }
  CatchUnlessIgnored(SIGTSTP, OnSuspendSignal);
  CatchUnlessIgnored(SIGCONT, OnContinueSignal);
  // Writing to a closed pipe or past the file size limit must fail the write
  // (EPIPE, EFBIG) so the program reports it, instead of killing the process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int signal_number : {SIGPIPE, SIGXFSZ}) {
    sigaction(signal_number, &ignore, nullptr);
  }
}

// A program started with standard input, output or error closed would get
// its first data file under that number, and the screen (standard error when
// there is no terminal) would write into it. The null device takes each
// closed one first.
void OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) continue;
    if (null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

// ---------------------------------------------------------------- files

enum class Access { kReading, kWriting };

bool IsWaitingKind(int fd) {
  struct stat info;
  return fstat(fd, &info) != 0 || !S_ISREG(info.st_mode);
}

// After a call was interrupted: a stop request ends the run through the
// handler (it does not return); otherwise the caller retries.
void EndIfStopRequested() {
  if (!g_stop_requested || g_stop_handled || g_stop_handler == nullptr) return;
  g_stop_handled = true;
  g_stop_handler();
}

// Before a call on fd that may wait: a stop already requested ends the run
// now, and once the run is ending such calls are not made at all (false).
bool MayWaitOn(int fd) {
  if (!g_stop_requested || !IsWaitingKind(fd)) return true;
  EndIfStopRequested();
  return false;
}

// A path cut at its last slash; every look at a path's directory starts here.
struct PathParts {
  // Up to and with the last slash: what goes in front of another name in
  // the same directory. Empty for a bare name.
  std::string prefix;
  // The directory as a system call takes it: "." for a bare name, "/" at
  // the root, otherwise the prefix without its slash.
  std::string directory;
  std::string name;  // after the last slash
};

PathParts SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), ".", path};
  return {path.substr(0, slash + 1), slash == 0 ? "/" : path.substr(0, slash),
          path.substr(slash + 1)};
}

std::string DirectoryOf(const std::string& path) {
  return SplitPath(path).directory;
}

bool ParentDirectoryMissing(const std::string& path) {
  const PathParts parts = SplitPath(path);
  if (parts.prefix.empty()) return false;
  struct stat info;
  return stat(parts.directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
}

// The DOS result for a failed system call. Every system error the file layer
// can meet is mapped here and nowhere else:
//
//   errno                                       result
//   ------------------------------------------  ---------------------------
//   ENOENT, the name's directory exists           2  file not found
//   ENOENT, a directory of the path is missing    3  path not found
//   ENOTDIR, ENAMETOOLONG, ELOOP                  3  path not found
//   EMFILE, ENFILE                                4  too many open files
//   EACCES, EPERM, EROFS, EISDIR, EEXIST,         5  access denied
//     ETXTBSY, EBUSY, ENOTEMPTY
//   EBADF                                         6  invalid handle
//   ENODEV, ENXIO                                15  invalid drive
//   EXDEV                                        17  not same device
//   EIO, EPIPE while writing                     29  write fault
//   EIO, EPIPE while reading                     30  read fault
//   ENOSPC, EFBIG, EDQUOT                       101  disk full
//   anything else                                 1  invalid function
//
// path is the name the failed call used; it is only needed to tell 2 from 3.
IoResult ResultOf(int error, Access access, const std::string& path) {
  switch (error) {
    case ENOENT:
      return ParentDirectoryMissing(path) ? io::kPathNotFound
                                          : io::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return io::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return io::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
    case ETXTBSY:
    case EBUSY:
    case ENOTEMPTY:
      return io::kAccessDenied;
    case EBADF:
      return io::kInvalidHandle;
    case ENODEV:
    case ENXIO:
      return io::kInvalidDrive;
    case EXDEV:
      return io::kNotSameDevice;
    case EIO:
    case EPIPE:
      return access == Access::kWriting ? io::kWriteFault : io::kReadFault;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return io::kDiskFull;
    default:
      return io::kInvalidFunction;
  }
}

// DOS has one read-only attribute; a file nobody may write is the closest
// thing. Checked by hand because root may write anything.
bool IsReadOnly(const struct stat& info) {
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

int FdOf(File file) {
  if (file.handle < 0 || file.handle > INT_MAX) return -1;
  return static_cast<int>(file.handle);
}

// The entries that differ from the last part of path only in ASCII letter
// case, itself among them, in the directory the path names (the current one
// for a bare name), in byte order. The directories on the way are taken as
// spelled.
std::vector<std::string> EntriesInAnyCase(const std::string& path) {
  const PathParts parts = SplitPath(path);
  std::vector<std::string> entries;
  if (parts.name.empty() || parts.name == "." || parts.name == "..") {
    return entries;
  }
  DIR* directory = opendir(parts.directory.c_str());
  if (directory == nullptr) return entries;
  while (const dirent* entry = readdir(directory)) {
    if (EqualIgnoringAsciiCase(entry->d_name, parts.name)) {
      entries.push_back(parts.prefix + entry->d_name);
    }
  }
  closedir(directory);
  std::sort(entries.begin(), entries.end());
  return entries;
}

// When several entries match, the lowest in byte order wins, so that every
// run picks the same file.
bool FindCaseVariant(const std::string& path, std::string* found) {
  const std::vector<std::string> entries = EntriesInAnyCase(path);
  if (entries.empty()) return false;
  *found = entries.front();
  return true;
}

// Finds the named entry as spelled or, when it is missing as spelled, under
// another letter case in the same directory; the scan happens only then, so a
// name that is spelled right costs one stat. Returns 0 with *path naming the
// entry found and *info describing it, or the errno of the lookup as spelled.
int Lookup(std::string* path, bool follow_links, struct stat* info) {
  const auto examine = [&](const std::string& name) {
    const int status =
        follow_links ? stat(name.c_str(), info) : lstat(name.c_str(), info);
    return status == 0 ? 0 : errno;
  };
  const int error = examine(*path);
  if (error != ENOENT) return error;
  std::string variant;
  if (!FindCaseVariant(*path, &variant) || examine(variant) != 0) return ENOENT;
  *path = std::move(variant);
  return 0;
}

int OpenRetrying(const std::string& path, int flags, mode_t mode) {
  // A stop that came just before the open of a pipe would otherwise not
  // break the wait it starts.
  struct stat info;
  if (g_stop_requested && stat(path.c_str(), &info) == 0 &&
      !S_ISREG(info.st_mode)) {
    EndIfStopRequested();
    errno = EINTR;
    return -1;
  }
  int fd;
  for (;;) {
    fd = open(path.c_str(), flags, mode);
    if (fd >= 0 || errno != EINTR) break;
    // Opening a pipe waits for the other end; a stop must not wait with it.
    EndIfStopRequested();
    if (g_stop_handled) {
      errno = EINTR;
      return -1;
    }
  }
  return fd;
}

// Moves without ever replacing the target, even when it appears between our
// check and the move.
int MoveNoReplace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0) {
    return 0;
  }
  // Older kernels and some file systems do not know the flag; the check made
  // before the move is all the protection they get.
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  return rename(from.c_str(), to.c_str());
}

// The wildcard part of a DOS search name as an fnmatch pattern: only '*' and
// '?' are special in DOS, so '[' and '\' must match themselves.
std::string PatternOf(std::string_view dos_pattern) {
  std::string pattern;
  for (char c : dos_pattern) {
    if (c == '[' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

bool NameMatches(const std::string& pattern, const char* name) {
  if (fnmatch(pattern.c_str(), name, FNM_CASEFOLD) == 0) return true;
  // In DOS a name without a dot has an empty extension, which "*.*",
  // "USERS.*" and "*." all match.
  if (std::string_view(name).find('.') != std::string_view::npos) return false;
  std::string_view stem(pattern);
  if (stem.ends_with(".*")) {
    stem.remove_suffix(2);
  } else if (stem.ends_with('.')) {
    stem.remove_suffix(1);
  } else {
    return false;
  }
  return fnmatch(std::string(stem).c_str(), name, FNM_CASEFOLD) == 0;
}

}  // namespace

// ---------------------------------------------------------------- process

void StartProcess(int argc, char** argv) {
  g_arguments.clear();
  for (int i = 1; i < argc && argv != nullptr; ++i) {
    if (argv[i] != nullptr) g_arguments.emplace_back(argv[i]);
  }
  if (g_started) return;
  g_started = true;
  OpenClosedStandardDescriptors();
  // Catch the stop signals before the keyboard stops producing them, so no
  // moment exists in which Ctrl-C is lost.
  CatchSignals();
  OpenTerminal();
}

std::vector<std::string> CommandWords() { return g_arguments; }

Conventions HostConventions() { return {}; }

std::string EnvironmentValue(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr ? value : "";
}

void SetStopHandler(void (*handler)()) { g_stop_handler = handler; }

void EndRunIfStopRequested() { EndIfStopRequested(); }

bool SecureRandom(void* buffer, std::size_t size) {
  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t count = getrandom(bytes + got, size - got, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(count);
  }
  return true;
}

void EndProcess(std::uint8_t exit_code) {
  ReleaseTerminal();
  std::_Exit(exit_code);
}

// ---------------------------------------------------------------- console

bool ConsoleIsTerminal() { return g_tty >= 0; }

bool TextOutputIsUtf8() {
  // Only the character type is taken from the environment: numbers and
  // messages stay as the kit writes them.
  if (setlocale(LC_CTYPE, "") == nullptr) return false;
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::string_view(codeset) == "UTF-8";
}

bool ConsoleTakesEscapes() {
  if (g_tty < 0) return false;
  const std::string term = EnvironmentValue("TERM");
  return !term.empty() && term != "dumb";
}

bool StandardOutputIsScreen() {
  struct stat output;
  struct stat screen;
  if (fstat(STDOUT_FILENO, &output) != 0) return false;
  if (fstat(g_tty >= 0 ? g_tty : STDERR_FILENO, &screen) != 0) return false;
  if (g_tty >= 0) {
    // The screen is opened as /dev/tty, a device of its own that stands for
    // the controlling terminal; standard output is that terminal when it is
    // /dev/tty too, or when the terminal it is has this process's session.
    if (S_ISCHR(output.st_mode) && S_ISCHR(screen.st_mode) &&
        output.st_rdev == screen.st_rdev) {
      return true;
    }
    return isatty(STDOUT_FILENO) && tcgetsid(STDOUT_FILENO) == getsid(0);
  }
  return output.st_dev == screen.st_dev && output.st_ino == screen.st_ino;
}

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

void ConsoleWrite(std::string_view bytes) {
  const int fd = g_tty >= 0 ? g_tty : STDERR_FILENO;
  while (!bytes.empty()) {
    const ssize_t count = write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return;  // a lost screen must not stop the run
    }
    if (count == 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

// A cursor or function key reaches a terminal as ESC and a few more bytes
// in one burst, and Alt with a key as ESC and that key; on the console these
// were one extended key, never Esc. Each such burst becomes a single 0, so
// only an ESC with nothing after it aborts.
std::size_t CollapseKeySequences(unsigned char* keys, std::size_t count) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (keys[i] != 27 || i + 1 == count) {
      keys[out++] = keys[i];
      continue;
    }
    std::size_t end = i + 1;  // the byte after ESC; the last one taken
    if (keys[end] == '[') {
      ++end;
      while (end < count && (keys[end] < 0x40 || keys[end] > 0x7E)) ++end;
    } else if (keys[end] == 'O') {
      ++end;
    }
    i = end < count ? end : count - 1;
    keys[out++] = 0;
  }
  return out;
}

namespace {

// Reads what was typed since the last read and hands out its first key; -1
// when nothing was.
int ReadKeyBurst() {
  g_burst_waiting = false;
  // A run started in the background takes the keyboard once brought to the
  // foreground.
  EnterKeyboardMode();
  if (!g_keyboard_mode || !TerminalIsOurs()) return -1;
  // An ESC held back from the last read goes in front of what follows it.
  const std::size_t held = g_escape_pending ? 1 : 0;
  if (g_escape_pending) g_keys[0] = 27;
  g_escape_pending = false;
  const ssize_t count = read(g_tty, g_keys + held, kKeyBufferSize - held);
  std::size_t total = held + (count > 0 ? static_cast<std::size_t>(count) : 0);
  if (total == 0) return -1;
  g_burst_waiting = total == kKeyBufferSize;
  // A full read may have cut a key sequence short after its ESC.
  if (total == kKeyBufferSize && g_keys[total - 1] == 27) {
    g_escape_pending = true;
    --total;
    if (total == 0) return -1;
  }
  g_key_end = CollapseKeySequences(g_keys, total);
  g_key_next = 1;
  return g_keys[0];
}

}  // namespace

int PollKey() {
  // Kept set once raised: the abort path may poll again (a pause, a prompt),
  // and a stop request must win every time.
  if (g_stop_requested) {
    g_stop_handled = true;
    return 3;
  }
  if (g_key_next < g_key_end) return g_keys[g_key_next++];
  if (g_tty < 0) {
    // No key can come: every poll is quiet until the count runs out.
    quiet_polls::count = kQuietPollsWithoutTerminal;
    return -1;
  }
  if (!g_burst_waiting) {
    // The clock is read on every few polls only: polls come for every record.
    // Those before the next reading are quiet, and are taken as such.
    if (++g_polls_since_clock < kPollsPerClockReading) {
      quiet_polls::count = kPollsPerClockReading - 1 - g_polls_since_clock;
      g_polls_since_clock = kPollsPerClockReading - 1;
      return -1;
    }
    g_polls_since_clock = 0;
    const std::uint64_t now = MonotonicMillis();
    if (now - g_last_key_read < kKeyReadIntervalMs) return -1;
    g_last_key_read = now;
  }
  return ReadKeyBurst();
}

int WaitKey() {
  for (;;) {
    if (g_stop_requested) {
      g_stop_handled = true;
      return 3;
    }
    if (g_key_next < g_key_end) return g_keys[g_key_next++];
    if (g_tty < 0) return -1;
    EnterKeyboardMode();
    if (!g_keyboard_mode || !TerminalIsOurs()) return -1;
    // A stop signal breaks the wait; the limit only bounds one that arrived
    // just before it began.
    pollfd terminal{g_tty, POLLIN, 0};
    if (poll(&terminal, 1, kKeyWaitSliceMs) > 0) {
      const int key = ReadKeyBurst();
      if (key >= 0) return key;
    }
  }
}


std::uint64_t MonotonicMillis() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// ---------------------------------------------------------------- files

IoResult OpenFile(std::string_view name, OpenMode mode, File* file) {
  *file = File{};
  std::string path = PathOf(name);
  if (HasWildcard(path)) return io::kFileNotFound;

  if (mode == OpenMode::kCreate || mode == OpenMode::kCreatePrivate ||
      mode == OpenMode::kCreatePrivateAsSpelled) {
    // Checked before opening: O_TRUNC would empty a read-only file for root.
    struct stat info;
    const int error =
        mode == OpenMode::kCreatePrivateAsSpelled
            ? (stat(path.c_str(), &info) == 0 ? 0 : errno)
            : Lookup(&path, /*follow_links=*/true, &info);
    if (error == 0) {
      if (S_ISDIR(info.st_mode) || IsReadOnly(info)) return io::kAccessDenied;
    } else if (error != ENOENT) {
      return ResultOf(error, Access::kWriting, path);
    }
    // The mode given to open applies only to a file it creates; an emptied
    // file keeps its own.
    const mode_t new_file_mode =
        mode == OpenMode::kCreate ? 0666 : S_IRUSR | S_IWUSR;
    const int fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                                new_file_mode);
    if (fd < 0) return ResultOf(errno, Access::kWriting, path);
    file->handle = fd;
    return io::kOk;
  }

  const bool writing = mode == OpenMode::kReadWrite;
  const Access access = writing ? Access::kWriting : Access::kReading;
  const int flags = (writing ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  int fd = OpenRetrying(path, flags, 0);
  int error = fd < 0 ? errno : 0;
  std::string variant;
  if (error == ENOENT && FindCaseVariant(path, &variant)) {
    fd = OpenRetrying(variant, flags, 0);
    error = fd < 0 ? errno : 0;
  }
  if (fd < 0) return ResultOf(error, access, path);

  struct stat info;
  if (fstat(fd, &info) != 0) {
    error = errno;
    close(fd);
    return ResultOf(error, access, path);
  }
  if (S_ISDIR(info.st_mode) || (writing && IsReadOnly(info))) {
    close(fd);
    return io::kAccessDenied;
  }
  file->handle = fd;
  return io::kOk;
}

IoResult ReadFile(File file, void* buffer, std::size_t size, std::size_t* got) {
  std::size_t unused;
  if (got == nullptr) got = &unused;
  *got = 0;
  char* bytes = static_cast<char*>(buffer);
  const int fd = FdOf(file);
  do {
    if (!MayWaitOn(fd)) return io::kReadFault;
    const ssize_t count = read(fd, bytes + *got, size - *got);
    if (count < 0) {
      if (errno == EINTR) {
        EndIfStopRequested();
        continue;
      }
      return ResultOf(errno, Access::kReading, {});
    }
    if (count == 0) break;
    *got += static_cast<std::size_t>(count);
  } while (*got < size);
  return io::kOk;
}

IoResult WriteFile(File file, const void* data, std::size_t size,
                   std::size_t* written) {
  std::size_t unused;
  if (written == nullptr) written = &unused;
  *written = 0;
  const char* bytes = static_cast<const char*>(data);
  const int fd = FdOf(file);
  // Even an empty write reaches the system, so a full device or a bad handle
  // is reported as DOS reported it.
  do {
    if (!MayWaitOn(fd)) return io::kWriteFault;
    const ssize_t count = write(fd, bytes + *written, size - *written);
    if (count < 0) {
      if (errno == EINTR) {
        EndIfStopRequested();
        continue;
      }
      return ResultOf(errno, Access::kWriting, {});
    }
    if (count == 0 && size > 0) return io::kDiskFull;
    *written += static_cast<std::size_t>(count);
  } while (*written < size);
  return io::kOk;
}

bool IsPipeOrDevice(File file) { return IsWaitingKind(FdOf(file)); }

IoResult WriteUntilStop(File file, const void* data, std::size_t size,
                        std::size_t* written, bool* stopped) {
  *written = 0;
  *stopped = false;
  const char* bytes = static_cast<const char*>(data);
  const int fd = FdOf(file);
  do {
    if (g_stop_requested) {
      *stopped = true;
      return io::kOk;
    }
    // A stop signal breaks the write: it comes back with the bytes that
    // went through, or with EINTR when none did.
    const ssize_t count = write(fd, bytes + *written, size - *written);
    if (count < 0) {
      if (errno == EINTR) continue;
      return ResultOf(errno, Access::kWriting, {});
    }
    if (count == 0 && size > 0) return io::kDiskFull;
    *written += static_cast<std::size_t>(count);
  } while (*written < size);
  return io::kOk;
}

IoResult WriteAfterStop(File file, const void* data, std::size_t size,
                        std::size_t* written, unsigned idle_limit_ms,
                        bool* idle) {
  *written = 0;
  *idle = false;
  const char* bytes = static_cast<const char*>(data);
  const int fd = FdOf(file);
  std::uint64_t last_taken = MonotonicMillis();
  while (*written < size) {
    const std::uint64_t waited = MonotonicMillis() - last_taken;
    if (waited >= idle_limit_ms) {
      *idle = true;
      return io::kOk;
    }
    pollfd room{fd, POLLOUT, 0};
    const int ready = poll(&room, 1, static_cast<int>(idle_limit_ms - waited));
    if (ready < 0 && errno != EINTR) {
      return ResultOf(errno, Access::kWriting, {});
    }
    if (ready <= 0) continue;
    // A pipe with room takes up to PIPE_BUF bytes without waiting; a larger
    // write could wait for a reader that never comes back.
    const std::size_t chunk = std::min<std::size_t>(size - *written, PIPE_BUF);
    const ssize_t count = write(fd, bytes + *written, chunk);
    if (count < 0) {
      if (errno == EINTR) continue;
      return ResultOf(errno, Access::kWriting, {});
    }
    if (count == 0) return io::kDiskFull;
    *written += static_cast<std::size_t>(count);
    last_taken = MonotonicMillis();
  }
  return io::kOk;
}

std::thread StartBackgroundThread(std::function<void()> work) {
  // A new thread begins with its creator's mask, so the signals are held
  // while it is made and let through again here at once; one that came
  // meanwhile then reaches this thread.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  std::thread thread;
  try {
    thread = std::thread(std::move(work));
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return thread;
}

IoResult FileLength(File file, std::uint64_t* length) {
  struct stat info;
  if (fstat(FdOf(file), &info) != 0) {
    return ResultOf(errno, Access::kReading, {});
  }
  *length = static_cast<std::uint64_t>(info.st_size);
  return io::kOk;
}

bool WritesAtEnd(File file) {
  const int flags = fcntl(FdOf(file), F_GETFL);
  return flags != -1 && (flags & O_APPEND) != 0;
}

namespace {

// The access ACL travels as the extended attribute the kernel keeps it in,
// byte for byte, so no ACL library is needed. A file system without
// extended attributes has nothing to copy.
constexpr const char* kAccessAclAttribute = "system.posix_acl_access";

// A new file takes the default ACL of its directory. When the old file has
// no ACL of its own, such an inherited list would let accounts read the new
// file that could not read the old one (the mode set after it would even
// open its mask), so it goes.
int RemoveAccessAcl(int fd) {
  if (fremovexattr(fd, kAccessAclAttribute) != 0 && errno != ENODATA &&
      errno != ENOTSUP) {
    return errno;
  }
  return 0;
}

int CopyAccessAcl(const std::string& from, int fd) {
  // Sized by asking first; a list that grows in between is asked for again.
  std::vector<char> acl;
  ssize_t size;
  do {
    size = getxattr(from.c_str(), kAccessAclAttribute, nullptr, 0);
    if (size < 0) break;
    acl.resize(static_cast<std::size_t>(size));
    size = getxattr(from.c_str(), kAccessAclAttribute, acl.data(), acl.size());
  } while (size < 0 && errno == ERANGE);
  if (size < 0) {
    if (errno == ENODATA) return RemoveAccessAcl(fd);
    return errno == ENOTSUP ? 0 : errno;
  }
  if (fsetxattr(fd, kAccessAclAttribute, acl.data(),
                static_cast<std::size_t>(size), 0) != 0 &&
      errno != ENOTSUP) {
    return errno;
  }
  return 0;
}

// Retried after a signal, as every call that changes a file is here.
template <typename Call>
int Retrying(Call call) {
  int status;
  do {
    status = call();
  } while (status != 0 && errno == EINTR);
  return status == 0 ? 0 : errno;
}

}  // namespace

IoResult CopyPermissions(std::string_view from, File file) {
  std::string path = PathOf(from);
  struct stat info;
  const int error = Lookup(&path, /*follow_links=*/true, &info);
  if (error != 0) return ResultOf(error, Access::kReading, path);
  const int fd = FdOf(file);
  // The list first: setting it sets the group bits to its mask, and the
  // mode set after it gives the mask the value the old file's group bits
  // held, which is the old file's mask.
  int status = CopyAccessAcl(path, fd);
  if (status != 0 && status != EPERM) {
    return ResultOf(status, Access::kWriting, path);
  }
  const mode_t mode = (info.st_mode & 0666) | S_IWUSR;
  status = Retrying([&] { return fchmod(fd, mode); });
  // The file is ours, so a refusal means the file system keeps no
  // permissions of its own (a FAT volume, say).
  if (status != 0 && status != EPERM && status != ENOTSUP) {
    return ResultOf(status, Access::kWriting, path);
  }
  // The BBS account must still open its log after "sudo userimp". Only root
  // may give a file away; the same owner may at least set the group.
  const uid_t me = geteuid();
  if (me == 0 || me == info.st_uid) {
    status = Retrying([&] { return fchown(fd, info.st_uid, info.st_gid); });
    if (status != 0 && status != EPERM && status != ENOTSUP) {
      return ResultOf(status, Access::kWriting, path);
    }
  }
  return io::kOk;
}

IoResult MakePrivate(File file) {
  struct stat info;
  if (fstat(FdOf(file), &info) != 0) {
    return ResultOf(errno, Access::kWriting, {});
  }
  const mode_t mode = info.st_mode & 07777;
  const mode_t private_mode = mode & ~static_cast<mode_t>(S_IRWXG | S_IRWXO);
  if (!S_ISREG(info.st_mode) || private_mode == mode) return io::kOk;
  const int status = Retrying([&] { return fchmod(FdOf(file), private_mode); });
  // As for CopyPermissions: a refusal means the file system keeps no
  // permissions of its own.
  if (status != 0 && errno != EPERM && errno != ENOTSUP) {
    return ResultOf(errno, Access::kWriting, {});
  }
  return io::kOk;
}

namespace {

// fsync on a pipe, a terminal or some special file systems says EINVAL:
// there is nothing it could keep.
IoResult SyncDescriptor(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return ResultOf(errno, Access::kWriting, {});
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return io::kOk;
  const int status = Retrying([&] { return fsync(fd); });
  if (status != 0 && status != EINVAL) {
    return ResultOf(status, Access::kWriting, {});
  }
  return io::kOk;
}

// Opened for reading without waiting: a name that became a pipe since it was
// looked at must not hold the run.
IoResult SyncPath(const std::string& path, int extra_flags) {
  const int fd = open(path.c_str(),
                      O_RDONLY | O_NONBLOCK | O_CLOEXEC | extra_flags);
  if (fd < 0) return ResultOf(errno, Access::kWriting, path);
  const IoResult result = SyncDescriptor(fd);
  close(fd);
  return result;
}

}  // namespace

IoResult SyncFile(File file) { return SyncDescriptor(FdOf(file)); }

IoResult SyncNamedFile(std::string_view name) {
  std::string path = PathOf(name);
  struct stat info;
  const int error = Lookup(&path, /*follow_links=*/true, &info);
  // A link to nothing holds no data.
  std::string link = PathOf(name);
  if (error == ENOENT && Lookup(&link, /*follow_links=*/false, &info) == 0) {
    return io::kOk;
  }
  if (error != 0) return ResultOf(error, Access::kWriting, path);
  if (!S_ISREG(info.st_mode)) return io::kOk;
  return SyncPath(path, 0);
}

IoResult SyncDirectoryOf(std::string_view name) {
  return SyncPath(DirectoryOf(PathOf(name)), O_DIRECTORY);
}

Entry LookAtEntry(std::string_view name) {
  std::string path = PathOf(name);
  Entry entry;
  struct stat info;
  if (path.empty() || HasWildcard(path) ||
      Lookup(&path, /*follow_links=*/false, &info) != 0) {
    return entry;
  }
  if (S_ISREG(info.st_mode)) {
    entry.kind = EntryKind::kPlainFile;
    entry.read_only = IsReadOnly(info);
  } else if (S_ISDIR(info.st_mode)) {
    entry.kind = EntryKind::kDirectory;
  } else if (S_ISLNK(info.st_mode)) {
    entry.kind = EntryKind::kLink;
  } else {
    entry.kind = EntryKind::kPipeOrDevice;
  }
  // In a directory with the sticky bit (/tmp, say) only the owner of an
  // entry or of the directory may remove it.
  struct stat directory;
  const uid_t me = geteuid();
  entry.removable =
      DirectoryWritable(path) &&
      stat(DirectoryOf(path).c_str(), &directory) == 0 &&
      ((directory.st_mode & S_ISVTX) == 0 || me == 0 ||
       me == info.st_uid || me == directory.st_uid);
  return entry;
}

bool DirectoryWritable(std::string_view name) {
  const std::string directory = DirectoryOf(PathOf(name));
  return faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

ChangeLock ChangeLockOf(std::string_view name) {
  std::string path = PathOf(name);
  struct stat info;
  if (path.empty() || HasWildcard(path) ||
      Lookup(&path, /*follow_links=*/false, &info) != 0 ||
      (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))) {
    return ChangeLock::kNone;
  }
#if defined(FS_IOC_GETFLAGS)
  // Only an open file can be asked; it is opened to read, and a name that
  // became a pipe since it was looked at neither waits nor is followed.
  const int fd =
      open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return ChangeLock::kNone;
  // The kernel reads and writes an int here, whatever the call's type says.
  int flags = 0;
  const int status = ioctl(fd, FS_IOC_GETFLAGS, &flags);
  close(fd);
  if (status != 0) return ChangeLock::kNone;
  if (flags & FS_IMMUTABLE_FL) return ChangeLock::kImmutable;
  if (flags & FS_APPEND_FL) return ChangeLock::kAppendOnly;
#endif
  return ChangeLock::kNone;
}

bool LastWritten(std::string_view name, LocalTime* when) {
  std::string path = PathOf(name);
  struct stat info;
  if (path.empty() || HasWildcard(path) ||
      Lookup(&path, /*follow_links=*/true, &info) != 0) {
    return false;
  }
  struct tm local {};
  if (localtime_r(&info.st_mtime, &local) == nullptr) return false;
  *when = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
           local.tm_hour, local.tm_min};
  return true;
}

bool MayWrite(std::string_view name) {
  std::string path = PathOf(name);
  struct stat info;
  if (path.empty() || HasWildcard(path) ||
      Lookup(&path, /*follow_links=*/true, &info) != 0) {
    return false;
  }
  return !S_ISDIR(info.st_mode) && !IsReadOnly(info) &&
         faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

IoResult ExchangeNames(std::string_view a, std::string_view b) {
  std::string first = PathOf(a);
  std::string second = PathOf(b);
  struct stat info;
  if (HasWildcard(first) || HasWildcard(second) ||
      Lookup(&first, /*follow_links=*/false, &info) != 0 ||
      Lookup(&second, /*follow_links=*/false, &info) != 0) {
    return io::kAccessDenied;
  }
#if defined(RENAME_EXCHANGE)
  const int status = renameat2(AT_FDCWD, first.c_str(), AT_FDCWD,
                               second.c_str(), RENAME_EXCHANGE);
#elif defined(SYS_renameat2)
  // The C library predates the call; the kernel may still have it.
  constexpr unsigned kRenameExchange = 2;
  const int status =
      static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, first.c_str(),
                               AT_FDCWD, second.c_str(), kRenameExchange));
#else
  const int status = -1;
  errno = ENOSYS;
#endif
  if (status == 0) return io::kOk;
  // An older kernel, or a file system that cannot swap.
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
    return io::kInvalidFunction;
  }
  return ResultOf(errno, Access::kWriting, second);
}

std::string FileIdentity(std::string_view name) {
  std::string path = PathOf(name);
  struct stat info;
  if (path.empty() || HasWildcard(path) ||
      Lookup(&path, /*follow_links=*/false, &info) != 0) {
    return {};
  }
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

bool IsPipeOrDevice(std::string_view name) {
  std::string path = PathOf(name);
  if (path.empty() || HasWildcard(path)) return false;
  struct stat info;
  return Lookup(&path, /*follow_links=*/true, &info) == 0 &&
         !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

bool IsDirectory(std::string_view name) {
  std::string path = PathOf(name);
  if (path.empty() || HasWildcard(path)) return false;
  struct stat info;
  return Lookup(&path, /*follow_links=*/true, &info) == 0 &&
         S_ISDIR(info.st_mode);
}

std::vector<std::string> CaseVariants(std::string_view name) {
  return EntriesInAnyCase(PathOf(name));
}

IoResult SeekFile(File file, std::uint64_t position) {
  if (position >
      static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return io::kReadPastEnd;
  }
  if (lseek(FdOf(file), static_cast<off_t>(position), SEEK_SET) < 0) {
    return ResultOf(errno, Access::kReading, {});
  }
  return io::kOk;
}

IoResult FilePosition(File file, std::uint64_t* position) {
  const off_t offset = lseek(FdOf(file), 0, SEEK_CUR);
  if (offset < 0) return ResultOf(errno, Access::kReading, {});
  *position = static_cast<std::uint64_t>(offset);
  return io::kOk;
}

IoResult TruncateFile(File file, std::uint64_t length) {
  if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return ResultOf(EFBIG, Access::kWriting, {});
  }
  int status;
  do {
    status = ftruncate(FdOf(file), static_cast<off_t>(length));
  } while (status != 0 && errno == EINTR);
  if (status != 0) return ResultOf(errno, Access::kWriting, {});
  // The next write follows on at the new end; left where it was, it would
  // leave a gap of zero bytes after what was kept.
  if (lseek(FdOf(file), static_cast<off_t>(length), SEEK_SET) < 0) {
    return ResultOf(errno, Access::kWriting, {});
  }
  return io::kOk;
}

IoResult CloseFile(File file) {
  // After EINTR the descriptor is gone all the same on Linux; retrying could
  // close a descriptor another open has just been given.
  if (close(FdOf(file)) != 0 && errno != EINTR) {
    return ResultOf(errno, Access::kWriting, {});
  }
  return io::kOk;
}

File StandardOutput() { return File{STDOUT_FILENO}; }

IoResult ChangeDirectory(std::string_view name) {
  const std::string path = PathOf(name);
  if (chdir(path.c_str()) != 0) return ResultOf(errno, Access::kReading, path);
  return io::kOk;
}

IoResult DeleteFile(std::string_view name) {
  std::string path = PathOf(name);
  if (HasWildcard(path)) return io::kFileNotFound;
  struct stat info;
  const int error = Lookup(&path, /*follow_links=*/false, &info);
  if (error != 0) return ResultOf(error, Access::kWriting, path);
  if (S_ISDIR(info.st_mode) || IsReadOnly(info)) return io::kAccessDenied;
  if (unlink(path.c_str()) != 0) return ResultOf(errno, Access::kWriting, path);
  return io::kOk;
}

IoResult RenameFile(std::string_view from, std::string_view to) {
  std::string source = PathOf(from);
  const std::string target = PathOf(to);
  if (HasWildcard(source) || HasWildcard(target)) return io::kFileNotFound;
  struct stat info;
  int error = Lookup(&source, /*follow_links=*/false, &info);
  if (error != 0) return ResultOf(error, Access::kWriting, source);
  std::string existing = target;
  error = Lookup(&existing, /*follow_links=*/false, &info);
  if (error == 0) return io::kAccessDenied;  // DOS never replaces a file
  if (error != ENOENT) return ResultOf(error, Access::kWriting, target);
  if (MoveNoReplace(source, target) != 0) {
    return ResultOf(errno, Access::kWriting, target);
  }
  return io::kOk;
}

bool FindFirst(std::string_view name) {
  std::string path = PathOf(name);
  if (path.empty()) return false;
  const PathParts parts = SplitPath(path);
  if (!HasWildcard(parts.name)) {
    struct stat info;
    return Lookup(&path, /*follow_links=*/false, &info) == 0;
  }
  const std::string pattern = PatternOf(parts.name);
  DIR* directory = opendir(parts.directory.c_str());
  if (directory == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = readdir(directory);
    if (entry == nullptr) break;
    const std::string_view entry_name(entry->d_name);
    if (entry_name == "." || entry_name == "..") continue;
    found = NameMatches(pattern, entry->d_name);
  }
  closedir(directory);
  return found;
}

bool SameFile(std::string_view a, std::string_view b) {
  std::string first = PathOf(a);
  std::string second = PathOf(b);
  if (HasWildcard(first) || HasWildcard(second)) return false;
  struct stat first_info;
  struct stat second_info;
  return Lookup(&first, /*follow_links=*/true, &first_info) == 0 &&
         Lookup(&second, /*follow_links=*/true, &second_info) == 0 &&
         first_info.st_dev == second_info.st_dev &&
         first_info.st_ino == second_info.st_ino;
}

namespace {

// Where a name ends up: its links followed (a bounded number, as the system
// does), then its directory without links or dots. Empty when the directory
// is not there.
std::string EntryPath(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    char target[PATH_MAX];
    const ssize_t size = readlink(path.c_str(), target, sizeof target);
    if (size <= 0 || size == ssize_t(sizeof target)) break;
    const std::string next(target, std::size_t(size));
    path = next.starts_with('/') ? next : DirectoryOf(path) + "/" + next;
  }
  const PathParts parts = SplitPath(path);
  char directory[PATH_MAX];
  if (parts.name.empty() ||
      realpath(parts.directory.c_str(), directory) == nullptr) {
    return {};
  }
  return std::string(directory) + "/" + parts.name;
}

}  // namespace

bool SameEntry(std::string_view a, std::string_view b) {
  const std::string first = EntryPath(PathOf(a));
  return !first.empty() && first == EntryPath(PathOf(b));
}

bool SameFile(File file, std::string_view name) {
  std::string path = PathOf(name);
  if (HasWildcard(path)) return false;
  struct stat open_info;
  struct stat named_info;
  return fstat(FdOf(file), &open_info) == 0 &&
         Lookup(&path, /*follow_links=*/true, &named_info) == 0 &&
         open_info.st_dev == named_info.st_dev &&
         open_info.st_ino == named_info.st_ino;
}

}  // namespace platform
