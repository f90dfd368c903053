// A box at its address-space limit: the -3 loop's read test of a mounted,
// readable card must not depend on memory it may not get, or the pass counts
// the card unreadable and has usbmount release it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boxtool/storage/reconcile.h"
#include "tests/fake_sys.h"
#include "tests/reliability/heap.h"

namespace box::test {
namespace {

TEST(NoMemory, AReadTestBlockThatCantBeHadReleasesNoHealthyCard) {
  FakeSys sys;
  sys.record = false;  // the fake's own bookkeeping stays out of the way
  sys.file("/proc/partitions", "major minor  #blocks  name\n\n   8        0    7761920 sda\n   8        1    7761856 sda1\n");
  sys.file("/proc/mounts", "/dev/sda1 /var/tmp/usb/sda1 vfat rw,relatime 0 0\n");
  sys.folder("/var/tmp/usb/sda1").busy = true;
  sys.device("/dev/sda", std::string(512, 'd'));
  sys.device("/dev/sda1", std::string(512, 'p'));
  std::vector<std::string> released;
  released.reserve(4);
  sys.on_spawn = [&released](const std::vector<std::string>& argv) {
    if (argv.size() == 3 && argv[0] == "usbmount") released.push_back(argv[2]);
    return 0;
  };
  // The loop's pass with the block of its read test failing. The loop reads
  // 128 bytes, a size the fake's own containers ask for as well; a size that
  // only the read test asks for makes sure that the request that fails is
  // the block's.
  constexpr int32_t kSize = 333;
  if (!refuse_next_request_of(kSize)) GTEST_SKIP() << "the sanitizer's allocator serves this build";
  storage::check_mnt(sys, kSize);
  const bool taken = refusal_taken();
  refuse_next_request_of(0);
  EXPECT_TRUE(released.empty()) << "released " << released.front();
  EXPECT_FALSE(taken) << "the read test still asks for its block";
  EXPECT_EQ(sys.open_handles(), 0u);
}

}  // namespace
}  // namespace box::test
