// The depth-first folder walk the thumbnail jobs share.
#include "boxtool/thumbnail/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boxtool/thumbnail/classify.h"
#include "boxtool/thumbnail/part_file.h"

namespace box::thumb {
namespace {

// Slots at most 7/8 full, and after a growth 7/16: 4.6 to 9.1 bytes a folder
// in a 32-bit table.
template <class Key>
bool crowded(const Walked::Table<Key>& t) {
  return (t.count + 1) * 8 > t.size * 7;
}

// Fibonacci hashing: inode numbers come in runs, and the top bits of their
// product spread a run over the whole table.
template <class Key>
Key* slot_of(Key* slots, size_t size, unsigned shift, Key key) {
  size_t i = static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15u) >> shift);
  while (slots[i] != 0 && slots[i] != key) i = (i + 1) & (size - 1);
  return &slots[i];
}

// Twice the slots. The old table goes as soon as its keys are in the new.
template <class Key>
bool grow(Walked::Table<Key>& t) {
  const size_t size = t.size == 0 ? 64 : t.size * 2;
  const unsigned shift = t.size == 0 ? 64 - 6 : t.shift - 1;
  auto* slots = static_cast<Key*>(std::calloc(size, sizeof(Key)));
  if (slots == nullptr) return false;
  for (size_t i = 0; i < t.size; ++i) {
    if (t.slots[i] != 0) *slot_of(slots, size, shift, t.slots[i]) = t.slots[i];
  }
  std::free(t.slots);
  t.slots = slots;
  t.size = size;
  t.shift = shift;
  return true;
}

template <class Key>
Walked::Result insert(Walked::Table<Key>& t, Key key) {
  if (t.size != 0) {
    Key* slot = slot_of(t.slots, t.size, t.shift, key);
    if (*slot == key) return Walked::kSeen;
  }
  if (crowded(t) && !grow(t)) return Walked::kNoMemory;
  *slot_of(t.slots, t.size, t.shift, key) = key;
  ++t.count;
  return Walked::kNew;
}

// How the walk came to a folder.
enum class Way {
  kOperand,  // named by the caller
  kFolder,   // opened as a folder with no link followed: a real sub-folder, or a mount point
  kLink,     // reached through a symbolic link
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Opens entry name of the folder dir as the listing typed it: a folder only
// if it still is one, a link (or an entry of unknown type that is no folder)
// by following it. way tells which it was.
int open_sub(Sys& sys, int dir, const char* name, unsigned char type, bool no_link, Way* way) {
  *way = Way::kFolder;
  if (type != DT_LNK) {
    const int fd = sys.openat(dir, name, kFolderFlags | O_NOFOLLOW);
    if (fd >= 0 || type == DT_DIR || no_link) return fd;
    // Of unknown type: a link, or no folder at all (which fails below too).
  } else if (no_link) {
    return -1;
  }
  *way = Way::kLink;
  return sys.openat(dir, name, kFolderFlags);
}

struct Walker {
  Sys& sys;
  const Walk& how;
  Visit& job;
  Walked walked;

