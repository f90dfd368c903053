// Reading JPEG files without decoding them: one header read per segment.
#include "boxtool/thumbnail/jpeg.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>

namespace box::thumb {
namespace {

constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kStart = 0xD8;  // SOI
constexpr uint8_t kEnd = 0xD9;    // EOI
constexpr uint8_t kScan = 0xDA;   // SOS
// A thumbnail carries a handful of segments before its scan (JFIF, Exif,
// tables, frame); a file that needs more than this is not one jhead made.
constexpr int kMaxSegments = 64;
// Encoders may put a fill byte or two before a marker; a file of nothing
// else must not cost a read per byte. Counted over the whole file.
constexpr int kMaxFill = 16;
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

// Walks the segments of a JPEG from its start marker on, one header read each.
class Segments {
 public:
  enum Step { kSegment, kOver, kBroken };
  Segments(Sys& sys, int fd) : sys_(sys), fd_(fd) {}

  // Whether the file begins with the start marker.
  bool start() {
    uint8_t b[2];
    return read_at(sys_, fd_, 0, b, 2) && b[0] == kMarker && b[1] == kStart;
  }

  // Moves on to the next segment: kOver where the file ends (or a read
  // fails) before a whole segment header, kBroken where no marker stands.
  Step next() {
    for (;;) {
      uint8_t b[4];
      if (!read_at(sys_, fd_, at_, b, 4)) return kOver;
      if (b[0] != kMarker) return kBroken;
      if (b[1] == kMarker) {  // a fill byte before the marker
        if (++fill_ > kMaxFill) return kBroken;
        ++at_;
        continue;
      }
      marker = b[1];
      length = b[2] << 8 | b[3];  // counts itself, not the marker
      where = at_;
      at_ += 2 + length;
      return length < 2 ? kBroken : kSegment;
    }
  }

  uint8_t marker = 0;
  off_t length = 0;  // of the segment's data, its two length bytes included
  off_t where = 0;   // of its marker

 private:
  Sys& sys_;
  int fd_;
  off_t at_ = 2;
  int fill_ = 0;
};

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

// Whether the file is a whole JPEG, and if so the size its frame declares.
bool whole(Sys& sys, int fd, off_t size, unsigned* width, unsigned* height) {
  Segments seg(sys, fd);
  if (size < 4 || !seg.start()) return false;
  bool framed = false;
  for (int segments = 0; segments < kMaxSegments; ++segments) {
    if (seg.next() != Segments::kSegment || seg.marker == kEnd) return false;
    const off_t at = seg.where, length = seg.length;
    if (at + 2 + length > size) return false;
    if (is_frame(seg.marker)) {
      // P, Y, X, Nf and three bytes per component.
      uint8_t b[6];
      if (framed || length < 8 || !read_at(sys, fd, at + 4, b, 6)) return false;
      *height = b[1] << 8 | b[2];
      *width = b[3] << 8 | b[4];
      const unsigned components = b[5];
      if (*width == 0 || components == 0 || length != 8 + 3 * static_cast<off_t>(components)) return false;
      framed = true;
    }
    if (seg.marker == kScan) return framed && ends(sys, fd, at + 2 + length, size);
  }
  return false;
}

// Whether name in dir is a whole JPEG no larger than max_side on either side
// (0: any) and, with flush, synced to the card. What is judged is what was
// opened: a FIFO put there does not hold the open up, and is no file.
bool settled(Sys& sys, int dir, const char* name, bool flush, unsigned max_side = 0) {
  const int fd = sys.openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  unsigned width = 0, height = 0;
  bool ok = sys.fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && whole(sys, fd, st.st_size, &width, &height);
  // A height of 0 leaves it to a DNL marker after the scan: no thumbnail
  // does that.
  if (max_side != 0) ok = ok && width <= max_side && height != 0 && height <= max_side;
  ok = ok && (!flush || sys.fsync(fd) == 0);
  sys.close(fd);
  return ok;
}

}  // namespace

bool whole_jpeg(Sys& sys, int dir, const char* name) { return settled(sys, dir, name, false); }

bool whole_jpeg_on_card(Sys& sys, int dir, const char* name) { return settled(sys, dir, name, true); }

bool small_jpeg(Sys& sys, int dir, const char* name) { return settled(sys, dir, name, false, kMaxThumbSide); }

bool light_header(Sys& sys, int fd) {
  // A FIFO or device put in the picture's place would hold jhead up for ever.
  struct stat st;
  bool light = sys.fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  Segments seg(sys, fd);
  if (light && seg.start()) {
    // jhead keeps every segment before the scan in memory, each as long as
    // it says it is, and stops at the scan or at the end of the file.
    off_t bytes = 0;
    for (int segments = 0;; ++segments) {
      const Segments::Step step = seg.next();
      if (step == Segments::kOver) break;
      if (step == Segments::kSegment && (seg.marker == kScan || seg.marker == kEnd)) break;
      bytes += seg.length;
      if (step == Segments::kBroken || segments == kMaxHeaderSegments || bytes > kMaxHeaderBytes) {
        light = false;
        break;
      }
    }
  }
  return light;
}

}  // namespace box::thumb
