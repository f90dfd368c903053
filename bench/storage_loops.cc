// Runs the cycles of the storage loops back to back, without their sleeps, and
// prints the peak memory and the open descriptors as the count grows: neither
// may grow with it. The cycles act on the machine (remove folders, start
// usbmount, re-read partition tables), so this runs only in the sandbox.
//   storage_loops -3|-f CYCLES
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boxtool/storage/reconcile.h"
#include "boxtool/storage/sweep.h"

namespace {

// The sandbox maps one user; this machine's own user namespace maps them all.
bool in_sandbox() {
  FILE* f = std::fopen("/proc/self/uid_map", "r");
  if (f == nullptr) return false;
  unsigned long inside = 0, outside = 0, count = 0;
  const bool read = std::fscanf(f, "%lu %lu %lu", &inside, &outside, &count) == 3;
  std::fclose(f);
  return read && count != 4294967295ul;
}

long peak_kib() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  }
  std::fclose(f);
  return kib;
}

int open_descriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int n = 0;
  while (const dirent* d = readdir(dir)) n += d->d_name[0] != '.';
  closedir(dir);
  return n - 1;  // the listing's own
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "-3") != 0 && std::strcmp(argv[1], "-f") != 0)) {
    std::fprintf(stderr, "usage: storage_loops -3|-f CYCLES\n");
    return 2;
  }
  if (!in_sandbox()) {
    std::fprintf(stderr, "storage_loops: runs only in the sandbox (tests/sandbox/run)\n");
    return 2;
  }
  const bool reconcile = argv[1][1] == '3';
  const long cycles = std::strtol(argv[2], nullptr, 10);
  box::Sys& sys = box::linux_sys();
  std::printf("%-4s %8s %10s %5s\n", argv[1], "cycles", "VmHWM kB", "fds");
  long next = 1;
  for (long i = 1; i <= cycles; ++i) {
    if (reconcile) {
      box::storage::check_mnt_cycle(sys);
    } else {
      box::storage::chk_dir_cycle(sys);
    }
    if (i == next || i == cycles) {
      std::printf("%-4s %8ld %10ld %5d\n", argv[1], i, peak_kib(), open_descriptors());
      std::fflush(stdout);
      next *= 10;
    }
  }
  return 0;
}
