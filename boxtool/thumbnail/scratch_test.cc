// The scratch lock of -e: asked for once a second while another scan holds
// it, for a bounded time, and never waited for on any other failure.
#include "boxtool/thumbnail/scratch.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cerrno>
#include <string>

#include "tests/fake_sys.h"

namespace box::thumb {
namespace {

using box::test::FakeSys;
using ::testing::Each;

TEST(ScratchLock, AskedOnceASecondForAtMostTheBound) {
  struct Case {
    const char* what;
    int held;        // seconds the other scan keeps it; -1: for ever
    int refuse;      // errno of every flock; 0: none
    bool taken;
    size_t asks, sleeps;
  };
  constexpr size_t kWait = kScratchWait;
  const Case cases[] = {
      {"free", 0, 0, true, 1, 0},
      {"let go after 5 s", 5, 0, true, 6, 5},
      {"let go at the last ask", static_cast<int>(kWait), 0, true, kWait + 1, kWait},
      {"held a second longer", static_cast<int>(kWait) + 1, 0, false, kWait + 1, kWait},
      {"held for ever", -1, 0, false, kWait + 1, kWait},
      {"refused (no locks on this file system)", 0, ENOLCK, false, 1, 0},
  };
  for (const Case& c : cases) {
    FakeSys sys;
    sys.folder("/var/tmp");
    const int other = sys.open("/var/tmp", O_RDONLY | O_DIRECTORY);
    if (c.held != 0) sys.flock(other, LOCK_EX);
    const time_t start = sys.clock;
    sys.on_sleep = [&](unsigned) {
      if (c.held > 0 && sys.clock - start == c.held) sys.flock(other, LOCK_UN);
    };
    sys.fault = [&](const std::string& op, const std::string&) { return op == "flock" ? c.refuse : 0; };
    sys.log.clear();
    ScratchLock lock(sys);
    ASSERT_TRUE(lock.ok()) << c.what;
    EXPECT_EQ(lock.take(), c.taken) << c.what;
    EXPECT_EQ(sys.calls("flock /var/tmp ex").size(), c.asks) << c.what;
    EXPECT_EQ(sys.calls("sleep").size(), c.sleeps) << c.what;
    EXPECT_THAT(sys.calls("sleep"), Each(std::string("sleep 1"))) << c.what;
    EXPECT_EQ(sys.clock - start, static_cast<time_t>(c.sleeps)) << c.what;
    if (c.taken) {
      EXPECT_EQ(sys.locked("/var/tmp"), true) << c.what;
      lock.release();
      EXPECT_FALSE(sys.locked("/var/tmp")) << c.what;
    }
    sys.fault = nullptr;
    sys.close(other);
  }
}

TEST(ScratchLock, NoScratchFolderNoLock) {
  FakeSys sys;
  ScratchLock lock(sys);
  EXPECT_FALSE(lock.ok());
  EXPECT_EQ(sys.open_handles(), 0u);
}

}  // namespace
}  // namespace box::thumb
