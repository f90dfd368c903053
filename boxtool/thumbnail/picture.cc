// A picture as jhead is handed it: by an open file, not by its name.
#include "boxtool/thumbnail/picture.h"

#include <fcntl.h>

namespace box::thumb {

int open_picture(Sys& sys, int dir, const char* name) {
  return sys.openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace box::thumb
