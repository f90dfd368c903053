// Routines every job shares.
#include "boxtool/shared.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace box {

bool exhausted(int err) {
  switch (err) {
    case ENOMEM:
    case ENOBUFS:
    case EMFILE:
    case ENFILE:
    case EAGAIN:  // also a fork the process limit refuses
    case ENOSPC:
      return true;
    default:
      return false;
  }
}

void print(Sys& sys, const char* format, ...) {
  char small[256];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  if (n < 0) return;
  // n leaves out the terminator, so a text of 255 characters still fits the stack buffer and one
  // of 256 takes the heap.
  if (static_cast<size_t>(n) < sizeof small) {
    sys.out(small, static_cast<size_t>(n));
    return;
  }
  // Long texts (a pattern or a name from the command line) are rare.
  char* big = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
  if (big == nullptr) return;
  // The first vsnprintf used up ap, so the list is started afresh for the second pass.
  va_start(ap, format);
  std::vsnprintf(big, static_cast<size_t>(n) + 1, format, ap);
  va_end(ap);
  sys.out(big, static_cast<size_t>(n));
  std::free(big);
}

bool LineReader::next(char* line, size_t limit) {
  size_t n = 0;
  while (n + 1 < limit) {
    // Refill only when the buffer is used up: bytes left past pos_ belong to the next call.
    if (pos_ == len_) {
      if (done_) break;
      ssize_t r = sys_.read(fd_, buf_, sizeof buf_);
      if (r <= 0) {
        // From here on no call reads again; characters already in line still go out as a last
        // piece.
        done_ = true;
        failed_ = r < 0;
        break;
      }
      pos_ = 0;
      len_ = static_cast<size_t>(r);
    }
    char c = buf_[pos_++];
    line[n++] = c;
    if (c == '\n') break;
  }
  line[n] = '\0';
  return n > 0;
}

}  // namespace box
