// Block-device operations on lists of device nodes: partition-table re-reads
// and test reads, and the diagnostic switches built on them.
#include "boxtool/storage/blockdev.h"

#include <linux/fs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "boxtool/dump.h"

namespace box::storage {
namespace {

// The test read's block: fixed, so that a read test never depends on memory
// the box may not have at that moment (an allocation that failed would count
// a healthy medium unreadable). The box's read tests are 128 bytes (-3) and
// 512 (-2).
alignas(64) unsigned char g_block[kMostTestRead];

// A test read of size bytes from the open node. Sets *err to errno when the
// read failed.
int32_t read_block(Sys& sys, int fd, const char* path, uint32_t flags, int32_t size, int* err) {
  *err = 0;
  if (size <= 0 || static_cast<size_t>(size) > sizeof g_block) return -1;
  // The test read must reach the medium, not the page cache.
  sys.shell(kDropCaches);
  const ssize_t got = sys.read(fd, g_block, static_cast<size_t>(size));
  if (got < 0) {
    *err = errno;
    return -1;
  }
  if ((flags & kDumpBlock) && got == size) {
    dump_h(sys, path, g_block, nullptr, size, 2, static_cast<int32_t>(flags >> 8));
  }
  return static_cast<int32_t>(got);
}

int32_t act_on(Sys& sys, const char* path, uint8_t mode, uint32_t flags, int32_t size, int32_t result) {
  Fd fd(sys, sys.open(path, kBlockOpenFlags));
  if (!fd.ok()) return result;  // no node, no medium, no driver: skipped
  if (mode == kReread) return sys.ioctl(fd.get(), BLKRRPART, nullptr);
  if (mode != kReadTest) return result;
  int err;
  return read_block(sys, fd.get(), path, flags, size, &err);
}

}  // namespace

int32_t op_sd(Sys& sys, const char* list, uint8_t mode, uint32_t flags, int32_t size) {
  int32_t result = -1;
  std::string_view rest = list != nullptr ? list : "";
  for (;;) {
    const size_t blank = rest.find(' ');
    const std::string_view path = head(rest, blank);
    const bool last = blank == std::string_view::npos || blank + 1 == rest.size();
    // Paths in the lists are short device nodes; an empty path is never opened,
    // and one too long for the buffer is no device of this box.
    char node[64];
    if (!path.empty() && path.size() < sizeof node) {
      std::memcpy(node, path.data(), path.size());
      node[path.size()] = '\0';
      result = act_on(sys, node, mode, flags, size, result);
    }
    if (last || (flags & kOnlyFirst)) return result;
    rest.remove_prefix(blank + 1);
  }
}

TestRead test_read(Sys& sys, const char* path, int32_t size) {
  Fd fd(sys, sys.open(path, kBlockOpenFlags));
  if (!fd.ok()) return {.result = -1, .decided = !exhausted(errno)};
  int err;
  const int32_t got = read_block(sys, fd.get(), path, 0, size, &err);
  return {.result = got, .decided = !exhausted(err)};
}

int32_t read_sd_part(Sys& sys, const char* path) {
  Fd fd(sys, sys.open(path, kBlockOpenFlags));
  if (!fd.ok()) return -1;
  return sys.ioctl(fd.get(), BLKRRPART, nullptr);
}

void test_read_job(Sys& sys, const Args&) { op_sd(sys, "/dev/sda", kReadTest, kDumpBlock, 512); }

void reread_all_job(Sys& sys, const Args&) {
  sys.sleep(20);
  char path[] = "/dev/sd?";
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    path[7] = letter;
    op_sd(sys, path, kReread, 0, 0);
  }
}

void reread_sda_job(Sys& sys, const Args&) { print(sys, "code:%d\n", read_sd_part(sys, "/dev/sda")); }

void reread_disk_job(Sys& sys, const Args& args) {
  const char* name = args.at(2);
  if (name == nullptr) return;
  // "/dev/sd" and a name of up to 8 characters in 16 bytes; a longer name
  // would be cut into another disk's name, so it is left alone. The name is
  // one node even if it holds a blank, so it does not go through a list.
  char path[16];
  const int n = std::snprintf(path, sizeof path, "/dev/sd%s", name);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return;
  read_sd_part(sys, path);
}

}  // namespace box::storage
