// runstats STATS_FILE PROGRAM [ARGS...]: runs the program and writes one line
// to STATS_FILE: its wall time in seconds, its peak resident memory in KiB,
// its exit status, and its user and system CPU seconds. The program runs in a
// session of its own, without a controlling terminal, so the kit's programs
// send their screen to standard error (which the caller may discard) and take
// no keys. Standard input and output are passed through, so the caller's
// redirections apply.
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

double Seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: runstats STATS_FILE PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  std::FILE* stats = std::fopen(argv[1], "w");
  if (stats == nullptr) {
    std::fprintf(stderr, "runstats: cannot create %s: %s\n", argv[1],
                 std::strerror(errno));
    return 2;
  }

  const double start = Seconds();
  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "runstats: fork: %s\n", std::strerror(errno));
    return 2;
  }
  if (child == 0) {
    setsid();
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "runstats: cannot run %s: %s\n", argv[2],
                 std::strerror(errno));
    _exit(127);
  }

  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "runstats: wait4: %s\n", std::strerror(errno));
      return 2;
    }
  }
  const double wall = Seconds() - start;
  const int exit_status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const auto seconds = [](const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
  };
  // Linux gives ru_maxrss in KiB.
  std::fprintf(stats, "%.6f %ld %d %.6f %.6f\n", wall, usage.ru_maxrss,
               exit_status, seconds(usage.ru_utime), seconds(usage.ru_stime));
  if (std::fclose(stats) != 0) return 2;
  return exit_status;
}
