/*
 * Starts a program in a child process, feeds it input, gathers what it writes and records trouble
 * as gtest failures. Run does its allocating first: it copies arguments and environment into a
 * ChildPlan and opens the descriptors, then forks, and StartChild turns the child into the
 * program. A status pipe tells Run whether the exec worked. After that one loop reads output into
 * the RunResult, performs the steps that have come due, reaps the child and enforces the time
 * limit. Spawn is a smaller variant without steps, and TempDir supplies the directory in which
 * both start the program.
 */
#include "tests/harness/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "tests/harness/screen.h"

// POSIX leaves this declaration to the program. The array ends with a null pointer, which is where
// the copy loop in Run stops.
extern char** environ;

namespace harness {

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a thread that ends while it is being
// described leaves blanks instead of an error.
std::string FirstLineOf(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// One line per thread of pid: its id, state, wait channel, the system call
// it is in, and the signals pending for it and for the whole process.
std::string DescribeThreads(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  std::ostringstream out;
  // The error argument turns a process that is already gone into an empty range instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(tasks, error)) {
    const std::string dir = entry.path().string();
    const std::string stat = FirstLineOf(dir + "/stat");
    // The command name stands in parentheses and may itself hold spaces or parentheses, so the
    // last one is what counts. In "7 (a) b) S 1" it is at index 7, and the state letter S follows
    // at index 9.
    const std::size_t close = stat.rfind(')');
    const char state = close != std::string::npos && close + 2 < stat.size()
                           ? stat[close + 2]
                           : '?';
    std::string pending;
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);) {
      // rfind with position 0 can match at the start of the line and nowhere else, which makes it
      // a prefix test.
      if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0 ||
          line.rfind("SigBlk:", 0) == 0) {
        pending += " " + line;
      }
    }
    std::string syscall = FirstLineOf(dir + "/syscall");
    // What precedes the first space is kept. A line without a space, such as "running", gives npos
    // and stays whole.
    syscall = syscall.substr(0, syscall.find(' '));
    out << "thread " << entry.path().filename().string() << ": " << state
        << " wchan=" << FirstLineOf(dir + "/wchan") << " syscall=" << syscall
        << pending << "\n";
  }
  return out.str();
}
using Clock = std::chrono::steady_clock;

constexpr unsigned short kTerminalColumns = 80;
constexpr unsigned short kTerminalRows = 25;
// Upper bound on one wait in Run's loop. Even when the program is silent, its exit, the deadline
// and the steps' ready checks are looked at again after this time.
constexpr int kPollMillis = 10;
// How long to wait for a killed program's output to close before giving up
// on it; only reached when something outside its session holds its output.
constexpr auto kGraceAfterKill = std::chrono::seconds(5);

// Owns one descriptor and closes it on destruction; -1 means none. It can be moved but not copied,
// so two objects do not close the same number. The early returns in Run rely on this for their
// cleanup.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // The source gives up its number first; Reset then closes what this object held and takes the
    // number over.
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the held descriptor before storing the new one, so the argument must not be the number
  // already held.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Reads errno at the time of the call, so it belongs right after the failed system call, before
// another one can overwrite the value.
std::string SystemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// The child moves its descriptors onto 0, 1 and 2 with dup2; one that
// already sat there (the test runner may have been started without standard
// input) would be overwritten before it was copied.
Fd Lifted(int fd) {
  if (fd < 0 || fd > 2) {
    // openpty has no way to ask for close-on-exec, so the flag is set here. Without it the program
    // would inherit the master, and the status pipe's trick of closing on exec works through the
    // same flag.
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return Fd(fd);
  }
  // Takes the lowest free number from 3 upward, so a descriptor 0 may come back as 3. A failure
  // gives -1, which the caller sees through valid(), as it does for a negative number passed in.
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return Fd(moved);
}

bool MakePipe(Fd* read_end, Fd* write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  *read_end = Lifted(fds[0]);
  *write_end = Lifted(fds[1]);
  // Lifting an end can fail after the pipe itself was made, so both ends are checked.
  return read_end->valid() && write_end->valid();
}

