// The -m job: thumbnails made, then orphans removed, then the page cache
// dropped, in that order.
#include "boxtool/thumbnail/jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fake_tools.h"

namespace box::thumb {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::FakeSys;

void run_m(FakeSys& sys, std::vector<const char*> argv) {
  maintenance_job(sys, Args{static_cast<int>(argv.size()), const_cast<char* const*>(argv.data())});
}

TEST(MaintenanceJob, MakesThenPrunesThenDropsTheCache) {
  FakeSys sys;
  test::fake_tools(sys);
  sys.file("/m/IMG_1.jpg", "exif");
  sys.file("/m/report.pdf", "exif");  // the usual spelling
  sys.file("/m/Scan.Pdf", "exif");
  sys.file("/m/.thumbnail/gone.jpg", "t");
  sys.file("/m/sub/.thumbnail/gone.JPG", "t");
  run_m(sys, {"boxtool", "-m", "/m", "ignored"});
  EXPECT_TRUE(sys.exists("/m/.thumbnail/IMG_1.jpg"));
  EXPECT_TRUE(sys.exists("/m/.thumbnail/report.JPG"));
  EXPECT_TRUE(sys.exists("/m/.thumbnail/Scan.JPG"));
  EXPECT_FALSE(sys.exists("/m/.thumbnail/gone.jpg"));
  EXPECT_FALSE(sys.exists("/m/sub/.thumbnail/gone.JPG"));
  EXPECT_EQ(sys.spawned.size(), 9u);
  EXPECT_EQ(sys.log.back(), "shell echo 1 > /proc/sys/vm/drop_caches");
  EXPECT_THAT(sys.shelled, ElementsAre("echo 1 > /proc/sys/vm/drop_caches"));
  // All generation first, then removal.
  size_t last_spawn = 0, first_unlink = sys.log.size();
  for (size_t i = 0; i < sys.log.size(); ++i) {
    if (sys.log[i].rfind("spawn", 0) == 0) last_spawn = i;
    const bool part = sys.log[i].find("/.part4242.jpg") != std::string::npos;  // the walk's own
    if (sys.log[i].rfind("unlink", 0) == 0 && !part && first_unlink == sys.log.size()) first_unlink = i;
  }
  EXPECT_LT(last_spawn, first_unlink);

  // The next run finds everything in place: no jhead, nothing deleted.
  sys.log.clear();
  sys.spawned.clear();
  run_m(sys, {"boxtool", "-m", "/m"});
  EXPECT_THAT(sys.spawned, IsEmpty());
  EXPECT_THAT(sys.calls("unlink"), IsEmpty());
  EXPECT_EQ(sys.open_handles(), 0u);
}

TEST(MaintenanceJob, WithoutAFolderOnlyDropsTheCache) {
  FakeSys sys;
  run_m(sys, {"boxtool", "-m"});
  EXPECT_THAT(sys.log, ElementsAre("shell echo 1 > /proc/sys/vm/drop_caches"));
}

}  // namespace
}  // namespace box::thumb
