// The picture handed to jhead: only a regular file that opens without a
// link followed, and nothing that would hold the open up.
#include "boxtool/thumbnail/picture.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "boxtool/thumbnail/jpeg.h"
#include "tests/fake_tools.h"

namespace box::thumb {
namespace {

using test::FakeSys;

TEST(LightHeader, OnlyARegularFileThatOpensIsHandedOn) {
  // What stands at a picture's name by the time it is opened: nothing that
  // would hold the open or jhead up, and no link, is taken.
  struct Case {
    const char* what;
    std::function<void(FakeSys& sys)> lay;
    bool opens;
    bool light;
  };
  const Case cases[] = {
      {"a picture", [](FakeSys& sys) { sys.file("/t/x.jpg", test::jpeg("x")); }, true, true},
      {"a card that answers EIO", [](FakeSys& sys) { sys.file("/t/x.jpg", test::jpeg("x")).open_errno = EIO; }, false,
       false},
      {"nothing", [](FakeSys&) {}, false, false},
      {"a link to a picture", [](FakeSys& sys) {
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
    EXPECT_EQ(fd >= 0 && light_header(sys, fd), c.light) << c.what;
    EXPECT_THAT(sys.log, ::testing::Each(::testing::Not(::testing::HasSubstr("(would block)")))) << c.what;
    if (fd >= 0) sys.close(fd);
    EXPECT_EQ(sys.open_handles(), 0u) << c.what;
  }
}

}  // namespace
}  // namespace box::thumb