// At most limit bytes, escaped; the start or, when keep_end is set, the end,
// which is where a failing program's last words are.
std::string Excerpt(std::string_view bytes, std::size_t limit,
                    bool keep_end = false) {
  std::string out;
  // Cutting the front leaves exactly limit bytes, so the loop prints them all and the test after
  // it adds no second ellipsis. With 10 bytes and a limit of 4, 6 are dropped.
  if (bytes.size() > limit && keep_end) {
    out += "...";
    bytes.remove_prefix(bytes.size() - limit);
  }
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7F || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (bytes.size() > limit && !keep_end) out += "...";
  return out;
}

// A test may leave directories without write or search permission, and their contents could then
// not be deleted. Rights are restored from the top down, because a directory has to be readable
// before its entries can be listed.
void MakeRemovable(const fs::path& dir) {
  ::chmod(dir.c_str(), 0700);
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    // symlink_status looks at the link itself, so a link to a directory is not followed and modes
    // outside the tree stay as they are.
    if (entry.symlink_status(error).type() == fs::file_type::directory) {
      MakeRemovable(entry.path());
    }
  }
}

// Everything the child needs is prepared before fork, so that between fork
// and exec it makes only system calls.
struct ChildPlan {
  std::vector<std::string> arg_storage;
  // Points into arg_storage, as envp does into env_storage. The strings must be complete before
  // the pointers are taken and must stay unchanged until the exec.
  std::vector<char*> argv;
  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  std::string directory;
  bool terminal = false;
  int terminal_fd = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  int status_fd = -1;
  // A negative value leaves the inherited setting alone, here and for umask; 0 is a real value for
  // both.
  long file_size_limit = -1;
  int umask = -1;
  bool close_stdout_and_stderr = false;
};

// Sends errno through the status pipe as a raw int, which Run reads back into exec_error. Leaving
// through _exit skips the exit handlers and stdio buffers that the child copied from the test
// runner.
[[noreturn]] void ChildFails(int status_fd) {
  // Saved first, since the write may change errno.
  const int error = errno;
  [[maybe_unused]] ssize_t ignored = ::write(status_fd, &error, sizeof error);
  ::_exit(127);
}

// Runs in the forked child and does not return: it ends in the exec or in ChildFails.
[[noreturn]] void StartChild(const ChildPlan& plan) {
  // A new session gives the child its own process group, which Run can kill as a whole. It also
  // leaves the child without a controlling terminal, which TIOCSCTTY requires before it can take
  // one.
  if (::setsid() < 0) ChildFails(plan.status_fd);
  if (plan.terminal && ::ioctl(plan.terminal_fd, TIOCSCTTY, 0) < 0) {
    ChildFails(plan.status_fd);
  }
  // The copies made by dup2 do not carry close-on-exec, so 0, 1 and 2 survive the exec while the
  // originals close. This needs the sources to lie above 2, which Lifted ensures.
  if (::dup2(plan.stdin_fd, 0) < 0 || ::dup2(plan.stdout_fd, 1) < 0 ||
      ::dup2(plan.stderr_fd, 2) < 0) {
    ChildFails(plan.status_fd);
  }
  // Comes before the exec, so a relative program path is looked up from this directory, not from
  // the test runner's.
  if (::chdir(plan.directory.c_str()) != 0) ChildFails(plan.status_fd);
  if (plan.umask >= 0) ::umask(static_cast<mode_t>(plan.umask));
  if (plan.close_stdout_and_stderr) {
    // The status pipe must not take the freed numbers: the program would
    // take it for its standard output.
    if (plan.status_fd <= 2) ChildFails(plan.status_fd);
    ::close(1);
    ::close(2);
  }

  // The test runner's signal dispositions and mask must not leak into the
  // program: it has to meet the signals the way it would from a shell.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  // Exec resets caught signals by itself but leaves ignored ones ignored, hence the explicit
  // default. SIGKILL and SIGSTOP refuse a change, so the results are not checked.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    ::sigaction(signal_number, &default_action, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // Soft and hard limit are both lowered, so an unprivileged program cannot raise the limit again.
  // It applies to files, not pipes, so ChildFails can still report.
  if (plan.file_size_limit >= 0) {
    const rlimit limit{static_cast<rlim_t>(plan.file_size_limit),
                       static_cast<rlim_t>(plan.file_size_limit)};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ChildFails(plan.status_fd);
  }
  ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
  // Reached when execve has failed; after a successful one this code no longer exists in the
  // child.
  ChildFails(plan.status_fd);
}

