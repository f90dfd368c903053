// No job waits for ever on a program it started: one that hangs is stopped
// at the bound, and the job goes on as if the program had failed. Only the
// link gate's command, which is its caller's, is waited for to its end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boxtool/shared.h"
#include "boxtool/storage/reconcile.h"
#include "boxtool/thumbnail/generate.h"
#include "boxtool/wireless/linkgate.h"
#include "tests/fake_sys.h"
#include "tests/fake_tools.h"

namespace box {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using test::FakeSys;

TEST(Bounds, AJheadThatHangsMakesNoThumbnailAndTheNextRunTriesAgain) {
  FakeSys sys;
  thumb::test::fake_tools(sys);
  sys.file("/m/IMG_1.jpg", "exif");
  sys.file("/m/IMG_2.jpg", "exif");
  sys.hanging = {"jhead"};
  const time_t start = sys.clock;
  thumb::scan_photo_to_thumbnail(sys, "/m", thumb::Sources::kPictures);
  // Both pictures tried, each of the three runs stopped at the bound.
  EXPECT_EQ(sys.calls("spawn").size(), 6u);
  EXPECT_EQ(sys.clock - start, 6 * static_cast<time_t>(kProgramBound));
  EXPECT_FALSE(sys.exists("/m/.thumbnail/IMG_1.jpg"));
  EXPECT_FALSE(sys.exists("/m/.thumbnail/IMG_2.jpg"));
  EXPECT_FALSE(sys.exists("/m/.thumbnail/.part4242.jpg"));
  EXPECT_EQ(sys.open_handles(), 0u);

  sys.hanging.clear();
  thumb::scan_photo_to_thumbnail(sys, "/m", thumb::Sources::kPictures);
  EXPECT_TRUE(sys.exists("/m/.thumbnail/IMG_1.jpg"));
  EXPECT_TRUE(sys.exists("/m/.thumbnail/IMG_2.jpg"));
}

// A usbmount that never ends: the pass ends all the same, with the mount
// still there, and the next pass asks for the release again.
TEST(Bounds, AUsbmountThatHangsLeavesTheMountForTheNextPass) {
  FakeSys sys;
  sys.folder(storage::kMountRoot);
  sys.folder("/var/tmp/usb/sda1").busy = true;
  sys.file("/proc/partitions", "major minor  #blocks  name\n\n");  // the medium is gone
  sys.file("/proc/mounts", "/dev/sda1 /var/tmp/usb/sda1 vfat rw 0 0\n");
  sys.hanging = {"usbmount"};
  for (int pass = 0; pass < 2; ++pass) {
    sys.log.clear();
    const time_t start = sys.clock;
    storage::check_mnt(sys, storage::kReadTestSize);
    EXPECT_THAT(sys.calls("spawn"), ElementsAre("spawn usbmount vorlank_umount sda1")) << pass;
    EXPECT_THAT(sys.log, Contains("(usbmount stopped after 60 s)")) << pass;
    EXPECT_EQ(sys.clock - start, static_cast<time_t>(kProgramBound)) << pass;
    EXPECT_TRUE(sys.exists("/var/tmp/usb/sda1")) << pass;
    EXPECT_EQ(sys.open_handles(), 0u);
  }
}

TEST(Bounds, TheLinkGatesCommandRunsToItsEnd) {
  FakeSys sys;
  sys.hanging = {"sleep 600 "};
  const char* argv[] = {"boxtool", "-1", "wlan0", "0", "sleep", "600", nullptr};
  const time_t start = sys.clock;
  wireless::getWlBssInfo(sys, Args{6, const_cast<char* const*>(argv)});
  EXPECT_THAT(sys.shelled, ElementsAre("sleep 600 "));
  EXPECT_THAT(sys.log, Contains("(sleep 600  waited for till its end)"));
  EXPECT_THAT(sys.log, Not(Contains("(sleep 600  stopped after 60 s)")));
  EXPECT_EQ(sys.clock, start);
}

}  // namespace
}  // namespace box
