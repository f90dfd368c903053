// The depth-first folder walk the thumbnail jobs share: each entry classified
// by name, sub-folders walked at once, and no folder entered twice on one path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "boxtool/sys.h"

namespace box::thumb {

// Called for each regular file whose class is NAME_PHOTO or NAME_PDF, with
// the folder's path, the file's name, its class and the walk's flag.
using OnSource = void (*)(Sys& sys, const char* folder, const char* name, uint8_t cls, int flag);

struct Walk {
  const char* const* extensions;  // the extension table for chk_name
  bool enter_thumb_dirs;          // the removal walk works inside ".thumbnail"
  OnSource on_source;
  int flag;
  // Called for each regular file named like a thumbnail being made (see
  // part.h); nullptr: such files are passed over like any hidden file.
  OnSource on_part = nullptr;
};

// Walks folder and every folder below it (links to folders followed), in
// listing order. A folder that can't be opened adds nothing; a link back to a
// folder on the current path is not followed. Steady memory: one handle and
// one path per level of depth.
void walk(Sys& sys, const char* folder, const Walk& how);

// Whether a lookup of path says that nothing stands there (ENOENT, ENOTDIR).
// A failing card or a pulled medium answers EIO and the like, which says
// nothing either way: no thumbnail is made or deleted on such an answer.
bool gone(Sys& sys, const char* path);

// Prints into buf like snprintf; false when the text would not fit whole.
[[gnu::format(printf, 3, 4)]] bool put(char* buf, size_t size, const char* format, ...);

}  // namespace box::thumb
