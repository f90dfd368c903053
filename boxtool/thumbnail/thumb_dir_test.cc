// The .thumbnail folder: made and opened only where a folder can stand.
#include "boxtool/thumbnail/thumb_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/fake_tools.h"

namespace box::thumb {
namespace {

using test::FakeSys;

// Puts each kind of entry at the folder's name in a fresh fake file system, then checks what
// thumb_dir opens, makes and leaves open.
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
    // The link's target exists, so its refusal comes from being a link, not from leading nowhere.
    sys.folder("/var/www");
    c.stands(sys);
    const int m = sys.open("/m", O_RDONLY | O_DIRECTORY);
    // With nothing there, the first open gives ENOENT, and the folder is made and opened again.
    const int fd = thumb_dir(sys, m);
    EXPECT_EQ(fd >= 0, c.opened) << c.what;
    if (fd >= 0) {
      EXPECT_EQ(sys.path_of(fd), "/m/.thumbnail") << c.what;
      sys.close(fd);
    }
    EXPECT_FALSE(sys.exists("/var/www/.thumbnail")) << c.what;
    // Making a folder through the dangling link would create its target.
    EXPECT_FALSE(sys.exists("/var/none")) << c.what;
    sys.close(m);
    // Both descriptors are closed by now, so any handle left is one thumb_dir lost.
    EXPECT_EQ(sys.open_handles(), 0u) << c.what;
  }
}

}  // namespace
}  // namespace box::thumb
