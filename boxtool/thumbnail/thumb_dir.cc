// The ".thumbnail" folder beside the pictures of a folder.
#include "boxtool/thumbnail/thumb_dir.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace box::thumb {

int thumb_dir(Sys& sys, int dir) {
  constexpr const char* kName = ".thumbnail";
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const int fd = sys.openat(dir, kName, kFlags);
  if (fd >= 0 || errno != ENOENT) return fd;
  // mkdirat makes nothing where anything stands, a link included.
  sys.mkdirat(dir, kName, 0777);
  return sys.openat(dir, kName, kFlags);
}

int ThumbDirCache::of(const Place& at) {
  if (tried_ && dev_ == at.dev && ino_ == at.ino) return fd_;
  forget();
  dev_ = at.dev;
  ino_ = at.ino;
  fd_ = thumb_dir(sys_, at.fd);
  tried_ = true;
  return fd_;
}

void ThumbDirCache::left(const Place& at) {
  if (tried_ && dev_ == at.dev && ino_ == at.ino) forget();
}

void ThumbDirCache::forget() {
  if (!tried_) return;
  if (fd_ >= 0) sys_.close(fd_);
  dev_ = ino_ = 0;
  fd_ = -1;
  tried_ = false;
}

}  // namespace box::thumb
