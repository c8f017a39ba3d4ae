// Runs a real program the way a sysop would: in a directory of its own, at a
// terminal (a pseudo-terminal that is the program's controlling terminal) or
// with no terminal at all, typing keys and sending signals when the screen
// shows a given text. Every end-to-end test goes through here so that the
// programs are always seen from outside, as built.
#ifndef USERKIT_TESTS_HARNESS_RUN_H_
#define USERKIT_TESTS_HARNESS_RUN_H_

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// A fresh directory under /tmp, removed with everything in it when the
// object goes, even if a test left parts of it read-only.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The full path of an entry.
  std::string Path(const std::string& name) const;

  // The file is created or emptied, then gets exactly these bytes and mode.
  void WriteFile(const std::string& name, std::string_view bytes,
                 mode_t mode = 0644) const;
  // The whole file; a test failure and "" when it cannot be read.
  std::string ReadFile(const std::string& name) const;
  bool Exists(const std::string& name) const;
  void MakeDirectory(const std::string& name, mode_t mode = 0755) const;
  // The names in the directory, sorted bytewise.
  std::vector<std::string> List() const;

 private:
  std::string path_;
};

// Once the bytes the screen has received since the previous step's text
// contain wait_for (at once when it is empty) and ready(pid) holds (when
// given), the keys are typed, then action is called (when given), and then
// the signal, if any, goes to the program. ready is asked again each time
// output arrives and at least every few milliseconds, so it can wait for a
// state of the program read from /proc or for a test's own thread; no step
// is ever timed by a pause.
struct Step {
  std::string wait_for{};
  std::string keys{};  // needs a terminal run
  int signal = 0;
  std::function<bool(pid_t program)> ready = nullptr;
  // Gets the program's process id and the terminal's master side (-1 on a
  // run without a terminal).
  std::function<void(pid_t program, int terminal)> action = nullptr;
};

struct RunOptions {
  std::vector<std::string> args;  // after the program name
  // True: a pseudo-terminal of 80x25 is the controlling terminal and
  // standard input and error, TERM=xterm. False: no controlling terminal
  // (a new session), standard input /dev/null, standard error captured.
  bool terminal = false;
  std::vector<Step> steps;
  // Standard output goes, in order of preference: to this file (created or
  // emptied; relative to the run's directory, or absolute such as
  // "/dev/full"); to the terminal when stdout_to_terminal is set on a
  // terminal run; otherwise into RunResult::stdout_bytes.
  std::string stdout_path;
  bool stdout_to_terminal = false;
  // Standard output a pipe whose reader has gone, as "| head" leaves it.
  bool stdout_to_closed_pipe = false;
  // RLIMIT_FSIZE in bytes, -1 for none: a file cannot grow past it, as on a
  // full disk. SIGXFSZ keeps its default action, so a program that does not
  // ignore it is killed, as it would be under "ulimit -f".
  long file_size_limit = -1;
  // The program is killed and the test fails when it has not ended by then.
  int timeout_ms = 30000;
  // Terminal runs only: keys typed before the program starts, so its first
  // look at the keyboard finds them all in one burst.
  std::string typed_ahead;
  // Runs without a terminal only: standard input is this file (relative to
  // the run's directory) instead of /dev/null, or, with stdin_from_pipe, a
  // pipe holding stdin_bytes (at most 64 KiB) and then closed.
  std::string stdin_path;
  bool stdin_from_pipe = false;
  std::string stdin_bytes;
  // The file mode creation mask the program starts with; -1 keeps the
  // test's own.
  int umask = -1;
  // Standard output and error closed when the program starts, as cron or
  // ">&- 2>&-" leave them.
  bool close_stdout_and_stderr = false;
  // Changes to the environment the program starts with, after TERM is set
  // for a terminal run: "NAME=value" sets, "NAME" alone removes.
  std::vector<std::string> environment;
};

struct RunResult {
  int exit_code = -1;  // -1 when a signal ended the program
  int term_signal = 0;
  bool timed_out = false;
  std::size_t steps_done = 0;
  // What the terminal received (terminal run) or standard error (otherwise).
  std::string screen_raw;
  // screen_raw as the user reads it; see InterpretScreen.
  std::vector<std::string> screen;
  std::string stdout_bytes;  // only when standard output was captured
  // Terminal runs only: the terminal's modes before the program started,
  // after it ended (when terminal_checked), and as each step performed was
  // about to type its keys.
  termios terminal_before{};
  termios terminal_after{};
  bool terminal_checked = false;
  std::vector<termios> terminal_at_step;
  // The modes after equal those before (flags, speeds and every control
  // character); false on runs without a terminal.
  bool terminal_restored = false;
  // Timed-out runs only: where each of the program's threads waited when
  // it was killed (state, kernel wait channel, system call, pending
  // signals), so a hang can be told apart from a slow machine.
  std::string threads_at_timeout;

  // Exit status, screen and captured output, for failure messages.
  std::string Summary() const;
};

// Starts the program (an absolute path, run as is) in dir, performs the
// steps, and returns when the program has ended and all its output has been
// read. Setup failures, steps whose text never appeared and timeouts are
// reported as test failures.
RunResult Run(const std::string& program, const TempDir& dir,
              const RunOptions& options);

// Two situations Run does not set up: standard output opened on a file the
// caller chose and did not empty (as "userexp >> USER.BBS" does), and keys
// that already wait when the program starts, so that the poll that takes
// each of them is known in advance.
struct Spawned {
  int exit_code = -1;
  std::string screen_raw;
};

// Starts the program in dir with stdout_fd as standard output and waits for
// it. With typed_keys, a pseudo-terminal is its controlling terminal,
// standard input and error, and the keys are typed into it before the
// program starts; otherwise it has no terminal and standard error is the
// screen. A file_size_limit of 0 or more keeps every file it writes from
// growing past that many bytes, as a full disk would.
Spawned Spawn(const std::string& program, const TempDir& dir,
              const std::vector<std::string>& args, int stdout_fd,
              const std::string* typed_keys, long file_size_limit = -1);

// Appends what the program's output stream (non-blocking) holds now to
// sink; false once the stream has ended: a pipe without writers, or a
// pseudo-terminal whose slave no process holds.
bool ReadAvailable(int fd, std::string* sink);

// The lines of a terminal-mode difference between two mode sets, "" when
// they are the same.
std::string DescribeTerminalDifference(const termios& before,
                                       const termios& after);

}  // namespace harness

#endif  // USERKIT_TESTS_HARNESS_RUN_H_
