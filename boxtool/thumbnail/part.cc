// Thumbnails are made under a scratch name in their .thumbnail folder and put
// in place by a rename only once they are whole JPEG files.
#include "boxtool/thumbnail/part.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "boxtool/thumbnail/walk.h"

namespace box::thumb {
namespace {

constexpr char kPartPrefix[] = ".part";
constexpr char kPartSuffix[] = ".jpg";
constexpr char kBackupSuffix[] = ".t";  // jhead's copy of a file it rewrites

constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kStart = 0xD8;  // SOI
constexpr uint8_t kEnd = 0xD9;    // EOI
constexpr uint8_t kScan = 0xDA;   // SOS
// A thumbnail carries a handful of segments before its scan (JFIF, Exif,
// tables, frame); a file that needs more than this is not one jhead made.
constexpr int kMaxSegments = 64;
// Some cameras leave a few bytes after the end of their thumbnail (a Canon
// D30 76), which jhead copies along: the end marker is looked for in the
// last bytes after the scan starts. Coded scan data never holds FF D9, so a
// file cut short has none there.
constexpr off_t kTail = 512;

// SOF0..SOF15, less DHT (C4), JPG (C8) and DAC (CC), which share the range.
bool is_frame(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool read_at(Sys& sys, int fd, off_t at, uint8_t* buf, size_t n) {
  return sys.seek(fd, at) == at && sys.read(fd, buf, n) == static_cast<ssize_t>(n);
}

// Whether an end marker stands in the tail of a file whose scan data begins
// at scan.
bool ends(Sys& sys, int fd, off_t scan, off_t size) {
  uint8_t tail[kTail];
  const off_t n = size - scan < kTail ? size - scan : kTail;
  if (n < 2 || !read_at(sys, fd, size - n, tail, static_cast<size_t>(n))) return false;
  for (off_t i = n - 2; i >= 0; --i) {
    if (tail[i] == kMarker && tail[i + 1] == kEnd) return true;
  }
  return false;
}

bool whole(Sys& sys, int fd, off_t size) {
  uint8_t b[6];
  if (size < 4 || !read_at(sys, fd, 0, b, 2) || b[0] != kMarker || b[1] != kStart) return false;
  bool framed = false;
  off_t at = 2;
  for (int segments = 0; segments < kMaxSegments && at + 4 <= size; ++segments) {
    if (!read_at(sys, fd, at, b, 4) || b[0] != kMarker) return false;
    const uint8_t marker = b[1];
    if (marker == kMarker) {  // a fill byte before the marker
      at += 1;
      continue;
    }
    if (marker == kEnd) return false;
    const off_t length = b[2] << 8 | b[3];  // counts itself, not the marker
    if (length < 2 || at + 2 + length > size) return false;
    if (is_frame(marker)) {
      // P, Y, X, Nf and three bytes per component.
      if (framed || length < 8 || !read_at(sys, fd, at + 4, b, 6)) return false;
      const unsigned width = b[3] << 8 | b[4], components = b[5];
      if (width == 0 || components == 0 || length != 8 + 3 * static_cast<off_t>(components)) return false;
      framed = true;
    }
    if (marker == kScan) return framed && ends(sys, fd, at + 2 + length, size);
    at += 2 + length;
  }
  return false;
}

// Whether path is a whole JPEG and, with flush, on the card: FAT writes a
// file's data and its name at different times, and a card pulled after the
// name went out but before the data did shows the name over zeros.
bool settled(Sys& sys, const char* path, bool flush) {
  struct stat st;
  if (sys.stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = sys.open(path, O_RDONLY);
  if (fd < 0) return false;
  const bool ok = whole(sys, fd, st.st_size) && (!flush || sys.fsync(fd) == 0);
  sys.close(fd);
  return ok;
}

}  // namespace

bool part_path(char* buf, size_t size, const char* folder, pid_t pid) {
  return put(buf, size, "%s/.thumbnail/%s%ld%s", folder, kPartPrefix, static_cast<long>(pid), kPartSuffix);
}

bool is_part_name(const char* name) {
  if (std::strncmp(name, kPartPrefix, sizeof kPartPrefix - 1) != 0) return false;
  const char* p = name + sizeof kPartPrefix - 1;
  if (*p < '0' || *p > '9') return false;
  while (*p >= '0' && *p <= '9') ++p;
  if (std::strncmp(p, kPartSuffix, sizeof kPartSuffix - 1) != 0) return false;
  p += sizeof kPartSuffix - 1;
  return *p == '\0' || std::strcmp(p, kBackupSuffix) == 0;
}

bool whole_jpeg(Sys& sys, const char* path) { return settled(sys, path, false); }

bool to_make(Sys& sys, const char* path) {
  struct stat st;
  if (sys.stat(path, &st) == 0) return S_ISREG(st.st_mode) && st.st_size == 0;
  return errno == ENOENT || errno == ENOTDIR;
}

bool clear_part(Sys& sys, const char* part) {
  return sys.unlink(part) == 0 || errno == ENOENT || errno == ENOTDIR;
}

bool finish_part(Sys& sys, const char* part, const char* thumb, bool made) {
  if (made && settled(sys, part, true) && sys.rename(part, thumb) == 0) return true;
  // Half made, on a full or failing card: the next run makes it again.
  sys.unlink(part);
  return false;
}

bool succeeded(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace box::thumb