  // Walks the folder open as fd (which it takes over), entered from up.
  void folder(int fd, int up, bool thumbs, Way way, uint64_t up_dev) {
    struct stat st;
    bool enter = sys.fstat(fd, &st) == 0;
    // A link on the medium may lead anywhere on the box (/, /proc, another
    // medium): it is followed only onto the medium it lies on. A real folder
    // on another file system is a mount point below the folder walked.
    if (enter && way == Way::kLink && static_cast<uint64_t>(st.st_dev) != up_dev) enter = false;
    if (!enter || walked.add(st.st_dev, st.st_ino) != Walked::kNew) {
      sys.close(fd);
      return;
    }
    Sys::Dir dir = sys.fdopendir(fd);
    if (dir == nullptr) return;
    const Place at{fd, up, thumbs, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    Entry entry;
    while (sys.readdir(dir, &entry)) {
      const uint8_t cls = chk_name(entry.name, skip_name, how.extensions);
      if (entry.type == DT_REG) {
        if (cls >= NAME_PHOTO) {
          job.source(sys, at, entry.name, cls);
        } else if (is_part_name(entry.name)) {
          job.part_file(sys, at, entry.name);
        }
        continue;
      }
      // Folders, links and entries of unknown type: walked unless skipped.
      // What is no folder fails to open and adds nothing.
      if (cls == NAME_SKIP || (cls == NAME_THUMB_DIR && how.thumb_folders == ThumbFolders::kPassedOver)) continue;
      // A ".thumbnail" that is a link may lead to the pictures themselves.
      Way next;
      const int sub = open_sub(sys, fd, entry.name, entry.type, cls == NAME_THUMB_DIR, &next);
      if (sub >= 0) folder(sub, fd, cls == NAME_THUMB_DIR, next, at.dev);
    }
    job.left(sys, at);
    sys.closedir(dir);
  }
};

constexpr char kThumbDir[] = "/.thumbnail";
constexpr size_t kThumbDirLen = sizeof kThumbDir - 1;

}  // namespace

Walked::~Walked() {
  for (size_t i = 0; i < count_; ++i) {
    std::free(devices_[i].narrow.slots);
    std::free(devices_[i].wide.slots);
  }
  std::free(devices_);
}

Walked::Result Walked::add(uint64_t dev, uint64_t ino) {
  Device* d = devices_;
  while (d != devices_ + count_ && d->dev != dev) ++d;
  if (d == devices_ + count_) {
    // A walk meets its own file system and the few mounted below it.
    auto* more = static_cast<Device*>(std::realloc(devices_, (count_ + 1) * sizeof(Device)));
    if (more == nullptr) return kNoMemory;
    devices_ = more;
    d = devices_ + count_++;
    *d = Device{dev, false, {}, {}};
  }
  if (ino == 0) {
    if (d->zero) return kSeen;
    d->zero = true;
    return kNew;
  }
  if (ino <= UINT32_MAX) return insert(d->narrow, static_cast<uint32_t>(ino));
  return insert(d->wide, ino);
}

size_t Walked::bytes() const {
  size_t n = count_ * sizeof(Device);
  for (size_t i = 0; i < count_; ++i) {
    n += devices_[i].narrow.size * sizeof(uint32_t) + devices_[i].wide.size * sizeof(uint64_t);
  }
  return n;
}

bool gone(Sys& sys, int dir, const char* name) {
  struct stat st;
  return sys.fstatat(dir, name, &st, 0) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool put(char* buf, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, size, format, args);
  va_end(args);
  return n >= 0 && static_cast<size_t>(n) < size;
}

void walk(Sys& sys, const char* folder, const Walk& how, Visit& job) {
  if (folder == nullptr) return;
  Walker walker{sys, how, job, {}};
  // The caller may name a ".thumbnail" folder itself; its pictures are in the
  // folder above, which is opened first and the thumbnail folder from it.
  const size_t len = std::strlen(folder);
  if (how.thumb_folders == ThumbFolders::kEntered && len >= kThumbDirLen &&
      std::strcmp(folder + len - kThumbDirLen, kThumbDir) == 0) {
    char* above = len == kThumbDirLen ? strdup("/") : strndup(folder, len - kThumbDirLen);
    if (above == nullptr) return;
    const int up = sys.open(above, kFolderFlags);
    std::free(above);
    if (up < 0) return;
    const int fd = sys.openat(up, kThumbDir + 1, kFolderFlags | O_NOFOLLOW);
    if (fd >= 0) walker.folder(fd, up, true, Way::kOperand, 0);
    sys.close(up);
    return;
  }
  const int fd = sys.open(folder, kFolderFlags);
  if (fd >= 0) walker.folder(fd, -1, false, Way::kOperand, 0);
}

}  // namespace box::thumb
