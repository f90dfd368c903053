// The jobs that belong to no subsystem: media folders, delayed reboot and
// one-time initialisation.
#include "boxtool/setup.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace box {

namespace {
constexpr std::array<const char*, 4> kMediaFolders = {"Music", "Photos", "Videos", "Documents"};
}

void media_folders_job(Sys& sys, const Args& args) {
  const char* base = args.at(2);
  if (base == nullptr) return;
  // Every path must fit the 200-byte buffer whole; a cut path would create a
  // folder somewhere else, so a base that long creates nothing.
  if (std::strlen(base) + std::strlen("/Documents") > 199) return;
  sys.sleep(1);
  for (const char* folder : kMediaFolders) {
    char path[200];
    std::snprintf(path, sizeof path, "%s/%s", base, folder);
    sys.mkdir(path, 0777);  // an existing folder does not stop the next one
  }
}

int sysrbt(Sys& sys) {
  sys.sleep(3);
  return sys.shell("reboot");
}

int onetime_init(Sys& sys) {
  print(sys, "===onetime_init===\n");
  return sys.shell("vorlank -c&");
}

}  // namespace box
