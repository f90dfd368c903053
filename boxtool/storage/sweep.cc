// The mount-point sweeper: removes the empty folders under the mount root on
// which nothing is mounted, looking only at the kernel's mount list.
#include "boxtool/storage/sweep.h"

#include <dirent.h>
#include <fcntl.h>

#include <cstdio>
#include <string_view>

#include "boxtool/storage/reconcile.h"

namespace box::storage {
namespace {

// Fixed for the life of the process.
char mounts[kMountsTextSize];
// Whole for any folder name, so that no other folder is ever tested or removed.
char folder[kFolderPathSize];

void sweep_folders(Sys& sys, std::string_view text) {
  Sys::Dir dir = sys.opendir(kMountRoot);
  if (dir == nullptr) return;
  Entry entry;
  while (sys.readdir(dir, &entry)) {
    if (entry.name[0] == '.' || entry.type != DT_DIR) continue;
    const int n = std::snprintf(folder, sizeof folder, "%s/%s", kMountRoot, entry.name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof folder) continue;
    if (text.find(std::string_view(folder, static_cast<size_t>(n))) != std::string_view::npos) continue;
    sys.rmdir(folder);  // fails on a folder that holds anything or is mounted
  }
  sys.closedir(dir);
}

}  // namespace

void chk_dir_cycle(Sys& sys) {
  Fd fd(sys, sys.open("/proc/mounts", O_RDONLY));
  if (!fd.ok()) return;
  // The kernel fills a read of its mount list as far as the list goes.
  const ssize_t got = sys.read(fd.get(), mounts, sizeof mounts);
  if (got <= 0) return;
  sweep_folders(sys, std::string_view(mounts, static_cast<size_t>(got)));
}

void chk_dir(Sys& sys, const Args&) {
  for (;;) {
    chk_dir_cycle(sys);
    sys.sleep(kSweepSeconds);
  }
}

}  // namespace box::storage
