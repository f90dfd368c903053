// Paces an endless job of boxtool for black-box tests and benchmarks,
// preloaded into it: each sleep() of the job ends a cycle, and no time passes.
//   PACE_FIFO set:   appends "cycle seconds" to $PACE_LOG, then waits for one
//                    byte on the FIFO: 'n' runs the next cycle, 'q' ends the process.
//   PACE_CYCLES=N:   the Nth sleep ends the process; the others return at once.
// Programs the job starts do not inherit the stand-in.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

unsigned cycle = 0;

[[gnu::constructor]] void forget() { unsetenv("LD_PRELOAD"); }

void note(unsigned seconds) {
  const char* path = std::getenv("PACE_LOG");
  if (path == nullptr) return;
  char line[32];
  const int n = std::snprintf(line, sizeof line, "%u %u\n", cycle, seconds);
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return;
  if (write(fd, line, static_cast<size_t>(n)) < 0) {
    // nothing to do: the driver waits for the line and times out
  }
  close(fd);
}

}  // namespace

extern "C" unsigned sleep(unsigned seconds) {
  ++cycle;
  if (const char* fifo = std::getenv("PACE_FIFO")) {
    note(seconds);
    // The open may meet the driver still closing the last cycle's write end:
    // its end of file only means waiting for the next writer.
    for (;;) {
      const int fd = open(fifo, O_RDONLY);
      if (fd < 0) _exit(0);
      char go = 0;
      ssize_t got;
      while ((got = read(fd, &go, 1)) == 1 && go != 'n' && go != 'q') {
      }
      close(fd);
      if (got == 1 && go == 'n') return 0;
      if (got == 1) _exit(0);
    }
  }
  const char* cycles = std::getenv("PACE_CYCLES");
  if (cycles != nullptr && cycle >= std::strtoul(cycles, nullptr, 10)) _exit(0);
  return 0;
}
