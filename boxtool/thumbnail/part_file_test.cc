// Part files: which names are the walks' own, whose they are, and that each
// step of making one stays in the folder it was given.
#include "boxtool/thumbnail/part_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/fake_tools.h"

namespace box::thumb {
namespace {

using test::FakeSys;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(PartName, OnlyTheWalksOwnNames) {
  for (const char* name : {".part1.jpg", ".part4242.jpg", ".part4242.jpg.t", ".part0.jpg"}) {
    EXPECT_TRUE(is_part_name(name)) << name;
  }
  for (const char* name : {".part.jpg", ".partx.jpg", "part1.jpg", ".part1.jpeg", ".part1.jpg.tt", ".part1.JPG",
                           ".part-1.jpg", ".part1.jpgx", "IMG_1.jpg", ".x.jpg", ""}) {
    EXPECT_FALSE(is_part_name(name)) << name;
  }
  char buf[64];
  ASSERT_TRUE(part_name(buf, sizeof buf, 4242));
  EXPECT_STREQ(buf, ".part4242.jpg");
  EXPECT_FALSE(part_name(buf, 10, 4242));  // never cut
}

TEST(PartName, TellsWhoseItIs) {
  struct Case {
    const char* name;
    pid_t owner;  // 0: no part name; -1: no process's
  };
  const Case cases[] = {
      {".part4242.jpg", 4242},   {".part4242.jpg.t", 4242},    {".part1.jpg", 1},
      {".part4194304.jpg", 4194304},  // the largest pid Linux hands out
      {".part4194305.jpg", -1},  {".part99999999999999999999.jpg", -1},  // no wrap into a live pid
      {".part0.jpg", -1},        {".part12.JPG", 0},           {".part12.jpg.tt", 0},
      {"IMG_1.jpg", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(part_owner(c.name), c.owner) << c.name;
}

TEST(Part, EveryStepStaysInTheFolderItWasGiven) {
  // The .thumbnail folder is moved away and a link put in its place once the
  // job holds it open: the part file is made, judged, renamed and removed
  // where the folder now is, never through the link.
  for (const bool whole : {true, false}) {
    FakeSys sys;
    sys.folder("/m/.thumbnail");
    sys.folder("/var/www/images");
    const int t = sys.open("/m/.thumbnail", O_RDONLY | O_DIRECTORY);
    sys.move("/m/.thumbnail", "/m/moved");
    sys.link("/m/.thumbnail", "/var/www/images");
    EXPECT_TRUE(to_make(sys, t, "a.jpg"));
    EXPECT_TRUE(clear_part(sys, t, ".part1.jpg"));
    sys.file("/m/moved/.part1.jpg", whole ? test::jpeg("x") : "cut");
    EXPECT_EQ(finish_part(sys, t, ".part1.jpg", "a.jpg", true), whole);
    EXPECT_EQ(sys.exists("/m/moved/a.jpg"), whole);
    EXPECT_FALSE(sys.exists("/m/moved/.part1.jpg"));
    EXPECT_THAT(sys.log, Each(Not(HasSubstr("/var/www"))));
    sys.close(t);
  }
}

TEST(Part, ALinkOrFifoInPlaceOfTheThumbnailIsNoThumbnailToRead) {
  FakeSys sys;
  sys.folder("/m/.thumbnail");
  sys.file("/etc/secret", test::jpeg("secret"));
  sys.link("/m/.thumbnail/.part1.jpg", "/etc/secret");
  sys.fifo("/m/.thumbnail/.part2.jpg");
  const int t = sys.open("/m/.thumbnail", O_RDONLY | O_DIRECTORY);
  EXPECT_FALSE(finish_part(sys, t, ".part1.jpg", "a.jpg", true));
  EXPECT_FALSE(finish_part(sys, t, ".part2.jpg", "b.jpg", true));
  EXPECT_FALSE(sys.exists("/m/.thumbnail/a.jpg"));
  EXPECT_FALSE(sys.exists("/m/.thumbnail/b.jpg"));
  EXPECT_TRUE(sys.exists("/etc/secret"));
  EXPECT_THAT(sys.calls("open"), Each(Not(HasSubstr("(would block)"))));
  // A link where the thumbnail goes counts as one: nothing is made over it.
  sys.link("/m/.thumbnail/c.jpg", "/etc/secret");
  EXPECT_FALSE(to_make(sys, t, "c.jpg"));
  sys.close(t);
}

}  // namespace
}  // namespace box::thumb
