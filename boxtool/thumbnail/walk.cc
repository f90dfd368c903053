// The depth-first folder walk the thumbnail jobs share.
#include "boxtool/thumbnail/walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boxtool/thumbnail/classify.h"
#include "boxtool/thumbnail/part.h"

namespace box::thumb {
namespace {

// The folders walked so far, by device and inode: an open-addressing hash
// set that doubles when half full. Links on a medium can reach one folder by
// many ways (two links a level to the next make 2^n paths of n levels), and
// each way would walk the whole tree below it again.
class Walked {
 public:
  Walked() = default;
  Walked(const Walked&) = delete;
  Walked& operator=(const Walked&) = delete;
  ~Walked() { std::free(slots_); }

  // Records the folder; false when it was walked already, or when there is
  // no memory to record it (then it is not walked either).
  bool add(dev_t dev, ino_t ino) {
    if ((count_ + 1) * 2 > size_ && !grow()) return false;
    Slot* slot = find(slots_, size_, dev, ino);
    if (slot->used) return false;
    *slot = Slot{static_cast<uint64_t>(dev), static_cast<uint64_t>(ino), true};
    ++count_;
    return true;
  }

 private:
  struct Slot {
    uint64_t dev, ino;
    bool used;
  };

  static Slot* find(Slot* slots, size_t size, uint64_t dev, uint64_t ino) {
    uint64_t h = (ino ^ (dev << 32 | dev >> 32)) * 0x9E3779B97F4A7C15u;
    for (size_t i = static_cast<size_t>(h >> 32) & (size - 1);; i = (i + 1) & (size - 1)) {
      Slot* slot = &slots[i];
      if (!slot->used || (slot->dev == dev && slot->ino == ino)) return slot;
    }
  }

  bool grow() {
    const size_t size = size_ == 0 ? 64 : size_ * 2;
    auto* slots = static_cast<Slot*>(std::calloc(size, sizeof(Slot)));
    if (slots == nullptr) return false;
    for (size_t i = 0; i < size_; ++i) {
      if (slots_[i].used) *find(slots, size, slots_[i].dev, slots_[i].ino) = slots_[i];
    }
    std::free(slots_);
    slots_ = slots;
    size_ = size;
    return true;
  }

  Slot* slots_ = nullptr;
  size_t size_ = 0;  // a power of two
  size_t count_ = 0;
};

// How the walk came to a folder.
enum class Way {
  kOperand,  // named by the caller
  kFolder,   // listed as a folder: a real sub-folder, or a mount point
  kLink,     // listed as a symbolic link
  kUnknown,  // listed without a type: a status query of the entry tells
};

bool is_link(Sys& sys, const char* path) {
  struct stat st;
  return sys.lstat(path, &st) != 0 || S_ISLNK(st.st_mode);
}

void walk_folder(Sys& sys, const char* folder, const Walk& how, Walked& walked, Way way, dev_t up) {
  Sys::Dir dir = sys.opendir(folder);
  if (dir == nullptr) return;
  struct stat st;
  bool enter = sys.dirstat(dir, &st) == 0;
  // A link on the medium may lead anywhere on the box (/, /proc, another
  // medium): it is followed only onto the medium it lies on. A real folder
  // on another file system is a mount point below the folder walked.
  if (enter && way != Way::kOperand && st.st_dev != up) {
    enter = way == Way::kFolder || (way == Way::kUnknown && !is_link(sys, folder));
  }
  if (!enter || !walked.add(st.st_dev, st.st_ino)) {
    sys.closedir(dir);
    return;
  }
  Entry entry;
  while (sys.readdir(dir, &entry)) {
    const uint8_t cls = chk_name(entry.name, skip_name, how.extensions);
    if (entry.type == DT_REG) {
      if (cls >= NAME_PHOTO) {
        how.on_source(sys, folder, entry.name, cls, how);
      } else if (how.on_part != nullptr && is_part_name(entry.name)) {
        how.on_part(sys, folder, entry.name, cls, how);
      }
      continue;
    }
    // Folders, links and entries of unknown type: walked unless skipped. What
    // is no folder fails to open and adds nothing.
    if (cls == NAME_SKIP || (cls == NAME_THUMB_DIR && !how.enter_thumb_dirs)) continue;
    // A ".thumbnail" that is a link may lead to the pictures themselves.
    if (cls == NAME_THUMB_DIR && entry.type == DT_LNK) continue;
    const size_t n = std::strlen(folder) + std::strlen(entry.name) + 2;
    auto* sub = static_cast<char*>(std::malloc(n));
    if (sub == nullptr) continue;
    if (put(sub, n, "%s/%s", folder, entry.name) &&
        !(cls == NAME_THUMB_DIR && entry.type != DT_DIR && is_link(sys, sub))) {
      const Way next = entry.type == DT_DIR ? Way::kFolder : entry.type == DT_LNK ? Way::kLink : Way::kUnknown;
      walk_folder(sys, sub, how, walked, next, st.st_dev);
    }
    std::free(sub);
  }
  if (how.on_leave != nullptr) how.on_leave(sys, folder, how);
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
  Walked walked;
  if (folder[0] != '-') {
    walk_folder(sys, folder, how, walked, Way::kOperand, 0);
    return;
  }
  // Every path handed to jhead and convert begins with the folder; those
  // tools read an argument that starts with "-" as an option. "./" in front
  // names the same folder.
  const size_t n = std::strlen(folder) + 3;
  auto* safe = static_cast<char*>(std::malloc(n));
  if (safe == nullptr) return;
  if (put(safe, n, "./%s", folder)) walk_folder(sys, safe, how, walked, Way::kOperand, 0);
  std::free(safe);
}

}  // namespace box::thumb
