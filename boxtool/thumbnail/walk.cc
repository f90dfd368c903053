// The depth-first folder walk the thumbnail jobs share.
#include "boxtool/thumbnail/walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boxtool/thumbnail/classify.h"
#include "boxtool/thumbnail/part.h"

namespace box::thumb {
namespace {

// The folders on the current path, innermost first.
struct Level {
  dev_t dev;
  ino_t ino;
  const Level* up;
};

bool on_path(const Level* level, const struct stat& st) {
  for (; level != nullptr; level = level->up) {
    if (level->dev == st.st_dev && level->ino == st.st_ino) return true;
  }
  return false;
}

void walk_folder(Sys& sys, const char* folder, const Walk& how, const Level* up) {
  Sys::Dir dir = sys.opendir(folder);
  if (dir == nullptr) return;
  // A link on the card that leads back to a folder above it would have the
  // walk go round until the kernel refuses the path, and several such links
  // multiply that. A folder that can't be told apart is not entered either.
  struct stat st;
  if (sys.dirstat(dir, &st) != 0 || on_path(up, st)) {
    sys.closedir(dir);
    return;
  }
  const Level here{st.st_dev, st.st_ino, up};
  Entry entry;
  while (sys.readdir(dir, &entry)) {
    const uint8_t cls = chk_name(entry.name, skip_name, how.extensions);
    if (entry.type == DT_REG) {
      if (cls >= NAME_PHOTO) {
        how.on_source(sys, folder, entry.name, cls, how.flag);
      } else if (how.on_part != nullptr && is_part_name(entry.name)) {
        how.on_part(sys, folder, entry.name, cls, how.flag);
      }
      continue;
    }
    // Folders, links and entries of unknown type: walked unless skipped. What
    // is no folder fails to open and adds nothing.
    if (cls == NAME_SKIP || (cls == NAME_THUMB_DIR && !how.enter_thumb_dirs)) continue;
    const size_t n = std::strlen(folder) + std::strlen(entry.name) + 2;
    auto* sub = static_cast<char*>(std::malloc(n));
    if (sub == nullptr) continue;
    if (put(sub, n, "%s/%s", folder, entry.name)) walk_folder(sys, sub, how, &here);
    std::free(sub);
  }
  sys.closedir(dir);
}

}  // namespace

bool gone(Sys& sys, const char* path) {
  struct stat st;
  return sys.stat(path, &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool put(char* buf, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, size, format, args);
  va_end(args);
  return n >= 0 && static_cast<size_t>(n) < size;
}

void walk(Sys& sys, const char* folder, const Walk& how) {
  if (folder == nullptr) return;
  if (folder[0] != '-') {
    walk_folder(sys, folder, how, nullptr);
    return;
  }
  // Every path handed to jhead and convert begins with the folder; those
  // tools read an argument that starts with "-" as an option. "./" in front
  // names the same folder.
  const size_t n = std::strlen(folder) + 3;
  auto* safe = static_cast<char*>(std::malloc(n));
  if (safe == nullptr) return;
  if (put(safe, n, "./%s", folder)) walk_folder(sys, safe, how, nullptr);
  std::free(safe);
}

}  // namespace box::thumb