// Compares field by field, because a memcmp would also see padding bytes.
bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
         ::cfgetispeed(&a) == ::cfgetispeed(&b) &&
         ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

// A write may take part of the bytes, so the loop continues with the rest. On the non-blocking
// master a full queue gives EAGAIN, and the poll is a short pause before the next try.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd writable{fd, POLLOUT, 0};
      ::poll(&writable, 1, kPollMillis);
    } else {
      return;  // the program has gone; its exit status tells the rest
    }
  }
}

// One stream of the program's output, read until its writers are all gone.
struct Source {
  // Borrowed: the Fd objects in Run own and close it.
  int fd;
  std::string* sink;
  // Turns false once and stays so. Run then leaves the source out of its poll, which would
  // otherwise return at once for a hung-up descriptor and make the loop spin.
  bool open = true;
};

void Drain(Source& source) {
  if (!ReadAvailable(source.fd, source.sink)) source.open = false;
}

}  // namespace

// ---------------------------------------------------------------- TempDir

TempDir::TempDir() {
  std::string pattern = "/tmp/userkit-test-XXXXXX";
  // mkdtemp replaces the six X characters in place, so pattern holds the real directory name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << SystemError("mkdtemp");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  MakeRemovable(path_);
  // With an error argument a failed removal is reported there instead of being thrown out of the
  // destructor.
  std::error_code error;
  fs::remove_all(path_, error);
}

std::string TempDir::Path(const std::string& name) const {
  return path_ + "/" + name;
}

void TempDir::WriteFile(const std::string& name, std::string_view bytes,
                        mode_t mode) const {
  const std::string path = Path(name);
  ::chmod(path.c_str(), 0600);  // an earlier read-only copy must not stop us
  // Created writable whatever mode says, so that contents can be written even for a file meant to
  // end up read-only.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    ADD_FAILURE() << SystemError("cannot create " + path);
    return;
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n <= 0) {
      ADD_FAILURE() << SystemError("cannot write " + path);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Sets the requested mode last and exactly, since fchmod is not filtered by the umask.
  if (::fchmod(fd.get(), mode) != 0) {
    ADD_FAILURE() << SystemError("cannot chmod " + path);
  }
}

