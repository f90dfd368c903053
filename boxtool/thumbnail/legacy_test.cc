// The older scan: one jhead run into the scratch file per picture, convert
// for the missing thumbnails, and never the scratch image of another picture.
#include "boxtool/thumbnail/legacy.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cerrno>
#include <string>
#include <vector>

#include "boxtool/thumbnail/jobs.h"
#include "boxtool/thumbnail/scratch.h"
#include "tests/fake_tools.h"

namespace box::thumb {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using test::FakeSys;

// The box with its tools and scratch folder, and one picture with an Exif
// thumbnail on the medium /m.
void box_with_picture(FakeSys& sys) {
  test::fake_tools(sys);
  sys.folder("/var/tmp");
  sys.file("/m/a.jpg", "exif");
}

TEST(ScanPhoto, ExtractsIntoTheScratchThenScalesIntoTheThumbnailFolder) {
  FakeSys sys;
  test::fake_tools(sys);
  sys.folder("/var/tmp");
  sys.file("/m/IMG_1.JPG", "exif");
  scan_photo(sys, "/m");
  EXPECT_THAT(sys.log, ElementsAre("open /var/tmp",  // held for the scratch file
                                   "open /m", "fstat /m", "opendir /m", "pid",  //
                                   "open /m/.thumbnail", "mkdir /m/.thumbnail", "open /m/.thumbnail",
                                   // No JPEG: jhead reads no more of it. Opened once in
                                   // its folder: what is judged is what jhead is handed.
                                   "open /m/IMG_1.JPG", "fstat /m/IMG_1.JPG", "seek /m/IMG_1.JPG 0",
                                   "read /m/IMG_1.JPG 2",  //
                                   "flock /var/tmp ex",
                                   "unlink /var/tmp/tmp.jpg", "stat /var/tmp/tmp.jpg",  // none yet
                                   "spawn jhead -st /var/tmp/tmp.jpg /proc/self/fd/3 >/dev/null in /m/.thumbnail"
                                   " with /m/IMG_1.JPG",
                                   "close /m/IMG_1.JPG",
                                   // What jhead took out is a JPEG of a thumbnail's size.
                                   "open /var/tmp/tmp.jpg", "fstat /var/tmp/tmp.jpg",
                                   "seek /var/tmp/tmp.jpg 0", "read /var/tmp/tmp.jpg 2",
                                   "seek /var/tmp/tmp.jpg 2", "read /var/tmp/tmp.jpg 4",
                                   "seek /var/tmp/tmp.jpg 25", "read /var/tmp/tmp.jpg 4",
                                   "seek /var/tmp/tmp.jpg 29", "read /var/tmp/tmp.jpg 6",
                                   "seek /var/tmp/tmp.jpg 38", "read /var/tmp/tmp.jpg 4",
                                   "seek /var/tmp/tmp.jpg 48", "read /var/tmp/tmp.jpg 4",
                                   "close /var/tmp/tmp.jpg",
                                   "lstat /m/.thumbnail/IMG_1.JPG",
                                   "unlink /m/.thumbnail/.part4242.jpg",
                                   "spawn convert /var/tmp/tmp.jpg -sample 72x72! .part4242.jpg in /m/.thumbnail",
                                   // Whole: start, each segment up to the scan, the frame
                                   // header, and the end after the scan.
                                   "open /m/.thumbnail/.part4242.jpg", "fstat /m/.thumbnail/.part4242.jpg",
                                   "seek /m/.thumbnail/.part4242.jpg 0", "read /m/.thumbnail/.part4242.jpg 2",
                                   "seek /m/.thumbnail/.part4242.jpg 2", "read /m/.thumbnail/.part4242.jpg 4",
                                   "seek /m/.thumbnail/.part4242.jpg 32", "read /m/.thumbnail/.part4242.jpg 4",
                                   "seek /m/.thumbnail/.part4242.jpg 36", "read /m/.thumbnail/.part4242.jpg 6",
                                   "seek /m/.thumbnail/.part4242.jpg 45", "read /m/.thumbnail/.part4242.jpg 4",
                                   "seek /m/.thumbnail/.part4242.jpg 55", "read /m/.thumbnail/.part4242.jpg 4",
                                   // On the card before its name is.
                                   "fsync /m/.thumbnail/.part4242.jpg", "close /m/.thumbnail/.part4242.jpg",
                                   "rename /m/.thumbnail/.part4242.jpg /m/.thumbnail/IMG_1.JPG",
                                   "flock /var/tmp un",
                                   // Kept for the folder's other pictures.
                                   "close /m/.thumbnail", "closedir /m", "close /var/tmp"));
  EXPECT_EQ(test::shown(sys, "/m/.thumbnail/IMG_1.JPG"), "72x72(thumb(/m/IMG_1.JPG))");
  // The scratch keeps the last picture's thumbnail.
  EXPECT_EQ(test::shown(sys, "/var/tmp/tmp.jpg"), "thumb(/m/IMG_1.JPG)");
}

TEST(ScanPhoto, ConvertIsHandedOnlyAWholeJpegOfAThumbnailsSize) {
  // ImageMagick picks its decoder by what a file holds: what jhead took out
  // of a crafted picture could start a delegate, or declare 65,535 pixels a
  // side for convert to decode before it samples.
  struct Case {
    const char* what;
    std::string embedded;
    bool scaled;
  };
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><image href=\"https://x/y\"/></svg>";
  const std::string huge = std::string("\xFF\xD8\xFF\xC0\x00\x0B\x08\xFF\xFF\xFF\xFF\x01\x01\x11\x00", 15) +
                           test::kScan + test::kEnd;
  const Case cases[] = {
      {"an SVG", svg, false},
      {"a GIF", "GIF89a\x01\x00\x01\x00\x80\x00\x00;", false},
      {"a JPEG of 65535 x 65535", huge, false},
      {"a JPEG cut short", test::jpeg("thumb").substr(0, 30), false},
      {"a JPEG of 72 x 72", test::jpeg("thumb"), true},
  };
  for (const Case& c : cases) {
    FakeSys sys;
    sys.folder("/var/tmp");
    sys.file("/m/IMG_1.JPG", "exif");
    test::fake_tools(sys);
    auto tools = sys.on_spawn;
    sys.on_spawn = [&](const std::vector<std::string>& a) {
      if (a[0] != "jhead") return tools(a);
      sys.file(a[2], c.embedded);
      return 0;
    };
    scan_photo(sys, "/m");
    EXPECT_EQ(sys.calls("spawn convert").size(), c.scaled ? 1u : 0u) << c.what;
    EXPECT_EQ(sys.exists("/m/.thumbnail/IMG_1.JPG"), c.scaled) << c.what;
  }
}

TEST(ScanPhoto, APictureWithoutThumbnailNeverGetsThePreviousOne) {
  FakeSys sys;
  box_with_picture(sys);
  sys.file("/m/b.jpg", "no embedded thumbnail");
  sys.file("/m/c.jpg", "exif");
  scan_photo(sys, "/m");
  EXPECT_EQ(test::shown(sys, "/m/.thumbnail/a.jpg"), "72x72(thumb(/m/a.jpg))");
  EXPECT_FALSE(sys.exists("/m/.thumbnail/b.jpg"));
  EXPECT_EQ(test::shown(sys, "/m/.thumbnail/c.jpg"), "72x72(thumb(/m/c.jpg))");
  EXPECT_EQ(sys.calls("spawn jhead").size(), 3u);
  EXPECT_EQ(sys.calls("spawn convert").size(), 2u);
}

TEST(ScanPhoto, AScratchThatCannotBeDeletedHoldsUpOnlyItsPicture) {
  FakeSys sys;
  box_with_picture(sys);
  sys.file("/m/b.jpg", "no embedded thumbnail");
  sys.file("/m/c.jpg", "exif");
  // Deleting the scratch fails for b.jpg only, while it holds a.jpg's thumbnail.
  int unlinks = 0;
  sys.fault = [&unlinks](const std::string& op, const std::string& path) {
    return op == "unlink" && path == kScratch && ++unlinks == 2 ? EBUSY : 0;
  };
  scan_photo(sys, "/m");
  EXPECT_FALSE(sys.exists("/m/.thumbnail/b.jpg"));
  EXPECT_EQ(test::shown(sys, "/m/.thumbnail/c.jpg"), "72x72(thumb(/m/c.jpg))");
  EXPECT_THAT(sys.calls("spawn jhead"),
              ElementsAre("spawn jhead -st /var/tmp/tmp.jpg /proc/self/fd/3 >/dev/null in /m/.thumbnail with /m/a.jpg",
                          "spawn jhead -st /var/tmp/tmp.jpg /proc/self/fd/3 >/dev/null in /m/.thumbnail"
                          " with /m/c.jpg"));
}

TEST(ScanPhoto, ARemovalThatFindsNoScratchIsCheckedBeforeTheExtraction) {
  // The removal of the scratch reports ENOENT while a.jpg's thumbnail is
  // still in it: b.jpg, which has none of its own, must not get that one.
  FakeSys sys;
  box_with_picture(sys);
  sys.file("/m/b.jpg", "no embedded thumbnail");
  int unlinks = 0;
  sys.fault = [&unlinks](const std::string& op, const std::string& path) {
    return op == "unlink" && path == kScratch && ++unlinks == 2 ? ENOENT : 0;
  };
  scan_photo(sys, "/m");
  EXPECT_EQ(test::shown(sys, "/m/.thumbnail/a.jpg"), "72x72(thumb(/m/a.jpg))");
  EXPECT_FALSE(sys.exists("/m/.thumbnail/b.jpg"));
  EXPECT_EQ(sys.calls("spawn jhead").size(), 1u);
}

TEST(ScanPhoto, APresentThumbnailStaysButTheExtractionStillRuns) {
  FakeSys sys;
  box_with_picture(sys);
  sys.file("/m/.thumbnail/a.jpg", "made by -m");
  scan_photo(sys, "/m");
  EXPECT_EQ(sys.calls("spawn jhead").size(), 1u);
  EXPECT_THAT(sys.calls("spawn convert"), IsEmpty());
  EXPECT_THAT(sys.calls("mkdir"), IsEmpty());
  EXPECT_EQ(sys.content("/m/.thumbnail/a.jpg"), "made by -m");
}

TEST(ScanPhoto, AThumbnailTheCardCannotLookUpIsNotWrittenOver) {
  FakeSys sys;
  box_with_picture(sys);
  sys.file("/m/.thumbnail/a.jpg", "made by -m");
  sys.fault = [](const std::string& op, const std::string& path) {
    return op == "lstat" && path == "/m/.thumbnail/a.jpg" ? EIO : 0;
  };
  scan_photo(sys, "/m");
  EXPECT_THAT(sys.calls("spawn convert"), IsEmpty());
  EXPECT_EQ(sys.content("/m/.thumbnail/a.jpg"), "made by -m");
}

TEST(ScanPhoto, PicturesOnlyAndNeverInFoldersItSkips) {
  FakeSys sys;
  test::fake_tools(sys);
  sys.folder("/var/tmp");
  for (const char* path : {"/m/report.pdf", "/m/.x.jpg", "/m/.hidden/a.jpg", "/m/Recycled/a.jpg",
                           "/m/System Volume Information/a.jpg", "/m/$RECYCLE.BIN/a.jpg", "/m/.thumbnail/t.jpg",
                           "/m/none/notes.txt", "/m/sub/deep.jpeg"}) {
    sys.file(path, "exif");
  }
  scan_photo(sys, "/m");
  EXPECT_THAT(sys.calls("spawn jhead"),
              ElementsAre("spawn jhead -st /var/tmp/tmp.jpg /proc/self/fd/3 >/dev/null in /m/sub/.thumbnail"
                          " with /m/sub/deep.jpeg"));
  EXPECT_THAT(sys.calls("mkdir"), ElementsAre("mkdir /m/sub/.thumbnail"));
  EXPECT_EQ(sys.open_handles(), 0u);
}

TEST(ScanPhoto, ConvertIsHandedNoNameFromTheMedium) {
  // convert reads "%" in an output name as a format, and "-x" as an option:
  // it writes the part name in the thumbnail folder, whatever the picture's.
  FakeSys sys;
  test::fake_tools(sys);
  sys.folder("/var/tmp");
  sys.file("/m/100%/p%d.jpg", "exif");
  sys.file("/m/-x.jpg", "exif");
  scan_photo(sys, "/m");
  EXPECT_THAT(sys.calls("spawn convert"),
              ElementsAre("spawn convert /var/tmp/tmp.jpg -sample 72x72! .part4242.jpg in /m/.thumbnail",
                          "spawn convert /var/tmp/tmp.jpg -sample 72x72! .part4242.jpg in /m/100%/.thumbnail"));
  EXPECT_EQ(test::shown(sys, "/m/.thumbnail/-x.jpg"), "72x72(thumb(/m/-x.jpg))");
  EXPECT_EQ(test::shown(sys, "/m/100%/.thumbnail/p%d.jpg"), "72x72(thumb(/m/100%/p%d.jpg))");
  EXPECT_THAT(sys.calls("spawn jhead"),
              ElementsAre("spawn jhead -st /var/tmp/tmp.jpg /proc/self/fd/3 >/dev/null in /m/.thumbnail with /m/-x.jpg",
                          "spawn jhead -st /var/tmp/tmp.jpg /proc/self/fd/3 >/dev/null in /m/100%/.thumbnail"
                          " with /m/100%/p%d.jpg"));
}

TEST(ScanPhoto, NoFolderNoWork) {
  FakeSys sys;
  sys.folder("/var/tmp");
  sys.file("/m/a.jpg", "exif");
  char* argv[] = {const_cast<char*>("boxtool"), const_cast<char*>("-e")};
  legacy_scan_job(sys, Args{2, argv});
  scan_photo(sys, "/m/a.jpg");
  EXPECT_THAT(sys.log, ElementsAre("open /var/tmp", "open /m/a.jpg", "close /var/tmp"));
}

TEST(ScanPhoto, AThumbnailConvertCutShortIsMadeAgain) {
  FakeSys sys;
  box_with_picture(sys);
  auto tools = sys.on_spawn;
  int status = 0;  // what convert says after writing half the file
  sys.on_spawn = [&](const std::vector<std::string>& argv) {
    const int made = tools(argv);
    if (argv[0] != "convert") return made;
    sys.node(sys.where(sys.arg_path(argv[4])))->data.resize(10);
    return status;
  };
  for (int says : {0, 1 << 8}) {
    status = says;
    scan_photo(sys, "/m");
    EXPECT_FALSE(sys.exists("/m/.thumbnail/a.jpg")) << says;
    EXPECT_FALSE(sys.exists("/m/.thumbnail/.part4242.jpg")) << says;
  }
  sys.on_spawn = tools;  // room made
  scan_photo(sys, "/m");
  EXPECT_EQ(test::shown(sys, "/m/.thumbnail/a.jpg"), "72x72(thumb(/m/a.jpg))");
  EXPECT_EQ(sys.calls("spawn convert").size(), 3u);
}

TEST(ScanPhoto, AnEmptyThumbnailIsMadeAgain) {
  FakeSys sys;
  box_with_picture(sys);
  sys.file("/m/.thumbnail/a.jpg", "");
  scan_photo(sys, "/m");
  EXPECT_EQ(test::shown(sys, "/m/.thumbnail/a.jpg"), "72x72(thumb(/m/a.jpg))");
}

TEST(ScanPhoto, TheScratchIsHeldFromItsRemovalToConvertForOnePictureAtATime) {
  FakeSys sys;
  box_with_picture(sys);
  sys.file("/m/b.jpg", "exif");
  auto tools = sys.on_spawn;
  std::vector<std::string> seen;
  sys.on_spawn = [&](const std::vector<std::string>& argv) {
    seen.push_back(argv[0] + (sys.locked("/var/tmp") ? " locked" : " unlocked"));
    return tools(argv);
  };
  scan_photo(sys, "/m");
  EXPECT_THAT(seen, ElementsAre("jhead locked", "convert locked", "jhead locked", "convert locked"));
  // Let go between the pictures: another scan waits for one picture at most.
  std::vector<std::string> order;
  for (const std::string& line : sys.log) {
    if (line.rfind("flock", 0) == 0 || line.rfind("unlink /var/tmp", 0) == 0 || line.rfind("spawn", 0) == 0) {
      order.push_back(line.substr(0, line.find(' ', 6)));
    }
  }
  EXPECT_THAT(order, ElementsAre("flock /var/tmp", "unlink", "spawn jhead", "spawn convert",
                                 "flock /var/tmp", "flock /var/tmp", "unlink", "spawn jhead",
                                 "spawn convert", "flock /var/tmp"));
  EXPECT_THAT(sys.calls("flock"), ElementsAre("flock /var/tmp ex", "flock /var/tmp un", "flock /var/tmp ex",
                                              "flock /var/tmp un"));
  EXPECT_FALSE(sys.locked("/var/tmp"));
  EXPECT_EQ(sys.open_handles(), 0u);
}

TEST(ScanPhoto, ASecondScanNeverTouchesTheScratchWhileTheFirstHoldsIt) {
  // The second scan starts while the first one's jhead is writing the
  // scratch file: it gets no hold of it (it waits its bound for it, and the
  // first one holds it through), so the first one's convert reads its own
  // picture's thumbnail.
  FakeSys sys;
  box_with_picture(sys);
  sys.file("/n/z.jpg", "exif");
  auto tools = sys.on_spawn;
  bool second = false;
  sys.on_spawn = [&](const std::vector<std::string>& argv) {
    const int status = tools(argv);
    if (!second && argv[0] == "jhead") {
      second = true;
      scan_photo(sys, "/n");
    }
    return status;
  };
  scan_photo(sys, "/m");
  EXPECT_EQ(test::shown(sys, "/m/.thumbnail/a.jpg"), "72x72(thumb(/m/a.jpg))");
  EXPECT_FALSE(sys.exists("/n/.thumbnail/z.jpg"));  // made by the second scan's next run
  EXPECT_THAT(sys.calls("spawn jhead"),
              ElementsAre("spawn jhead -st /var/tmp/tmp.jpg /proc/self/fd/3 >/dev/null in /m/.thumbnail with /m/a.jpg"));
  EXPECT_EQ(sys.open_handles(), 0u);
}

TEST(ScanPhoto, TheScratchLockIsWaitedForABoundedTimeThenThePictureWaitsForTheNextRun) {
  // Another scan holds the scratch folder (its convert hangs, or it was
  // stopped) and lets go after `hold` seconds, or never. Each picture waits
  // for it, asking once a second, kScratchWait seconds at most; one whose
  // wait ran out is left and the scan goes on with the next.
  struct Case {
    const char* what;
    unsigned hold;  // seconds; 0: never let go
    bool a_made, b_made;
    size_t sleeps;
  };
  const Case cases[] = {
      {"let go after a second", 1, true, true, 1},
      {"let go at the bound's last ask", kScratchWait, true, true, kScratchWait},
      {"let go a second after a's bound: b made", kScratchWait + 1, false, true, kScratchWait + 1},
      {"never let go: both left, the scan ends", 0, false, false, 2 * kScratchWait},
  };
  for (const Case& c : cases) {
    FakeSys sys;
    box_with_picture(sys);
    sys.file("/m/b.jpg", "exif");
    const int other = sys.open("/var/tmp", O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(sys.flock(other, LOCK_EX), 0);
    const time_t start = sys.clock;
    sys.on_sleep = [&](unsigned) {
      if (c.hold != 0 && sys.clock - start == static_cast<time_t>(c.hold)) sys.flock(other, LOCK_UN);
    };
    auto tools = sys.on_spawn;
    std::vector<std::string> seen;
    sys.on_spawn = [&](const std::vector<std::string>& argv) {
      // No program of this scan runs while the other scan holds the scratch.
      seen.push_back(argv[0] + (sys.locked("/var/tmp") ? " locked" : " unlocked"));
      return tools(argv);
    };
    sys.log.clear();
    scan_photo(sys, "/m");
    EXPECT_EQ(sys.exists("/m/.thumbnail/a.jpg"), c.a_made) << c.what;
    EXPECT_EQ(sys.exists("/m/.thumbnail/b.jpg"), c.b_made) << c.what;
    EXPECT_EQ(sys.calls("sleep 1").size(), c.sleeps) << c.what;
    EXPECT_THAT(sys.calls("sleep"), Each(std::string("sleep 1"))) << c.what;
    EXPECT_EQ(seen.size(), 2u * ((c.a_made ? 1 : 0) + (c.b_made ? 1 : 0))) << c.what;
    EXPECT_THAT(seen, Each(EndsWith(" locked"))) << c.what;
    EXPECT_FALSE(sys.exists("/m/.thumbnail/.part4242.jpg")) << c.what;
    EXPECT_EQ(sys.open_handles(), 1u) << c.what;  // the other scan's
    // The next run, the lock free, makes what was left.
    sys.flock(other, LOCK_UN);
    sys.close(other);
    sys.on_spawn = tools;
    scan_photo(sys, "/m");
    EXPECT_EQ(test::shown(sys, "/m/.thumbnail/a.jpg"), "72x72(thumb(/m/a.jpg))") << c.what;
    EXPECT_EQ(test::shown(sys, "/m/.thumbnail/b.jpg"), "72x72(thumb(/m/b.jpg))") << c.what;
  }
}

TEST(ScanPhoto, NoHoldOfTheScratchNoScaling) {
  struct Case {
    const char* what;
    bool scratch_folder;
    int flock_err;
  };
  for (const Case& c : {Case{"no scratch folder", false, 0}, Case{"the lock refused", true, ENOLCK}}) {
    FakeSys sys;
    test::fake_tools(sys);
    if (c.scratch_folder) sys.folder("/var/tmp");
    sys.file("/m/a.jpg", "exif");
    sys.fault = [&c](const std::string& op, const std::string&) { return op == "flock" ? c.flock_err : 0; };
    scan_photo(sys, "/m");
    EXPECT_THAT(sys.spawned, IsEmpty()) << c.what;
    EXPECT_FALSE(sys.exists("/m/.thumbnail/a.jpg")) << c.what;
    EXPECT_EQ(sys.open_handles(), 0u) << c.what;
  }
}

}  // namespace
}  // namespace box::thumb
