// The ".thumbnail" folder beside the pictures of a folder: where every
// thumbnail job writes, and what it must never write through.
#pragma once

#include <cstdint>

#include "boxtool/sys.h"
#include "boxtool/thumbnail/walk.h"

namespace box::thumb {

// The ".thumbnail" folder of the folder open as dir, made unless something
// stands there (the outcome of the making is not looked at), and opened: its
// descriptor, or -1 when no folder stands there. A link there may lead to the
// pictures themselves, or off the medium, and a file is no folder: nothing is
// written or run there.
int thumb_dir(Sys& sys, int dir);

// The ".thumbnail" folder of the folder being walked, opened (and made) at its
// first source and kept for the others: one open per folder, not per picture.
class ThumbDirCache {
 public:
  explicit ThumbDirCache(Sys& sys) : sys_(sys) {}
  ThumbDirCache(const ThumbDirCache&) = delete;
  ThumbDirCache& operator=(const ThumbDirCache&) = delete;
  ~ThumbDirCache() { forget(); }

  // The descriptor of the .thumbnail folder of the folder at (see
  // thumb_dir), from the cache when it is that folder's; -1 when there is none.
  int of(const Place& at);

  // Closes what the cache holds when it belongs to the folder at, whose
  // listing has ended.
  void left(const Place& at);

  // Closes what the cache holds.
  void forget();

 private:
  Sys& sys_;
  uint64_t dev_ = 0, ino_ = 0;  // of the folder it belongs to
  int fd_ = -1;                 // -1: none yet, or none can be had there
  bool tried_ = false;
};

}  // namespace box::thumb