std::string TempDir::ReadFile(const std::string& name) const {
  std::ifstream in(Path(name), std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << Path(name);
    return {};
  }
  // One read of the whole file: the logs under test run to tens of MB.
  std::ostringstream bytes;
  // An empty file inserts nothing and sets failbit on bytes; str() still returns the empty string.
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

bool TempDir::Exists(const std::string& name) const {
  struct stat info;
  // lstat does not follow links, so a link counts as existing even when its target is missing.
  return ::lstat(Path(name).c_str(), &info) == 0;
}

void TempDir::MakeDirectory(const std::string& name, mode_t mode) const {
  // mkdir filters the mode through the umask: 0777 under a umask of 022 gives 0755. The chmod then
  // sets it as asked.
  if (::mkdir(Path(name).c_str(), mode) != 0 ||
      ::chmod(Path(name).c_str(), mode) != 0) {
    ADD_FAILURE() << SystemError("cannot make directory " + Path(name));
  }
}

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(path_, error)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare the result with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------- Run

std::string DescribeTerminalDifference(const termios& before,
                                       const termios& after) {
  // The text stays empty when nothing differs, and Summary uses that to leave its heading out.
  std::ostringstream out;
  auto flags = [&](const char* name, tcflag_t a, tcflag_t b) {
    if (a != b) {
      // The leading 0 is written by hand, so values 10 and 8 appear as 012 -> 010. Going back to
      // std::dec matters, as the character indexes printed later use the same stream.
      out << name << ": 0" << std::oct << a << " -> 0" << b << std::dec << '\n';
    }
  };
  flags("c_iflag", before.c_iflag, after.c_iflag);
  flags("c_oflag", before.c_oflag, after.c_oflag);
  flags("c_cflag", before.c_cflag, after.c_cflag);
  flags("c_lflag", before.c_lflag, after.c_lflag);
  for (std::size_t i = 0; i < NCCS; ++i) {
    if (before.c_cc[i] == after.c_cc[i]) continue;
    out << "c_cc[";
    if (i == VMIN) {
      out << "VMIN";
    } else if (i == VTIME) {
      out << "VTIME";
    } else {
      out << i;
    }
    // The characters are unsigned char and would print as raw bytes without the conversion to int.
    out << "]: " << int{before.c_cc[i]} << " -> " << int{after.c_cc[i]} << '\n';
  }
  if (::cfgetispeed(&before) != ::cfgetispeed(&after) ||
      ::cfgetospeed(&before) != ::cfgetospeed(&after)) {
    out << "speed changed\n";
  }
  return out.str();
}

std::string RunResult::Summary() const {
  std::ostringstream out;
  if (term_signal != 0) {
    out << "ended by signal " << term_signal << " (" << ::strsignal(term_signal)
        << ")";
  } else {
    out << "exit code " << exit_code;
  }
  if (timed_out) out << ", timed out";
  out << ", " << steps_done << " step(s) done\n";
  out << "screen:\n";
  for (const std::string& line : screen) out << "  |" << line << "\n";
  out << "screen bytes: " << Excerpt(screen_raw, 2000, true) << "\n";
  out << "stdout (" << stdout_bytes.size()
      << " bytes): " << Excerpt(stdout_bytes, 500) << "\n";
  if (terminal_checked) {
    const std::string difference =
        DescribeTerminalDifference(terminal_before, terminal_after);
    if (!difference.empty()) out << "terminal modes changed:\n" << difference;
  }
  return out.str();
}

// Appends whatever can be read now. True means the stream is still open but has nothing waiting;
// false means it has ended or failed. The descriptor must be non-blocking, or read would wait here
// and stall the caller's loop.
bool ReadAvailable(int fd, std::string* sink) {
  char buffer[65536];
  // Stays set for the rest of the call: after the first EIO leftover output is still collected,
  // and the next EIO ends the stream.
  bool hung_up = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      sink->append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return true;
    } else if (n < 0 && errno == EIO && !hung_up) {
      // EIO once no process holds the pty's slave. The kernel looks for
      // waiting output and then for the closed slave in two separate steps,
      // so a program that writes its last lines and exits between them
      // leaves those lines behind the EIO. The read after it finds them.
      hung_up = true;
    } else {
      // 0 at the end of a pipe; the second EIO at the end of the pty.
      return false;
    }
  }
}

