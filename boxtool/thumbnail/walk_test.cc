// The walk over an untrusted medium: links lead nowhere off it, no folder is
// walked twice, and a .thumbnail link is neither written into nor cleaned;
// the same for the generation and removal walks of -m and for -e.
#include "boxtool/thumbnail/walk.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "boxtool/thumbnail/classify.h"
#include "boxtool/thumbnail/fake_tools.h"
#include "boxtool/thumbnail/generate.h"
#include "boxtool/thumbnail/legacy.h"
#include "boxtool/thumbnail/remove.h"

namespace box::thumb {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using test::FakeSys;
using V = std::vector<std::string>;

struct Job {
  const char* name;
  std::function<void(FakeSys&, const char*)> run;
};
const Job kJobs[] = {
    {"-m",
     [](FakeSys& sys, const char* f) {
       const char* argv[] = {"boxtool", "-m", f, nullptr};
       maintenance_job(sys, Args{3, const_cast<char* const*>(argv)});
     }},
    {"-e", [](FakeSys& sys, const char* f) { scan_photo(sys, f); }},
};

// A medium on a file system of its own, beside the box's folders and a second
// medium: every photo has its thumbnail but for IMG_2, and x.jpg's is an orphan.
void box_with_media(FakeSys& sys) {
  test::fake_tools(sys);
  sys.folder("/var/tmp");
  sys.folder("/m").dev = 2;
  sys.file("/m/DCIM/IMG_1.jpg", "exif");
  sys.file("/m/DCIM/.thumbnail/IMG_1.jpg", test::jpeg("old"));
  sys.file("/m/DCIM/IMG_2.jpg", "exif");
  sys.file("/box/etc/a.jpg", "exif");
  sys.file("/box/etc/.thumbnail/x.jpg", test::jpeg("not a thumbnail at all"));
  sys.folder("/m2").dev = 3;
  sys.file("/m2/DCIM/b.jpg", "exif");
  sys.file("/m2/DCIM/.thumbnail/gone.jpg", test::jpeg("the second medium's own"));
}

// Every line of the log that names a path under one of the folders.
V touching(const FakeSys& sys, const V& folders) {
  V out;
  for (const std::string& line : sys.log) {
    for (const std::string& f : folders) {
      if (line.find(f) != std::string::npos) out.push_back(line);
    }
  }
  return out;
}

TEST(Walk, LinksOffTheMediumAreNotFollowed) {
  struct Case {
    const char* what;
    const char* target;
    unsigned char dtype;  // as the listing reports the link
  };
  const Case cases[] = {
      {"a link to the box's folder", "/box", 0},
      {"a link to the second medium", "/m2/DCIM", 0},
      {"a link to /", "/", 0},
      {"a link up out of the medium", "../..", 0},
      {"a link the listing gives no type", "/box", DT_UNKNOWN},
  };
  for (const Job& job : kJobs) {
    for (const Case& c : cases) {
      FakeSys sys;
      box_with_media(sys);
      sys.link("/m/DCIM/evil", c.target).dtype = c.dtype;
      job.run(sys, "/m");
      // Opened, seen to lie elsewhere, and closed; nothing in it looked at.
      EXPECT_THAT(touching(sys, {"/m/DCIM/evil/", "/box/", "/m2/DCIM/"}), IsEmpty()) << job.name << ", " << c.what;
      EXPECT_EQ(sys.content("/box/etc/.thumbnail/x.jpg"), test::jpeg("not a thumbnail at all"));
      // The medium itself is walked as before.
      EXPECT_TRUE(sys.exists("/m/DCIM/.thumbnail/IMG_2.jpg")) << job.name << ", " << c.what;
      EXPECT_EQ(sys.open_handles(), 0u);
    }
  }
}

TEST(Walk, LinksWithinTheMediumAndMountPointsBelowTheFolderAreFollowed) {
  for (const Job& job : kJobs) {
    for (const unsigned char dtype : {static_cast<unsigned char>(0), static_cast<unsigned char>(DT_UNKNOWN)}) {
      FakeSys sys;
      test::fake_tools(sys);
      sys.folder("/var/tmp");
      // The box runs -m /var/tmp/usb: each medium is a mount point under it.
      sys.folder("/var/tmp/usb/sda1").dev = 2;
      sys.node("/var/tmp/usb/sda1")->dtype = dtype;
      sys.file("/var/tmp/usb/sda1/DCIM/a.jpg", "exif");
      sys.file("/var/tmp/usb/sda1/elsewhere/b.jpg", "exif");
      sys.link("/var/tmp/usb/sda1/DCIM/more", "../elsewhere").dtype = dtype;
      job.run(sys, "/var/tmp/usb");
      EXPECT_TRUE(sys.exists("/var/tmp/usb/sda1/DCIM/.thumbnail/a.jpg")) << job.name;
      // b.jpg by whichever way came first, and only once.
      EXPECT_EQ(sys.exists("/var/tmp/usb/sda1/DCIM/more/.thumbnail/b.jpg") ||
                    sys.exists("/var/tmp/usb/sda1/elsewhere/.thumbnail/b.jpg"),
                true)
          << job.name;
      EXPECT_EQ(sys.calls("spawn jhead -st").size(), 2u) << job.name;
    }
  }
}

TEST(Walk, EachFolderOnceWhateverTheWaysToIt) {
  // Two links per level to the next folder: 2^30 paths to the deepest one.
  for (const Job& job : kJobs) {
    FakeSys sys;
    test::fake_tools(sys);
    sys.folder("/var/tmp");
    std::string level = "/m";
    for (int i = 0; i < 30; ++i) {
      const std::string next = "/m/l" + std::to_string(i);
      sys.file(next + "/p.jpg", "exif");
      sys.link(level + "/a", next);
      sys.link(level + "/b", next);
      level = next;
    }
    int opened = 0;  // bounds the test should the walk go wrong
    sys.fault = [&opened](const std::string& op, const std::string&) {
      return op == "opendir" && ++opened > 10000 ? EMFILE : 0;
    };
    job.run(sys, "/m");
    EXPECT_EQ(sys.calls("spawn jhead -st").size(), 30u) << job.name;
    // Each folder opened once by each way that names it, entered once.
    EXPECT_LE(opened, (job.name == std::string("-m") ? 2 : 1) * (1 + 30 + 2 * 30 + 30)) << job.name;
    EXPECT_EQ(sys.open_handles(), 0u);
  }
}

TEST(Walk, AThumbnailLinkIsNeitherWrittenIntoNorCleaned) {
  struct Case {
    const char* what;
    const char* link;    // the .thumbnail link
    const char* target;
    unsigned char dtype;
    V photos;            // that must stay as they are
  };
  const Case cases[] = {
      {"to a photo folder beside it", "/m/A/.thumbnail", "../B", 0, {"/m/B/b1.jpg", "/m/B/b2.JPG"}},
      {"to its own photo folder's child", "/m/DCIM/.thumbnail", "100CANON", 0,
       {"/m/DCIM/100CANON/IMG_1.JPG", "/m/DCIM/100CANON/IMG_2.JPG"}},
      {"of no type in the listing", "/m/A/.thumbnail", "../B", DT_UNKNOWN, {"/m/B/b1.jpg", "/m/B/b2.JPG"}},
      {"off the medium", "/m/A/.thumbnail", "/box", 0, {"/box/b1.jpg", "/box/b2.JPG"}},
  };
  for (const Job& job : kJobs) {
    for (const Case& c : cases) {
      FakeSys sys;
      test::fake_tools(sys);
      sys.folder("/var/tmp");
      sys.folder("/m").dev = 2;
      sys.file("/m/A/a.jpg", "exif");
      sys.file("/m/DCIM/d.jpg", "exif");
      for (const std::string& p : c.photos) sys.file(p, "exif " + p);
      sys.link(c.link, c.target).dtype = c.dtype;
      const std::string thumbs = std::string(c.link) + "/";
      job.run(sys, "/m");
      for (const std::string& p : c.photos) {
        EXPECT_EQ(sys.content(p), "exif " + p) << job.name << ", " << c.what;
      }
      EXPECT_THAT(touching(sys, {thumbs}), IsEmpty()) << job.name << ", " << c.what;
      EXPECT_EQ(sys.node(c.link)->kind, FakeSys::Node::kLink);
    }
  }
}

TEST(Walk, APictureWhoseHeaderJheadWouldHoldWhollyIsPassedOver) {
  // 100 segments of 64 KiB before the image data, all of which jhead would
  // keep (a card may carry 3,000: 196 MB).
  std::string heavy("\xFF\xD8");
  for (int i = 0; i < 100; ++i) heavy += std::string("\xFF\xE1\xFF\xFF", 4) + std::string(65533, 'x');
  heavy += test::kFrame + test::kScan + "exif" + test::kEnd;
  for (const Job& job : kJobs) {
    FakeSys sys;
    test::fake_tools(sys);
    sys.folder("/var/tmp");
    sys.file("/m/heavy.jpg", heavy);
    sys.file("/m/light.jpg", test::jpeg("exif"));
    job.run(sys, "/m");
    EXPECT_THAT(touching(sys, {"spawn jhead"}), ::testing::Each(::testing::Not(::testing::HasSubstr("heavy.jpg"))))
        << job.name;
    EXPECT_FALSE(sys.exists("/m/.thumbnail/heavy.jpg")) << job.name;
    EXPECT_TRUE(sys.exists("/m/.thumbnail/light.jpg")) << job.name;
    EXPECT_LE(sys.calls("read /m/heavy.jpg").size(), 600u) << job.name;
  }
}

TEST(Walk, ManyFoldersAreEachWalkedOnce) {
  // More folders than the record of walked folders starts with: it grows
  // and keeps every folder it held.
  FakeSys sys;
  test::fake_tools(sys);
  for (int i = 0; i < 300; ++i) {
    sys.file("/m/f" + std::to_string(i) + "/p.jpg", "exif");
    sys.link("/m/f" + std::to_string(i) + "/again", "/m/f" + std::to_string((i + 7) % 300));
  }
  scan_photo_to_thumbnail(sys, "/m", 1);
  EXPECT_EQ(sys.calls("spawn jhead -st").size(), 300u);
  EXPECT_EQ(sys.open_handles(), 0u);
}

}  // namespace
}  // namespace box::thumb
