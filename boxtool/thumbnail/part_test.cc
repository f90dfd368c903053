// Part files: which files count as whole JPEGs, and which names are the
// walks' own part files.
#include "boxtool/thumbnail/part.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/fake_tools.h"

namespace box::thumb {
namespace {

using test::FakeSys;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

// Rows are whole files built from marker strings, most of them with one rule broken. The 512 bytes
// of kTail decide the padding rows: 76 bytes after the end marker leave it within reach, while 600
// push it out.
TEST(WholeJpeg, StartSegmentsFrameScanAndEnd) {
  using test::kEnd;
  using test::kFrame;
  using test::kScan;
  // The rows cut this file at the end or swap what stands before its third byte, so it has to pass
  // on its own first.
  const std::string good = test::jpeg("made");
  const std::string start("\xFF\xD8");
  // The length 7F FF is 32,767, far more than the rest of the file holds, so the segment would run
  // past the end.
  const std::string app1_long("\xFF\xE1\x7F\xFF", 4);  // claims 32 KiB
  // The size 6 is given because the bytes hold a zero, at which a plain literal would stop. The
  // length 00 04 counts itself and the two bytes after it.
  const std::string tables("\xFF\xDB\x00\x04\x01\x02", 6);
  struct Case {
    const char* what;
    std::string data;
    bool whole;
  };
  // The frame rows turn on length = 8 + 3 * components. With one component that is 11 (00 0B), so
  // 00 0C is refused. With none, 00 08 fits the sum, and only the component count of 0 fails the
  // file. C4 lies within the SOFn range but is a Huffman table, so a scan after it still has no
  // frame.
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
  for (const Case& c : cases) {
    FakeSys sys;
    sys.file("/t/x.jpg", c.data);
    EXPECT_EQ(whole_jpeg(sys, AT_FDCWD, "/t/x.jpg"), c.whole) << c.what;
    // Checked for whole and broken files alike: a refusal halfway through the segments must close
    // the descriptor too.
    EXPECT_EQ(sys.open_handles(), 0u) << c.what;
  }
}

// Three failures at different steps: nothing to open, something that is no regular file, and a
// read that fails after the open went well.
TEST(WholeJpeg, WhatIsNoFileIsNotWhole) {
  FakeSys sys;
  sys.folder("/t/dir");
  sys.file("/t/good.jpg", test::jpeg("x"));
  // The content stays a whole JPEG, so only the failing read can make the answer false.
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
  // Length 2 is the smallest allowed, the length bytes alone, so each segment moves the check on
  // by 4 bytes.
  for (int i = 0; i < 200; ++i) data += std::string("\xFF\xE2\x00\x02", 4);
  // A proper ending, so the file is refused for its 200 segments and not for a missing frame, scan
  // or end marker.
  data += test::kFrame + test::kScan + test::kEnd;
  FakeSys sys;
  sys.file("/t/x.jpg", data);
  EXPECT_FALSE(whole_jpeg(sys, AT_FDCWD, "/t/x.jpg"));
  // With kMaxSegments at 64 the check takes about 65 reads, one for the start and one per segment.
  // Reaching 200 would mean the bound is gone.
  EXPECT_LT(sys.calls("read").size(), 200u);
}

// A frame header of a given size, one component.
std::string frame(unsigned width, unsigned height) {
  // Length 11 is 8 + 3 * 1 for the one component; 08 is the sample precision.
  std::string f("\xFF\xC0\x00\x0B\x08", 5);
  // SOFn puts the height before the width, high byte first: 160 x 120 becomes 00 78 00 A0.
  for (const unsigned v : {height, width}) {
    f += static_cast<char>(v >> 8);
    f += static_cast<char>(v & 0xFF);
  }
  // The component count, then its id, sampling factors and table number. That makes 13 bytes in
  // all, the marker's 2 and the 11 declared.
  return f + std::string("\x01\x01\x11\x00", 4);
}

// The file is always named x.jpg, so the SVG and GIF rows show that the content decides and not
// the name.
TEST(SmallJpeg, WholeAndNoLargerThanAThumbnailCanBe) {
  const std::string start("\xFF\xD8");
  struct Case {
    const char* what;
    std::string data;
    bool small;
  };
  // kMaxThumbSide itself still passes, and 1025 is tried on each side alone so that neither check
  // can go missing. A height of 0 means the real one comes in a DNL marker after the scan, so the
  // frame gives no size to hold against the limit.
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
  // length must lie between 2 and 65,535: it is written in two bytes, and below 2 the filler size
  // length - 2 would wrap round.
  std::string out("\xFF\xD8");
  for (int i = 0; i < n; ++i) {
    out += std::string("\xFF\xE2", 2);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
    // The filler holds no FF, so nothing in it can be taken for a marker.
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
  // 64 * 65,535 is 4,194,240, just 64 short of kMaxHeaderBytes, so the row passes only if the 2
  // marker bytes of each segment are left out of the sum. 65 segments give 4,259,775, which is
  // over. The file cut at 70,000 bytes ends in its second segment and still passes: unlike
  // whole_jpeg, this check asks how much jhead would hold, not whether the picture is complete.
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
    FakeSys sys;
    sys.file("/t/x.jpg", c.data);
    const int fd = open_picture(sys, AT_FDCWD, "/t/x.jpg");
    // Stops the test here, as the checks below mean nothing without a descriptor.
    ASSERT_GE(fd, 0) << c.what;
    EXPECT_EQ(light_header(sys, fd), c.light) << c.what;
    // The descriptor is the caller's: it is handed on to jhead.
    EXPECT_EQ(sys.open_handles(), 1u) << c.what;
    sys.close(fd);
    // A header read per segment at most, whatever the file says.
    EXPECT_LE(sys.calls("read").size(), 1u + kMaxHeaderSegments + 1) << c.what;
  }
}

TEST(LightHeader, OnlyARegularFileThatOpensIsHandedOn) {
  // What stands at a picture's name by the time it is opened: nothing that
  // would hold the open or jhead up, and no link, is taken.
  struct Case {
    const char* what;
    std::function<void(FakeSys& sys)> lay;
    // Kept apart from light because a FIFO, a device and a folder do open; it is light_header that
    // turns them down for not being regular files.
    bool opens;
    bool light;
  };
  const Case cases[] = {
      {"a picture", [](FakeSys& sys) { sys.file("/t/x.jpg", test::jpeg("x")); }, true, true},
      {"a card that answers EIO", [](FakeSys& sys) { sys.file("/t/x.jpg", test::jpeg("x")).open_errno = EIO; }, false,
       false},
      {"nothing", [](FakeSys&) {}, false, false},
      {"a link to a picture", [](FakeSys& sys) {
         // The link leads to a good picture, so the refusal can only come from the link itself.
         sys.file("/t/y.jpg", test::jpeg("x"));
         sys.link("/t/x.jpg", "/t/y.jpg");
       }, false, false},
      {"a FIFO", [](FakeSys& sys) { sys.fifo("/t/x.jpg"); }, true, false},
      {"a device", [](FakeSys& sys) { sys.device("/t/x.jpg", test::jpeg("x")); }, true, false},
      {"a folder", [](FakeSys& sys) { sys.folder("/t/x.jpg"); }, true, false},
  };
  for (const Case& c : cases) {
    FakeSys sys;
    sys.folder("/t");
    c.lay(sys);
    const int fd = open_picture(sys, AT_FDCWD, "/t/x.jpg");
    EXPECT_EQ(fd >= 0, c.opens) << c.what;
    // light_header is asked only about a descriptor that opened; a row that does not open expects
    // false here.
    EXPECT_EQ(fd >= 0 && light_header(sys, fd), c.light) << c.what;
    // Opening a FIFO to read waits for a writer unless the open is non-blocking, which would stall
    // the walk on one odd entry.
    EXPECT_THAT(sys.log, ::testing::Each(::testing::Not(::testing::HasSubstr("(would block)")))) << c.what;
    if (fd >= 0) sys.close(fd);
    EXPECT_EQ(sys.open_handles(), 0u) << c.what;
  }
}

TEST(PartName, OnlyTheWalksOwnNames) {
  // .part0.jpg counts although no process has id 0: part_owner gives -1 for it, and is_part_name
  // takes any answer but 0.
  for (const char* name : {".part1.jpg", ".part4242.jpg", ".part4242.jpg.t", ".part0.jpg"}) {
    EXPECT_TRUE(is_part_name(name)) << name;
  }
  // At least one digit must follow .part, the suffix is matched by case, and only a single .t may
  // come after it.
  for (const char* name : {".part.jpg", ".partx.jpg", "part1.jpg", ".part1.jpeg", ".part1.jpg.tt", ".part1.JPG",
                           ".part-1.jpg", ".part1.jpgx", "IMG_1.jpg", ".x.jpg", ""}) {
    EXPECT_FALSE(is_part_name(name)) << name;
  }
  char buf[64];
  ASSERT_TRUE(part_name(buf, sizeof buf, 4242));
  EXPECT_STREQ(buf, ".part4242.jpg");
  // The name has 13 characters and needs 14 bytes with its terminator.
  EXPECT_FALSE(part_name(buf, 10, 4242));  // never cut
}

TEST(PartName, TellsWhoseItIs) {
  struct Case {
    const char* name;
    pid_t owner;  // 0: no part name; -1: no process's
  };
  // 4194304 is 1 << 22, the last value part_owner accepts. In the row of twenty nines the number
  // stops growing at 9,999,999, the first value past that limit, so it can't overflow and ends as
  // -1.
  const Case cases[] = {
      {".part4242.jpg", 4242},   {".part4242.jpg.t", 4242},    {".part1.jpg", 1},
      {".part4194304.jpg", 4194304},  // the largest pid Linux hands out
      {".part4194305.jpg", -1},  {".part99999999999999999999.jpg", -1},  // no wrap into a live pid
      {".part0.jpg", -1},        {".part12.JPG", 0},           {".part12.jpg.tt", 0},
      {"IMG_1.jpg", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(part_owner(c.name), c.owner) << c.name;
}

TEST(ThumbDir, MadeAndOpenedOnlyWhereAFolderCanStand) {
  struct Case {
    const char* what;
    std::function<void(FakeSys&)> stands;  // what stands at /m/.thumbnail first
    bool opened;
  };
  const Case cases[] = {
      {"nothing: made", [](FakeSys&) {}, true},
      {"a folder", [](FakeSys& s) { s.folder("/m/.thumbnail"); }, true},
      {"a link to a folder off the medium", [](FakeSys& s) { s.link("/m/.thumbnail", "/var/www"); }, false},
      {"a link to the pictures", [](FakeSys& s) { s.link("/m/.thumbnail", "/m"); }, false},
      {"a dangling link", [](FakeSys& s) { s.link("/m/.thumbnail", "/var/none"); }, false},
      {"a file", [](FakeSys& s) { s.file("/m/.thumbnail", "x"); }, false},
  };
  for (const Case& c : cases) {
    FakeSys sys;
    sys.folder("/m");
    // The target of the first link row is a real folder, so that row fails for being a link and
    // not for leading nowhere.
    sys.folder("/var/www");
    c.stands(sys);
    const int m = sys.open("/m", O_RDONLY | O_DIRECTORY);
    const int fd = thumb_dir(sys, m);
    EXPECT_EQ(fd >= 0, c.opened) << c.what;
    if (fd >= 0) {
      // The descriptor must be of the folder in /m itself, not merely of some folder that opened.
      EXPECT_EQ(sys.path_of(fd), "/m/.thumbnail") << c.what;
      sys.close(fd);
    }
    EXPECT_FALSE(sys.exists("/var/www/.thumbnail")) << c.what;
    // Making the folder must not create the target of the dangling link.
    EXPECT_FALSE(sys.exists("/var/none")) << c.what;
    sys.close(m);
    EXPECT_EQ(sys.open_handles(), 0u) << c.what;
  }
}

TEST(Part, EveryStepStaysInTheFolderItWasGiven) {
  // The .thumbnail folder is moved away and a link put in its place once the
  // job holds it open: the part file is made, judged, renamed and removed
  // where the folder now is, never through the link.
  for (const bool whole : {true, false}) {
    FakeSys sys;
    sys.folder("/m/.thumbnail");
    sys.folder("/var/www/images");
    // Opened before the move: the descriptor stays with the folder, now /m/moved, while the old
    // path leads through the link.
    const int t = sys.open("/m/.thumbnail", O_RDONLY | O_DIRECTORY);
    sys.move("/m/.thumbnail", "/m/moved");
    sys.link("/m/.thumbnail", "/var/www/images");
    EXPECT_TRUE(to_make(sys, t, "a.jpg"));
    // Nothing has been made yet, and a part file that is already absent counts as cleared.
    EXPECT_TRUE(clear_part(sys, t, ".part1.jpg"));
    // Laid only after clear_part, which would have removed it.
    sys.file("/m/moved/.part1.jpg", whole ? test::jpeg("x") : "cut");
    // made is true in both rounds, so the content alone decides whether the rename happens.
    EXPECT_EQ(finish_part(sys, t, ".part1.jpg", "a.jpg", true), whole);
    EXPECT_EQ(sys.exists("/m/moved/a.jpg"), whole);
    // Gone either way, by the rename when whole and by the removal when cut.
    EXPECT_FALSE(sys.exists("/m/moved/.part1.jpg"));
    EXPECT_THAT(sys.log, Each(Not(HasSubstr("/var/www"))));
    sys.close(t);
  }
}

TEST(Part, ALinkOrFifoInPlaceOfTheThumbnailIsNoThumbnailToRead) {
  FakeSys sys;
  sys.folder("/m/.thumbnail");
  sys.file("/etc/secret", test::jpeg("secret"));
  // The target is a whole JPEG: were the link followed, finish_part would find nothing wrong and
  // put the link in place as a.jpg.
  sys.link("/m/.thumbnail/.part1.jpg", "/etc/secret");
  sys.fifo("/m/.thumbnail/.part2.jpg");
  const int t = sys.open("/m/.thumbnail", O_RDONLY | O_DIRECTORY);
  EXPECT_FALSE(finish_part(sys, t, ".part1.jpg", "a.jpg", true));
  EXPECT_FALSE(finish_part(sys, t, ".part2.jpg", "b.jpg", true));
  EXPECT_FALSE(sys.exists("/m/.thumbnail/a.jpg"));
  EXPECT_FALSE(sys.exists("/m/.thumbnail/b.jpg"));
  // finish_part removes a refused part file, and here that must take away the link and leave its
  // target.
  EXPECT_TRUE(sys.exists("/etc/secret"));
  EXPECT_THAT(sys.calls("open"), Each(Not(HasSubstr("(would block)"))));
  // A link where the thumbnail goes counts as one: nothing is made over it.
  sys.link("/m/.thumbnail/c.jpg", "/etc/secret");
  // The lookup does not follow the link, sees something that is neither absent nor an empty
  // regular file, and so reports nothing to make.
  EXPECT_FALSE(to_make(sys, t, "c.jpg"));
  sys.close(t);
}

}  // namespace
}  // namespace box::thumb
