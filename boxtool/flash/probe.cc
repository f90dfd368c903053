// The read throughput probe: how far and how fast a node or a file reads, and the memory beside it.
#include "boxtool/flash/probe.h"

#include <cstdlib>
#include <type_traits>

#include "boxtool/dump.h"

namespace box::flash {

struct sysinfo sys_info;

namespace {

// The part of a chunk that the dump shows.
constexpr ssize_t kDumpLength = 255;

// The clock as a count of seconds since 1970, whatever the width of time_t. A
// 32-bit time_t passes 2^31 in January 2038 and turns negative: its bits still
// count the seconds, read unsigned, up to 2^32 - 1 in February 2106. A 64-bit
// time_t (a 64-bit machine, or the box built with 64-bit time) is taken whole.
unsigned long long seconds(time_t t) { return static_cast<std::make_unsigned_t<time_t>>(t); }

// The seconds from one reading of the clock to the next, in unsigned
// arithmetic: right across 2^31 with either width of time_t, where subtracting
// two 32-bit time_t values would overflow.
uint32_t seconds_between(time_t from, time_t to) { return static_cast<uint32_t>(seconds(to) - seconds(from)); }

// The memory figures of the opening and closing lines, as the record holds them
// (on the box unsigned long is 32 bits wide).
void print_memory(Sys& sys, time_t when) {
  const unsigned long free_ram = sys_info.freeram;
  const unsigned long total = sys_info.totalram;
  print(sys, "%llu uptime:%06lu memory:%010lu/%010lu %07luK/%07luK %03luM/%03luM", seconds(when),
        static_cast<unsigned long>(sys_info.uptime), free_ram, total, free_ram >> 10, total >> 10, free_ram >> 20,
        total >> 20);
}

}  // namespace

uint32_t probe_length(uint32_t length, const char* arg, unsigned long freeram) {
  if (arg == nullptr) return length;
  const int v = std::atoi(arg);
  if (v > 0) return static_cast<uint32_t>(v);
  if (v == 0) return length;
  // Nearly all of the free RAM. With less than 100 KiB free the size wraps
  // around; on the box no buffer of that size can be had and the probe stops early.
  return static_cast<uint32_t>(freeram > 1048576 ? freeram - 1048576 : freeram - 102400);
}

int32_t read_mtd_part(Sys& sys, const char* path, uint32_t length, int flags, const Args* args) {
  const time_t start = sys.time();
  const bool info_ok = sys.sysinfo(&sys_info) == 0;
  const unsigned long baseline = sys_info.freeram;

  const char* arg = args != nullptr ? args->at(2) : nullptr;
  if (arg != nullptr) {
    length = probe_length(length, arg, sys_info.freeram);
    print(sys, "len:%d\n", static_cast<int32_t>(length));
  }
  const uint32_t chunk = length != 0 ? length : 1024;
  if ((flags & kProbeStats) && info_ok) {
    print_memory(sys, start);
    print(sys, " buf:%u(%uK[%uM])\n", chunk, chunk >> 10, chunk >> 20);
  }

  void* buf = std::malloc(chunk);
  if (buf == nullptr) return 0;

  time_t last = start;  // time of the latest chunk line
  uint32_t elapsed = 0;  // the sum of the intervals between chunk lines
  uint64_t total = 0;
  Fd node(sys, sys.open(path, O_RDONLY | O_NONBLOCK));
  while (node.ok()) {
    const ssize_t got = sys.read(node.get(), buf, chunk);
    if (got == 0) {
      print(sys, "read:%d\n", 0);
      break;
    }
    if (got < 0) break;
    total += static_cast<uint64_t>(got);
    if (flags & kProbeStats) {
      const time_t now = sys.time();
      const uint32_t interval = seconds_between(last, now);
      elapsed += interval;
      sys.sysinfo(&sys_info);
      const int32_t count = static_cast<int32_t>(got);
      print(sys, "read:%08d(%05dK[%02dM]) %018llu(%015lluK[%012lluM]) %010llu %02u %08u %06lu mem:%010lu %010ld\n",
            count, count >> 10, count >> 20, static_cast<unsigned long long>(total),
            static_cast<unsigned long long>(total >> 10), static_cast<unsigned long long>(total >> 20),
            seconds(now), interval, elapsed, static_cast<unsigned long>(sys_info.uptime),
            sys_info.freeram, static_cast<long>(sys_info.freeram - baseline));
      last = now;
    }
    // Only what this read brought in: a short chunk leaves the rest of the
    // buffer unread or holding the previous chunk's bytes.
    if (flags & kProbeDump) {
      dump_h(sys, path, buf, nullptr, static_cast<int32_t>(got < kDumpLength ? got : kDumpLength), 2, 0);
    }
    if (flags & kProbeOnce) break;
  }
  node.close();
  std::free(buf);

  if (sys.sysinfo(&sys_info) == 0 && (flags & kProbeStats)) {
    print_memory(sys, last);
    print(sys, "\n");
  }
  return 0;
}

int64_t read_file(Sys& sys, const char* path) {
  char* buf = static_cast<char*>(std::malloc(1024));
  if (buf == nullptr) {
    print(sys, "memory error\n");
    return 0;
  }
  int64_t total = 0;
  Fd file(sys, sys.open(path, O_RDONLY));
  bool end = !file.ok();
  while (!end) {
    // A piece is 1024 bytes unless the file ends inside it.
    size_t piece = 0;
    while (piece < 1024) {
      const ssize_t got = sys.read(file.get(), buf + piece, 1024 - piece);
      if (got <= 0) {
        end = true;
        break;
      }
      piece += static_cast<size_t>(got);
    }
    if (piece == 0) break;
    total += static_cast<int64_t>(piece);
    print(sys, "cnt:%lld\n", static_cast<long long>(total));
  }
  file.close();
  std::free(buf);
  return total;
}

void probe_flash_job(Sys& sys, const Args&) {
  print(sys, "code:%d\n", read_mtd_part(sys, "/dev/mtdblock0", 4194304, kProbeOnce | kProbeStats, nullptr));
}

void read_file_job(Sys& sys, const Args&) { read_file(sys, "/var/tmp/usb/sda1/x.exe"); }

void probe_disk_job(Sys& sys, const Args& args) { read_mtd_part(sys, "/dev/sda", 16777216, kProbeStats, &args); }

}  // namespace box::flash
