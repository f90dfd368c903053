// One cycle of the mount-point sweeper against a fake box: which folders it
// tries to remove, and how much of the mount list it looks at.
#include "boxtool/storage/sweep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "boxtool/storage/reconcile.h"
#include "tests/fake_sys.h"

namespace box::storage {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Neither line holds a path under /var/tmp/usb, so this text alone keeps no folder from removal.
const std::string kSystemMounts = "rootfs / rootfs rw 0 0\nproc /proc proc rw,relatime 0 0\n";

// A folder under the mount root on which something is mounted.
void mount(test::FakeSys& sys, std::string& mounts, const std::string& source, const std::string& name) {
  mounts += source + " /var/tmp/usb/" + name + " vfat rw,relatime 0 0\n";
  // A busy folder makes rmdir fail although it is empty, so a mounted folder outlasts a removal
  // attempt.
  sys.folder("/var/tmp/usb/" + name).busy = true;
}

// Runs one cycle against the given list and returns its rmdir calls in order. The log is cleared
// first so that calls of an earlier cycle don't count, while the folders stay as that cycle left
// them.
std::vector<std::string> cycle(test::FakeSys& sys, const std::string& mounts) {
  sys.file("/proc/mounts", mounts);
  sys.log.clear();
  chk_dir_cycle(sys);
  EXPECT_EQ(sys.open_handles(), 0u);
  return sys.calls("rmdir");
}

TEST(ChkDir, RemovesTheEmptyFoldersThatNoMountUses) {
  test::FakeSys sys;
  std::string mounts = kSystemMounts;
  mount(sys, mounts, "/dev/sda1", "sda1");
  mount(sys, mounts, "//192.168.1.2/share", "web");  // any device
  // The sweeper searches for a plain substring, so "/var/tmp/usb/sda" is found inside
  // "/var/tmp/usb/sda1" and the folder is kept without an rmdir, though nothing is mounted on it.
  sys.folder("/var/tmp/usb/sda");                      // part of sda1's path
  sys.folder("/var/tmp/usb/sdb1");
  // The list doesn't hold sdc1, so rmdir is called and fails because of the file. The next three
  // are passed over before any search, by their leading dot or their entry type.
  sys.file("/var/tmp/usb/sdc1/notes.txt");
  sys.folder("/var/tmp/usb/.sdd1");
  sys.file("/var/tmp/usb/sde1");
  sys.link("/var/tmp/usb/sdf1", "/var/tmp/usb/sdb1");
  EXPECT_THAT(cycle(sys, mounts), ElementsAre("rmdir /var/tmp/usb/sdb1", "rmdir /var/tmp/usb/sdc1"));
  EXPECT_THAT(sys.log.front(), "open /proc/mounts");
  EXPECT_THAT(sys.calls("read"), ElementsAre("read /proc/mounts 2048"));
  for (const char* kept : {"sda1", "web", "sda", "sdc1", ".sdd1", "sde1", "sdf1"}) {
    EXPECT_TRUE(sys.exists(std::string("/var/tmp/usb/") + kept)) << kept;
  }
  EXPECT_FALSE(sys.exists("/var/tmp/usb/sdb1"));
  // A folder that holds files is tried again every cycle.
  EXPECT_THAT(cycle(sys, mounts), ElementsAre("rmdir /var/tmp/usb/sdc1"));
}

TEST(ChkDir, SeesOnlyTheFirst2048BytesOfTheMountList) {
  test::FakeSys sys;
  std::string mounts = kSystemMounts;
  while (mounts.size() < 2048 - 20) mounts += "tmpfs /var/run/x tmpfs rw 0 0\n";
  mount(sys, mounts, "/dev/sda1", "sda1");  // its line straddles byte 2048
  mount(sys, mounts, "/dev/sdb1", "sdb1");
  // The padding ends at 2035 bytes (55 of system lines and 66 lines of 30) and the source with its
  // blank takes 10, so the path starts at 2045 and the read ends after "/va".
  ASSERT_LT(mounts.find("/var/tmp/usb/sda1"), 2048u);
  ASSERT_GT(mounts.find("/var/tmp/usb/sda1") + 17, 2048u);
  // Neither is seen; the removal fails while they are mounted.
  EXPECT_THAT(cycle(sys, mounts), ElementsAre("rmdir /var/tmp/usb/sda1", "rmdir /var/tmp/usb/sdb1"));
  EXPECT_THAT(cycle(sys, mounts), ElementsAre("rmdir /var/tmp/usb/sda1", "rmdir /var/tmp/usb/sdb1"));
  EXPECT_TRUE(sys.exists("/var/tmp/usb/sda1"));
  EXPECT_TRUE(sys.exists("/var/tmp/usb/sdb1"));
}

TEST(ChkDir, TestsAndRemovesFoldersByTheirWholeNames) {
  test::FakeSys sys;
  std::string mounts = kSystemMounts;
  // This path is the start of the next folder's: if the 26-letter name were cut to 18 characters,
  // it would be found in the list and kept.
  mount(sys, mounts, "/dev/sda1", "abcdefghijklmnopqr");  // 18 characters
  const std::string longest(255, 'n');
  sys.folder("/var/tmp/usb/abcdefghijklmnopqrstuvwxyz");
  sys.folder("/var/tmp/usb/" + longest);
  EXPECT_THAT(cycle(sys, mounts),
              ElementsAre("rmdir /var/tmp/usb/abcdefghijklmnopqrstuvwxyz", "rmdir /var/tmp/usb/" + longest));
  EXPECT_FALSE(sys.exists("/var/tmp/usb/abcdefghijklmnopqrstuvwxyz"));
  EXPECT_FALSE(sys.exists("/var/tmp/usb/" + longest));
  EXPECT_TRUE(sys.exists("/var/tmp/usb/abcdefghijklmnopqr"));
}

TEST(ChkDir, ACycleEndsEarlyWhenThereIsNothingToLookAt) {
  test::FakeSys sys;
  // The list is read before the mount root is opened, and its descriptor closes last, when the
  // cycle returns.
  cycle(sys, kSystemMounts);  // no mount root
  EXPECT_THAT(sys.log, ElementsAre("open /proc/mounts", "read /proc/mounts 2048", "opendir /var/tmp/usb",
                                   "close /proc/mounts"));

  sys.folder("/var/tmp/usb/sdb1");
  // A read of 0 bytes must end the cycle: with no text to search, sdb1 would look unused and be
  // removed.
  cycle(sys, "");
  EXPECT_THAT(sys.log, ElementsAre("open /proc/mounts", "read /proc/mounts 2048", "close /proc/mounts"));
  sys.node("/proc/mounts")->read_errno = EIO;
  sys.log.clear();
  chk_dir_cycle(sys);
  EXPECT_THAT(sys.calls("opendir"), IsEmpty());
  sys.node("/proc/mounts")->open_errno = EACCES;
  sys.log.clear();
  chk_dir_cycle(sys);
  EXPECT_THAT(sys.log, ElementsAre("open /proc/mounts"));
  EXPECT_TRUE(sys.exists("/var/tmp/usb/sdb1"));
}

}  // namespace
}  // namespace box::storage
