// The scratch file of -e and its lock.
#include "boxtool/thumbnail/scratch.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "boxtool/thumbnail/walk.h"

namespace box::thumb {
namespace {

// Serialises scans by an flock on the folder itself, so the lock does not depend on the scratch
// file, which is removed between pictures.
constexpr const char* kScratchFolder = "/var/tmp";

}  // namespace

ScratchLock::ScratchLock(Sys& sys) : sys_(sys), fd_(sys.open(kScratchFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

ScratchLock::~ScratchLock() {
  if (fd_ >= 0) sys_.close(fd_);
}

bool ScratchLock::take() {
  for (unsigned waited = 0;; ++waited) {
    if (sys_.flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    // Only EWOULDBLOCK earns another try; at a bound of 60, the 61st refusal ends the wait.
    if (errno != EWOULDBLOCK || waited == kScratchWait) return false;
    sys_.sleep(1);
  }
}

void ScratchLock::release() { sys_.flock(fd_, LOCK_UN); }

// ENOENT alone is not believed: gone() must confirm it.
bool clear_scratch(Sys& sys) { return sys.unlink(kScratch) == 0 || (errno == ENOENT && gone(sys, AT_FDCWD, kScratch)); }

}  // namespace box::thumb
