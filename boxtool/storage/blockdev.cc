// Block-device operations on lists of device nodes: partition-table re-reads
// and test reads, and the diagnostic switches built on them.
#include "boxtool/storage/blockdev.h"

#include <linux/fs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "boxtool/dump.h"

namespace box::storage {
namespace {

int32_t act_on(Sys& sys, const char* path, uint8_t mode, uint32_t flags, int32_t size, int32_t result) {
  Fd fd(sys, sys.open(path, kBlockOpenFlags));
  if (!fd.ok()) return result;  // no node, no medium, no driver: skipped
  if (mode == kReread) return sys.ioctl(fd.get(), BLKRRPART, nullptr);
  if (mode != kReadTest) return result;
  if (size <= 0) return -1;
  auto* block = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
  if (block == nullptr) return -1;
  // The test read must reach the medium, not the page cache.
  sys.shell(kDropCaches);
  const ssize_t got = sys.read(fd.get(), block, static_cast<size_t>(size));
  if ((flags & kDumpBlock) && got == size) {
    dump_h(sys, path, block, nullptr, size, 2, static_cast<int32_t>(flags >> 8));
  }
  std::free(block);
  return got < 0 ? -1 : static_cast<int32_t>(got);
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
