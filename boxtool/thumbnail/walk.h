// The depth-first folder walk the thumbnail jobs share: each entry classified
// by name, sub-folders walked at once, and no folder entered twice.
#pragma once

#include <cstddef>
#include <cstdint>

#include "boxtool/sys.h"

namespace box::thumb {

struct Walk;

// Called for each regular file whose class is NAME_PHOTO or NAME_PDF, with
// the folder's path, the file's name and its class.
using OnSource = void (*)(Sys& sys, const char* folder, const char* name, uint8_t cls, const Walk& how);

struct Walk {
  const char* const* extensions;  // the extension table for chk_name
  bool enter_thumb_dirs;          // the removal walk works inside ".thumbnail"
  OnSource on_source;
  int flag;
  // Called for each regular file named like a thumbnail being made (see
  // part.h); nullptr: such files are passed over like any hidden file.
  OnSource on_part = nullptr;
  // Called when the listing of a folder has ended; nullptr: nothing.
  void (*on_leave)(Sys& sys, const char* folder, const Walk& how) = nullptr;
  void* context = nullptr;  // the callbacks' own
};

// Walks folder and every folder below it, in listing order. Links to
// folders are followed only onto the file system of the folder that holds
// them, a ".thumbnail" that is a link is never entered, and each folder is
// walked once whatever the ways to it: what a medium holds can neither lead
// the walk off the medium nor hold it up. A folder that can't be opened, or
// that can't be recorded as walked, adds nothing. Memory: one handle and one
// path per level of depth, and 16 bytes or so per folder walked.
void walk(Sys& sys, const char* folder, const Walk& how);

// Whether a lookup of path says that nothing stands there (ENOENT, ENOTDIR).
// A failing card or a pulled medium answers EIO and the like, which says
// nothing either way: no thumbnail is made or deleted on such an answer.
bool gone(Sys& sys, const char* path);

// Prints into buf like snprintf; false when the text would not fit whole.
[[gnu::format(printf, 3, 4)]] bool put(char* buf, size_t size, const char* format, ...);

}  // namespace box::thumb