// An error during setup or start records a test failure and returns early, with the output and
// exit fields at their initial values.
RunResult Run(const std::string& program, const TempDir& dir,
              const RunOptions& options) {
  RunResult result;

  ChildPlan plan;
  plan.arg_storage.push_back(program);
  plan.arg_storage.insert(plan.arg_storage.end(), options.args.begin(),
                          options.args.end());
  // The pointers are taken after the vector is complete. Growing it later could move the strings,
  // and a short string keeps its characters inside the object.
  for (std::string& arg : plan.arg_storage) plan.argv.push_back(arg.data());
  plan.argv.push_back(nullptr);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The runner's own TERM is dropped so that the fixed one below stands alone. Changes from
    // options.environment are applied afterwards and can still replace it.
    if (options.terminal && std::strncmp(*entry, "TERM=", 5) == 0) continue;
    plan.env_storage.emplace_back(*entry);
  }
  if (options.terminal) plan.env_storage.emplace_back("TERM=xterm");
  // "NAME=value" replaces a variable and a bare "NAME" removes it. The comparison includes the
  // equals sign, so the change "A" removes "A=0" but leaves "AB=0" alone.
  for (const std::string& change : options.environment) {
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(plan.env_storage, [&](const std::string& entry) {
      return entry.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (change.find('=') != std::string::npos) {
      plan.env_storage.push_back(change);
    }
  }
  for (std::string& entry : plan.env_storage) plan.envp.push_back(entry.data());
  plan.envp.push_back(nullptr);
  plan.directory = dir.path();
  plan.terminal = options.terminal;
  plan.file_size_limit = options.file_size_limit;
  plan.umask = options.umask;
  plan.close_stdout_and_stderr = options.close_stdout_and_stderr;

  if (!options.terminal) {
    // Without a terminal the steps have nowhere to write keys and would skip them silently, so the
    // mistake is reported before anything starts.
    for (const Step& step : options.steps) {
      if (!step.keys.empty()) {
        ADD_FAILURE() << "keys can only be typed on a terminal run";
        return result;
      }
    }
  }

  Fd master, slave, null_input, stdout_file, stdout_read, stdout_write,
      stderr_read, stderr_write, status_read, status_write;

  if (options.terminal) {
    int master_fd = -1;
    int slave_fd = -1;
    winsize size{};
    size.ws_col = kTerminalColumns;
    size.ws_row = kTerminalRows;
    if (::openpty(&master_fd, &slave_fd, nullptr, nullptr, &size) != 0) {
      ADD_FAILURE() << SystemError("openpty");
      return result;
    }
    master = Lifted(master_fd);
    slave = Lifted(slave_fd);
    ::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK);
    // Taken before the child exists, as the baseline for terminal_restored at the end.
    if (::tcgetattr(slave.get(), &result.terminal_before) != 0) {
      ADD_FAILURE() << SystemError("tcgetattr");
      return result;
    }
    // Written before the fork, so the keys are already in the terminal's queue when the program
    // starts.
    WriteAll(master.get(), options.typed_ahead);
    plan.terminal_fd = slave.get();
    plan.stdin_fd = slave.get();
    plan.stderr_fd = slave.get();
  } else {
    if (options.stdin_from_pipe) {
      // Closed at the end of this block, so the program meets end of file after stdin_bytes. The
      // bytes must fit the pipe's buffer, because no reader exists yet while they are written.
      Fd input_write;
      if (!MakePipe(&null_input, &input_write) ||
          ::write(input_write.get(), options.stdin_bytes.data(),
                  options.stdin_bytes.size()) !=
              static_cast<ssize_t>(options.stdin_bytes.size())) {
        ADD_FAILURE() << SystemError("cannot fill the input pipe");
        return result;
      }
    } else {
      const std::string input = options.stdin_path.empty()
                                    ? std::string("/dev/null")
                                    : dir.Path(options.stdin_path);
      null_input = Lifted(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
    }
    if (!null_input.valid() || !MakePipe(&stderr_read, &stderr_write)) {
      ADD_FAILURE() << SystemError("cannot set up standard input and error");
      return result;
    }
    plan.stdin_fd = null_input.get();
    plan.stderr_fd = stderr_write.get();
  }

  if (!options.stdout_path.empty()) {
    // An absolute path is taken as it stands, a relative one inside dir. Output sent to a file is
    // not read back, so stdout_bytes stays empty.
    const std::string path = options.stdout_path.front() == '/'
                                 ? options.stdout_path
                                 : dir.Path(options.stdout_path);
    stdout_file = Lifted(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!stdout_file.valid()) {
      ADD_FAILURE() << SystemError("cannot open " + path);
      return result;
    }
    plan.stdout_fd = stdout_file.get();
  } else if (options.terminal && options.stdout_to_terminal) {
    // Standard output then mixes with standard error in screen_raw, and stdout_bytes stays empty.
    plan.stdout_fd = slave.get();
  } else if (options.stdout_to_closed_pipe) {
    // Goes out of scope with this block, leaving a pipe without a reader: the program's first
    // write to it meets SIGPIPE or EPIPE.
    Fd gone_reader;
    if (!MakePipe(&gone_reader, &stdout_file)) {
      ADD_FAILURE() << SystemError("pipe");
      return result;
    }
    plan.stdout_fd = stdout_file.get();
  } else {
    if (!MakePipe(&stdout_read, &stdout_write)) {
      ADD_FAILURE() << SystemError("pipe");
      return result;
    }
    plan.stdout_fd = stdout_write.get();
  }

  // Both ends are close-on-exec. A successful exec closes the child's write end and the parent
  // reads 0 bytes; a failure sends an errno first.
  if (!MakePipe(&status_read, &status_write)) {
    ADD_FAILURE() << SystemError("pipe");
    return result;
  }
  plan.status_fd = status_write.get();

  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << SystemError("fork");
    return result;
  }
  if (pid == 0) StartChild(plan);

  // Only the child may hold the slave and the pipes' write ends, so that
  // their ends show when it has finished writing.
  slave.Reset();
  null_input.Reset();
  stdout_file.Reset();
  stdout_write.Reset();
  stderr_write.Reset();
  status_write.Reset();

  int exec_error = 0;
  ssize_t got;
  // Waits until the child has started the program or given up. It depends on status_write being
  // closed above: the parent's own copy would keep the end of file from arriving.
  do {
    got = ::read(status_read.get(), &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    int status;
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "cannot start " << program << ": "
                  << std::strerror(exec_error);
    return result;
  }

  std::vector<Source> sources;
  if (master.valid()) sources.push_back({master.get(), &result.screen_raw});
  if (stderr_read.valid()) {
    sources.push_back({stderr_read.get(), &result.screen_raw});
  }
  if (stdout_read.valid()) {
    sources.push_back({stdout_read.get(), &result.stdout_bytes});
  }
  // ReadAvailable needs non-blocking descriptors, and the pipes were created blocking.
  for (Source& source : sources) {
    ::fcntl(source.fd, F_SETFL, ::fcntl(source.fd, F_GETFL) | O_NONBLOCK);
  }

  // Offset in screen_raw just past the last matched text, so a step cannot match what an earlier
  // one used. If "ok> ok> " is on screen and two steps wait for "ok>", the first matches at 0 and
  // sets this to 3, and the second matches at 4.
  std::size_t search_from = 0;
  // Performs steps in order until one is not due yet. That one is tried again after the next read.
  auto perform_due_steps = [&] {
    while (result.steps_done < options.steps.size()) {
      const Step& step = options.steps[result.steps_done];
      std::size_t next_search_from = search_from;
      if (!step.wait_for.empty()) {
        const std::size_t found =
            result.screen_raw.find(step.wait_for, search_from);
        if (found == std::string::npos) return;
        next_search_from = found + step.wait_for.size();
      }
      // search_from moves after this check, so a step that is not ready finds the same text again
      // on the next attempt.
      if (step.ready && !step.ready(pid)) return;
      search_from = next_search_from;
      if (master.valid()) {
        // Records the modes the program has in force before the step's keys are sent.
        termios modes{};
        ::tcgetattr(master.get(), &modes);
        result.terminal_at_step.push_back(modes);
        WriteAll(master.get(), step.keys);
      }
      // Without a terminal the descriptor passed here is -1. The action comes after the keys and
      // before the signal.
      if (step.action) step.action(pid, master.get());
      if (step.signal != 0) ::kill(pid, step.signal);
      ++result.steps_done;
    }
  };

  // The clock starts once the program has been started, so the setup does not count.
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(options.timeout_ms);
  bool reaped = false;
  int status = 0;
  perform_due_steps();
  for (;;) {
    const bool any_open = std::any_of(sources.begin(), sources.end(),
                                      [](const Source& s) { return s.open; });
    if (!reaped && ::waitpid(pid, &status, WNOHANG) == pid) reaped = true;
    // Both conditions are needed: a program may close its output and keep running, or exit while a
    // process it started still writes.
    if (reaped && !any_open) break;
    const auto now = Clock::now();
    if (!result.timed_out && now >= deadline) {
      // Set once, so the threads are described and the kill is sent a single time.
      result.timed_out = true;
      // Has to precede the kill, which would destroy the state being described. The negative pid
      // addresses the process group made by setsid, including children that stayed in it.
      result.threads_at_timeout = DescribeThreads(pid);
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    // With a limit of 1000 ms the kill comes at about 1000 and the loop gives up at about 6000,
    // even if some output is still held open.
    if (result.timed_out && now >= deadline + kGraceAfterKill) {
      if (!reaped) ::waitpid(pid, &status, 0);
      break;
    }
    std::vector<pollfd> waiting;
    for (const Source& source : sources) {
      if (source.open) waiting.push_back({source.fd, POLLIN, 0});
    }
    // The output has closed but the program still runs; a short sleep keeps the loop from spinning
    // until it can be reaped.
    if (waiting.empty()) {
      ::poll(nullptr, 0, kPollMillis);
      continue;
    }
    ::poll(waiting.data(), waiting.size(), kPollMillis);
    // The poll results are not consulted, since reading a non-blocking source that has nothing
    // waiting returns at once.
    for (Source& source : sources) {
      if (source.open) Drain(source);
    }
    perform_due_steps();
  }

  // Both ways out of the loop have reaped the child, so status is its real end.
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
  // The master reads the slave's modes even after every slave descriptor
  // has closed, for as long as the master itself stays open.
  if (master.valid() &&
      ::tcgetattr(master.get(), &result.terminal_after) == 0) {
    result.terminal_checked = true;
    result.terminal_restored =
        SameModes(result.terminal_before, result.terminal_after);
  }
  result.screen = InterpretScreen(result.screen_raw);

  // A timeout takes precedence, as unfinished steps are then a consequence. The exit code and
  // signal are not judged here but left to the test.
  if (result.timed_out) {
    ADD_FAILURE() << program << " did not end within " << options.timeout_ms
                  << " ms and was killed\n"
                  << result.threads_at_timeout << result.Summary();
  } else if (result.steps_done < options.steps.size()) {
    ADD_FAILURE() << program << " ended before the screen showed \""
                  << Excerpt(options.steps[result.steps_done].wait_for, 200)
                  << "\" (step " << result.steps_done + 1 << ")\n"
                  << result.Summary();
  }
  return result;
}

// Waits for the program to end despite its name. Non-null typed_keys gives it a terminal; null
// gives it /dev/null as input and a pipe for standard error. stdout_fd stays the caller's to
// close, and what goes there is not captured.
Spawned Spawn(const std::string& program, const TempDir& dir,
              const std::vector<std::string>& args, int stdout_fd,
              const std::string* typed_keys, long file_size_limit) {
  Spawned result;
  int screen_read = -1;
  int screen_write = -1;
  if (typed_keys != nullptr) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (::openpty(&screen_read, &screen_write, nullptr, nullptr, &size) != 0) {
      ADD_FAILURE() << "openpty failed";
      return result;
    }
    const ssize_t typed =
        ::write(screen_read, typed_keys->data(), typed_keys->size());
    EXPECT_EQ(typed, static_cast<ssize_t>(typed_keys->size()));
  } else {
    int fds[2];
    if (::pipe(fds) != 0) {
      ADD_FAILURE() << "pipe failed";
      return result;
    }
    screen_read = fds[0];
    screen_write = fds[1];
  }
  // On a terminal, input is the same descriptor as screen_write.
  const int input =
      typed_keys != nullptr ? screen_write : ::open("/dev/null", O_RDONLY);
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    if (typed_keys != nullptr) ::ioctl(screen_write, TIOCSCTTY, 0);
    ::dup2(input, 0);
    ::dup2(stdout_fd, 1);
    ::dup2(screen_write, 2);
    ::close(screen_read);
    // There is no status pipe here, so a failed start shows as an exit code: 126 for the
    // directory, 125 for the size limit, 127 for the exec.
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    if (file_size_limit >= 0) {
      const rlimit limit{static_cast<rlim_t>(file_size_limit),
                         static_cast<rlim_t>(file_size_limit)};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(screen_write);
  // In the terminal case the close above already covered input; a second one would hit the same
  // number again.
  if (typed_keys == nullptr) ::close(input);
  ::fcntl(screen_read, F_SETFL, ::fcntl(screen_read, F_GETFL) | O_NONBLOCK);

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool open = true;
  bool reaped = false;
  int status = 0;
  while (open || !reaped) {
    if (!reaped && ::waitpid(pid, &status, WNOHANG) == pid) reaped = true;
    // Once the output has closed, poll gets zero entries and merely sleeps for 10 ms between
    // checks on the child.
    pollfd readable{screen_read, POLLIN, 0};
    ::poll(&readable, open ? 1 : 0, 10);
    if (open) open = ReadAvailable(screen_read, &result.screen_raw);
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << program << " did not end; killed";
      ::kill(pid, SIGKILL);
      if (!reaped) ::waitpid(pid, &status, 0);
      break;
    }
  }
  ::close(screen_read);
  // After death by a signal exit_code keeps its initial value.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace harness
