// Fuzzes the JPEG segment reader on whatever a card or jhead may hand it: the
// whole-thumbnail check, the size bound for convert and the header bound for
// jhead each end after a bounded number of reads, leave no descriptor open,
// and agree with each other.
#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "boxtool/thumbnail/jpeg.h"
#include "boxtool/thumbnail/picture.h"
#include "tests/fake_sys.h"
#include "tests/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  box::fuzz::Input in(data, size);
  const std::string bytes = in.rest();
  box::test::FakeSys sys;
  sys.file("/m/x.jpg", bytes);
  using namespace box::thumb;
  const bool whole = whole_jpeg(sys, AT_FDCWD, "/m/x.jpg");
  const bool small = small_jpeg(sys, AT_FDCWD, "/m/x.jpg");
  const size_t checks = sys.calls("read").size();
  const int fd = open_picture(sys, AT_FDCWD, "/m/x.jpg");
  const bool light = fd >= 0 && light_header(sys, fd);
  if (fd >= 0) sys.close(fd);
  const size_t header = sys.calls("read").size() - checks;
  // Small means whole; neither for a file that does not start as a JPEG.
  if (small && !whole) std::abort();
  if (whole && bytes.compare(0, 2, "\xFF\xD8") != 0) std::abort();
  // What is no JPEG goes to jhead, which refuses it at once.
  if (bytes.compare(0, 2, "\xFF\xD8") != 0 && !light) std::abort();
  // A read per segment header and fill byte, whatever lengths they declare:
  // the start, 64 segments, 16 fill bytes, the frame and the tail for each
  // whole-JPEG check; the start, 513 segments and the fill for the header.
  if (checks > 2 * (1 + 64 + 16 + 2) || header > 1 + static_cast<size_t>(kMaxHeaderSegments) + 1 + 16) std::abort();
  if (sys.open_handles() != 0) std::abort();
  if (sys.content("/m/x.jpg") != bytes) std::abort();
  return 0;
}
