// Routines every job shares: the argument vector, formatted output, descriptors
// that close themselves, and fgets-style line reading over the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <string_view>

#include "boxtool/sys.h"

namespace box {

// The first n characters of a view, or all of them. string_view's substr,
// and starts_with which calls it, check their range by throwing, and shipped
// code links no throwing runtime (HACKING.md).
constexpr std::string_view head(std::string_view text, size_t n) {
  return std::string_view(text.data(), n < text.size() ? n : text.size());
}

// Whether text begins with prefix.
constexpr bool begins_with(std::string_view text, std::string_view prefix) {
  return head(text, prefix.size()) == prefix;
}

// The argument vector: 0 the program, 1 the switch, 2 and up the operands.
struct Args {
  int argc;
  char* const* argv;
  // The argument at a position, or nullptr when the vector is shorter.
  const char* at(int pos) const { return pos >= 0 && pos < argc ? argv[pos] : nullptr; }
};

// Whether a call failed for want of memory, descriptors, processes or space
// on this box rather than because of what it was asked about: such a failure
// says nothing of a medium or a server, and no job decides on it.
bool exhausted(int err);

// printf to standard output through the platform.
[[gnu::format(printf, 2, 3)]] void print(Sys& sys, const char* format, ...);

// A descriptor that is closed when it goes out of scope.
class Fd {
 public:
  Fd(Sys& sys, int fd) : sys_(sys), fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { if (fd_ >= 0) sys_.close(fd_); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now and reports the result, for callers that must see it.
  int close() { int r = fd_ >= 0 ? sys_.close(fd_) : 0; fd_ = -1; return r; }

 private:
  Sys& sys_;
  int fd_;
};

// Reads lines the way fgets does: at most limit - 1 characters, stopping after
// a line feed, so a longer line arrives in pieces. The buffer is fixed.
class LineReader {
 public:
  LineReader(Sys& sys, int fd) : sys_(sys), fd_(fd) {}
  // Fills line (limit bytes, limit >= 2) with the next piece and terminates it.
  // Returns false at the end of the file or on a read error with nothing read.
  bool next(char* line, size_t limit);
  // Whether the reading ended on a read error rather than at the end of the
  // file: what was read is then only the start of it.
  bool failed() const { return failed_; }

 private:
  Sys& sys_;
  int fd_;
  char buf_[512];
  size_t pos_ = 0;
  size_t len_ = 0;
  bool done_ = false;
  bool failed_ = false;
};

// Storage device nodes are opened read-only and non-blocking with the
// synchronous-I/O bit. On the box's MIPS ABI that is 0x4080; on x86 the number
// 0x4000 is O_DIRECT, under which a small read of a block device fails, so the
// bit is always taken by its name: O_SYNC without its O_DSYNC part.
constexpr int kBlockOpenFlags = O_RDONLY | O_NONBLOCK | (O_SYNC & ~O_DSYNC);
#if defined(__mips__)
static_assert(kBlockOpenFlags == 0x4080, "the box's block-device open mode");
#endif
static_assert((kBlockOpenFlags & O_DIRECT) == 0, "block devices are never opened O_DIRECT");

// The fixed command that drops the kernel's page cache.
inline constexpr const char* kDropCaches = "echo 1 > /proc/sys/vm/drop_caches";

}  // namespace box
