// JPEG reading: which files count as whole JPEGs, which are small enough for
// convert, and which headers are light enough for jhead.
#include "boxtool/thumbnail/jpeg.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "boxtool/thumbnail/picture.h"
#include "tests/fake_tools.h"

namespace box::thumb {
namespace {

using test::FakeSys;

// Each case is a byte string laid out as a file in the fake system, with the answer whole_jpeg
// must give. The refused ones mostly change a single thing in a JPEG that would otherwise pass, so
// a failure points at the rule that gave way.
TEST(WholeJpeg, StartSegmentsFrameScanAndEnd) {
  using test::kEnd;
  using test::kFrame;
  using test::kScan;
  // The cut cases are taken from the back of this string: size() - 1 leaves the FF of the end
  // marker without its D9, and size() - 3 takes the marker and one more byte.
  const std::string good = test::jpeg("made");
  const std::string start("\xFF\xD8");
  const std::string app1_long("\xFF\xE1\x7F\xFF", 4);  // claims 32 KiB
  // The count of 6 is needed because the zero byte would end a plain literal after FF DB. The
  // length field of 4 covers its own two bytes and the two after them.
  const std::string tables("\xFF\xDB\x00\x04\x01\x02", 6);
  struct Case {
    const char* what;
    std::string data;
    bool whole;
  };
  // A frame's length must be 8 plus 3 per component: 0x0B (11) fits one component, while 0x0C (12)
  // with one component is refused even though the extra byte is there. FF C4 sits among the SOFn
  // codes but is a table, so it can't stand in for the frame. After the end marker 76 bytes are
  // let pass and 600 are not.
  const Case cases[] = {
      {"the fake tools' JPEG", good, true},
      {"fill bytes before a marker", start + "\xFF" + good.substr(2), true},
      {"tables before and after the frame", start + tables + kFrame + tables + kScan + kEnd, true},
      {"bytes after the end marker (a Canon D30)", good + std::string(76, '\x5A'), true},
      {"cut at the end (a full card)", good.substr(0, good.size() - 1), false},
      {"cut inside the scan", good.substr(0, good.size() - 3), false},
      {"cut inside the comment", good.substr(0, 12), false},
      {"too much after the end marker to be padding", good + std::string(600, '\x5A'), false},
      {"the end marker only before the scan", start + kFrame + "\xFF\xFE\x00\x04\xFF\xD9" + kScan, false},
      {"empty", "", false},
      {"start and end only", start + kEnd, false},
      {"no start", "\x00\x00" + good.substr(2), false},
      {"a segment running past the end", start + app1_long + kFrame + kScan + kEnd, false},
      {"scan before any frame", start + kScan + kFrame + kEnd, false},
      {"two frames", start + kFrame + kFrame + kScan + kEnd, false},
      {"no scan", start + kFrame + kEnd, false},
      {"a segment length below 2", start + std::string("\xFF\xE0\x00\x01", 4) + kFrame + kScan + kEnd, false},
      {"garbage where a marker should be", start + "abcd" + kFrame + kScan + kEnd, false},
      {"frame of width 0", start + std::string("\xFF\xC0\x00\x0B\x08\x00\x48\x00\x00\x01\x01\x11\x00", 13) + kScan + kEnd,
       false},
      {"frame without components", start + std::string("\xFF\xC0\x00\x08\x08\x00\x48\x00\x48\x00", 10) + kScan + kEnd,
       false},
      {"frame length not its components'",
       start + std::string("\xFF\xC0\x00\x0C\x08\x00\x48\x00\x48\x01\x01\x11\x00\x00", 14) + kScan + kEnd, false},
      {"a Huffman table is no frame", start + std::string("\xFF\xC4\x00\x02", 4) + kScan + kEnd, false},
      {"only fill bytes", std::string(64, '\xFF'), false},
  };
  // A new FakeSys per case keeps the handle count to this one call, so a descriptor left open on
  // an early refusal shows up under its own case.
  for (const Case& c : cases) {
    FakeSys sys;
    sys.file("/t/x.jpg", c.data);
    EXPECT_EQ(whole_jpeg(sys, AT_FDCWD, "/t/x.jpg"), c.whole) << c.what;
    EXPECT_EQ(sys.open_handles(), 0u) << c.what;
  }
}

// Failures come back as the same false as a broken JPEG, so a caller can't tell a missing file
// from an unreadable one. The handle count comes after all three calls and covers each of them.
TEST(WholeJpeg, WhatIsNoFileIsNotWhole) {
  FakeSys sys;
  sys.folder("/t/dir");
  sys.file("/t/good.jpg", test::jpeg("x"));
  sys.node("/t/good.jpg")->read_errno = EIO;  // a card going away
  EXPECT_FALSE(whole_jpeg(sys, AT_FDCWD, "/t/missing.jpg"));
  EXPECT_FALSE(whole_jpeg(sys, AT_FDCWD, "/t/dir"));
  EXPECT_FALSE(whole_jpeg(sys, AT_FDCWD, "/t/good.jpg"));
  EXPECT_EQ(sys.open_handles(), 0u);
}

TEST(WholeJpeg, ManySegmentsAreReadNotLooped) {
  // An Exif segment that points at itself cannot hold the check up: each
  // segment moves it on, and there is a bound on how many it reads.
  std::string data = "\xFF\xD8";
  // A length of 2 is the smallest valid one, counting only the length bytes themselves. The file
  // is well formed to its end, so it is the bound on segments that refuses it, and fewer than 200
  // reads shows that the check stopped early.
  for (int i = 0; i < 200; ++i) data += std::string("\xFF\xE2\x00\x02", 4);
  data += test::kFrame + test::kScan + test::kEnd;
  FakeSys sys;
  sys.file("/t/x.jpg", data);
  EXPECT_FALSE(whole_jpeg(sys, AT_FDCWD, "/t/x.jpg"));
  EXPECT_LT(sys.calls("read").size(), 200u);
}

// A frame header of a given size, one component.
std::string frame(unsigned width, unsigned height) {
  // The length 0x0B is 11: two length bytes, one for precision, four for the sides, one for the
  // component count and three for the component.
  std::string f("\xFF\xC0\x00\x0B\x08", 5);
  // A frame header holds the height before the width, each with its high byte first: 1025 goes out
  // as 04 01. Swapping the two would make the "wide" and "high" cases test each other's side.
  for (const unsigned v : {height, width}) {
    f += static_cast<char>(v >> 8);
    f += static_cast<char>(v & 0xFF);
  }
  return f + std::string("\x01\x01\x11\x00", 4);
}

TEST(SmallJpeg, WholeAndNoLargerThanAThumbnailCanBe) {
  const std::string start("\xFF\xD8");
  struct Case {
    const char* what;
    std::string data;
    bool small;
  };
  // The limit is inclusive and holds for each side by itself, hence 1025 x 10 and 10 x 1025. A
  // height of 0 would pass a mere upper limit, so it has to be refused separately. The cut file
  // declares 160 x 120, so only the check for wholeness can turn it down.
  const Case cases[] = {
      {"160 x 120, as Exif has it", start + frame(160, 120) + test::kScan + test::kEnd, true},
      {"1024 x 1024", start + frame(1024, 1024) + test::kScan + test::kEnd, true},
      {"1025 wide", start + frame(1025, 10) + test::kScan + test::kEnd, false},
      {"1025 high", start + frame(10, 1025) + test::kScan + test::kEnd, false},
      {"65535 x 65535 in a few bytes", start + frame(65535, 65535) + test::kScan + test::kEnd, false},
      {"a height left to a DNL marker", start + frame(160, 0) + test::kScan + test::kEnd, false},
      {"cut short", (start + frame(160, 120) + test::kScan + test::kEnd).substr(0, 27), false},
      {"an SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\"><image href=\"x\"/></svg>", false},
      {"a GIF", "GIF89a\x01\x00\x01\x00\x00\x00\x00;", false},
  };
  for (const Case& c : cases) {
    FakeSys sys;
    sys.file("/t/x.jpg", c.data);
    EXPECT_EQ(small_jpeg(sys, AT_FDCWD, "/t/x.jpg"), c.small) << c.what;
    EXPECT_EQ(sys.open_handles(), 0u) << c.what;
  }
}

// n segments of the given size each (length bytes included) before the frame.
std::string heavy(int n, unsigned length) {
  // length must lie between 2 and 65535: below 2 the unsigned length - 2 wraps round to a huge
  // payload, and above 65535 the two length bytes can't hold it. The marker isn't counted, so a
  // segment takes length + 2 bytes of the file.
  std::string out("\xFF\xD8");
  for (int i = 0; i < n; ++i) {
    out += std::string("\xFF\xE2", 2);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
    out += std::string(length - 2, 'i');
  }
  return out + test::kFrame + test::kScan + test::kEnd;
}

TEST(LightHeader, WhatJheadWouldHoldBeforeTheImageDataIsBounded) {
  const std::string start("\xFF\xD8");
  struct Case {
    const char* what;
    std::string data;
    bool light;
  };
  // The byte limit is on declared lengths: 64 x 65535 is 4,194,240, just 64 below 4 MiB, and the
  // frame's 11 still fit; counting the markers too would go over. 511 segments and the frame make
  // exactly 512, so the scan must not be counted. The file cut at 70,000 bytes ends inside its
  // second segment and still passes, since this check bounds what jhead reads and doesn't ask for
  // a whole JPEG.
  const Case cases[] = {
      {"a thumbnail-sized JPEG", test::jpeg("x"), true},
      {"Exif, an ICC profile and XMP: 4 MiB less a little", heavy(64, 65535), true},
      {"more than 4 MiB of segments", heavy(65, 65535), false},
      {"512 small segments", heavy(511, 4), true},  // and the frame
      {"more than 512 segments", heavy(513, 4), false},
      {"no JPEG: jhead reads no further", "%PDF-1.4 whatever", true},
      {"empty", "", true},
      {"the file ends inside the header", heavy(3, 65535).substr(0, 70000), true},
      {"no marker where one should stand", start + "abcd" + test::kFrame + test::kScan + test::kEnd, false},
      {"a segment length below 2", start + std::string("\xFF\xE0\x00\x01", 4) + test::kScan, false},
      {"nothing but fill bytes", start + std::string(100, '\xFF'), false},
      // What follows the scan is image data, which jhead does not keep.
      {"large segments after the scan", test::jpeg("x") + heavy(80, 65535).substr(2), true},
  };
  for (const Case& c : cases) {
    // The read count below is taken from this object's log, so sharing one between cases would add
    // up their reads and break the bound.
    FakeSys sys;
    sys.file("/t/x.jpg", c.data);
    // Unlike the other two checks, light_header takes an open descriptor, so the test opens the
    // picture itself. Without one the remaining checks mean nothing, hence the ASSERT.
    const int fd = open_picture(sys, AT_FDCWD, "/t/x.jpg");
    ASSERT_GE(fd, 0) << c.what;
    EXPECT_EQ(light_header(sys, fd), c.light) << c.what;
    // The descriptor is the caller's: it is handed on to jhead.
    EXPECT_EQ(sys.open_handles(), 1u) << c.what;
    // Closed only after the handle count, which must still find the descriptor open.
    sys.close(fd);
    // A header read per segment at most, whatever the file says.
    EXPECT_LE(sys.calls("read").size(), 1u + kMaxHeaderSegments + 1) << c.what;
  }
}

}  // namespace
}  // namespace box::thumb
