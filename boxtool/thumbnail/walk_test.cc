// The walk over an untrusted medium: links lead nowhere off it, no folder is
// walked twice, and a .thumbnail link is neither written into nor cleaned;
// the same for the generation and removal walks of -m and for -e.
#include "boxtool/thumbnail/walk.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "boxtool/thumbnail/classify.h"
#include "boxtool/thumbnail/generate.h"
#include "boxtool/thumbnail/jobs.h"
#include "boxtool/thumbnail/legacy.h"
#include "boxtool/thumbnail/remove.h"
#include "tests/fake_tools.h"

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

// The box with its tools and scratch folder, and an empty medium /m on a file
// system of its own.
void box_with_medium(FakeSys& sys) {
  test::fake_tools(sys);
  sys.folder("/var/tmp");
  sys.folder("/m").dev = 2;
}

// That medium beside the box's folders and a second medium: every photo has
// its thumbnail but for IMG_2, and x.jpg's is an orphan.
void box_with_media(FakeSys& sys) {
  box_with_medium(sys);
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
      box_with_medium(sys);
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
  scan_photo_to_thumbnail(sys, "/m", Sources::kPicturesAndPdfs);
  EXPECT_EQ(sys.calls("spawn jhead -st").size(), 300u);
  EXPECT_EQ(sys.open_handles(), 0u);
}

// Everything that stands below a folder, with its content: what a run must
// leave as it was.
std::map<std::string, std::string> below(FakeSys& sys, const std::string& folder, const V& names) {
  std::map<std::string, std::string> out;
  for (const std::string& n : names) {
    const std::string p = folder + "/" + n;
    out[p] = sys.exists(p) ? "[" + sys.content(p) + "]" : "absent";
  }
  return out;
}

TEST(Walk, AMediumChangedDuringTheRunNeverLeadsOffIt) {
  // Someone renames on the medium while the job runs: the folder album is
  // exchanged with swap, a link to a folder of the box that holds a picture
  // of the same name, a thumbnail folder and an orphan in it. Whatever the
  // moment, the box's folder is left as it was and never named in a call.
  struct Case {
    const char* what;
    const char* op;    // the exchange happens just before the first call
    const char* path;  // of this op on this path
    bool m_only;       // a step of -m alone
  };
  const Case cases[] = {
      {"between the listing and the open", "open", "/m/album", false},
      {"once the folder is open", "opendir", "/m/album", false},
      {"before the thumbnail folder is opened", "open", "/m/album/.thumbnail", false},
      {"before the picture is read", "open", "/m/album/IMG_1.jpg", false},
      {"while jhead runs", "spawn", "jhead", false},
      {"before the part file is judged", "open", "/m/album/.thumbnail/.part4242.jpg", false},
      {"before the orphans are looked at", "opendir", "/m/album/.thumbnail", true},
      {"before an orphan's picture is looked up", "stat", "/m/album/gone.jpg", true},
  };
  const V kept = {"IMG_1.jpg", "old.jpg", ".thumbnail/old.jpg", ".thumbnail/IMG_1.jpg", ".thumbnail/.part4242.jpg"};
  for (const Job& job : kJobs) {
    for (const Case& c : cases) {
      FakeSys sys;
      box_with_medium(sys);
      sys.file("/m/album/IMG_1.jpg", "exif");
      sys.file("/m/album/old.jpg", "exif");  // its thumbnail made first, then the orphan removed
      sys.file("/m/album/.thumbnail/gone.jpg", test::jpeg("orphan"));
      sys.file("/var/www/images/IMG_1.jpg", "exif www");
      sys.file("/var/www/images/.thumbnail/old.jpg", test::jpeg("www's own"));
      sys.link("/m/swap", "/var/www/images");
      const auto before = below(sys, "/var/www/images", kept);
      bool swapped = false;
      sys.fault = [&](const std::string& op, const std::string& path) {
        if (!swapped && op == c.op && path == c.path) {
          swapped = true;
          sys.exchange("/m/album", "/m/swap");
        }
        return 0;
      };
      job.run(sys, "/m");
      const std::string at = std::string(job.name) + ", " + c.what;
      if (!c.m_only || std::string(job.name) == "-m") {
        EXPECT_TRUE(swapped) << at;
      }
      EXPECT_EQ(below(sys, "/var/www/images", kept), before) << at;
      // The link may be opened and seen to lead off the medium; nothing in
      // what it leads to is ever named.
      EXPECT_THAT(touching(sys, {"/var/www/images/"}), IsEmpty()) << at;
      EXPECT_EQ(sys.open_handles(), 0u) << at;
    }
  }
}

TEST(Walk, JheadReadsThePictureThatWasCheckedWhateverMovesMeanwhile) {
  // While jhead starts, someone moves the .thumbnail folder jhead runs in, or
  // puts something else at the picture's name. jhead is handed the picture
  // that was opened and judged: no name on the medium is looked up again,
  // so it reads neither a same-named file beside the folder's new place (a
  // link off the medium there would put a box file into a web-visible
  // thumbnail) nor a FIFO, and never finds its source missing.
  struct Case {
    const char* what;
    std::function<void(FakeSys& sys)> change;
  };
  const Case cases[] = {
      {".thumbnail moved beside a link of the picture's name off the medium",
       [](FakeSys& sys) { sys.move("/m/album/.thumbnail", "/m/decoy/.thumbnail"); }},
      {".thumbnail exchanged with another folder's",
       [](FakeSys& sys) { sys.exchange("/m/album/.thumbnail", "/m/other/.thumbnail"); }},
      {".thumbnail moved where the picture's name is nothing",
       [](FakeSys& sys) { sys.move("/m/album/.thumbnail", "/m/empty/.thumbnail"); }},
      {"the picture exchanged for a FIFO", [](FakeSys& sys) { sys.exchange("/m/album/IMG_1.jpg", "/m/pipe"); }},
      {"the picture exchanged for a link off the medium",
       [](FakeSys& sys) { sys.exchange("/m/album/IMG_1.jpg", "/m/offlink"); }},
  };
  for (const Job& job : kJobs) {
    // -m runs jhead -st, then -te on the picture; -e only -st.
    for (const size_t at : {1u, 2u}) {
      if (at == 2 && std::string(job.name) == "-e") continue;
      for (const Case& c : cases) {
        FakeSys sys;
        box_with_medium(sys);
        sys.file("/m/album/IMG_1.jpg", "exif of the album");
        sys.file("/srv/secret.jpg", "exif the box's own");
        sys.link("/m/decoy/IMG_1.jpg", "/srv/secret.jpg");
        sys.file("/m/other/IMG_1.jpg", "exif of another folder");
        sys.folder("/m/other/.thumbnail");
        sys.folder("/m/empty");
        sys.fifo("/m/pipe");
        sys.link("/m/offlink", "/srv/secret.jpg");
        // What each jhead run that reads a picture finds there as it starts.
        V read;
        auto tools = sys.on_spawn;
        sys.on_spawn = [&](const V& argv) {
          if (argv.size() == 4 && argv[0] == "jhead" && (argv[1] == "-st" || argv[1] == "-te")) {
            const std::string& source = argv[1] == "-st" ? argv[3] : argv[2];
            const std::string where = sys.where(sys.arg_path(source));
            read.push_back(where.empty() || !sys.exists(where) ? "(missing)" : sys.content(where));
          }
          return tools(argv);
        };
        size_t jheads = 0;
        bool changed = false;
        sys.fault = [&](const std::string& op, const std::string& path) {
          if (op == "spawn" && path == "jhead" && ++jheads == at) {
            c.change(sys);
            changed = true;
          }
          return 0;
        };
        job.run(sys, "/m/album");
        const std::string what = std::string(job.name) + ", before jhead run " + std::to_string(at) + ", " + c.what;
        ASSERT_TRUE(changed) << what;
        EXPECT_THAT(read, ::testing::Each(std::string("exif of the album"))) << what;
        EXPECT_EQ(read.size(), std::string(job.name) == "-m" ? 2u : 1u) << what;
        EXPECT_THAT(touching(sys, {"/srv/"}), IsEmpty()) << what;
        EXPECT_THAT(sys.log, ::testing::Each(::testing::Not(::testing::HasSubstr("(would block)")))) << what;
        EXPECT_EQ(sys.content("/srv/secret.jpg"), "exif the box's own") << what;
        EXPECT_EQ(sys.open_handles(), 0u) << what;
      }
    }
  }
}

TEST(Walk, ASubFolderTheListingCalledAFolderIsEnteredOnlyIfItStillIsOne) {
  // The exchange happens between the listing and the open: the name now
  // stands for a link, which is not followed, also to a folder on the medium.
  for (const char* target : {"/var/www/images", "/m/other"}) {
    FakeSys sys;
    test::fake_tools(sys);
    sys.folder("/m").dev = 2;
    sys.file("/m/album/IMG_1.jpg", "exif");
    sys.file("/m/other/o.jpg", "exif");
    sys.file("/var/www/images/w.jpg", "exif");
    sys.link("/m/swap", target);
    sys.fault = [&sys](const std::string& op, const std::string& path) {
      if (op == "open" && path == "/m/album") sys.exchange("/m/album", "/m/swap");
      return 0;
    };
    scan_photo_to_thumbnail(sys, "/m", Sources::kPicturesAndPdfs);
    // Entered by its own name alone: album, now a link, is not looked into.
    const V fstats = sys.calls("fstat");
    EXPECT_EQ(std::count(fstats.begin(), fstats.end(), std::string("fstat ") + target), target[1] == 'm' ? 1 : 0)
        << target;
    EXPECT_FALSE(sys.exists("/var/www/images/.thumbnail")) << target;
    EXPECT_TRUE(sys.exists("/m/swap/.thumbnail/IMG_1.jpg")) << target;  // the folder, by its new name
    EXPECT_EQ(sys.calls("spawn jhead -st").size(), 2u) << target;
  }
}

TEST(Walk, FifosAndDevicesOnTheMediumHoldNothingUp) {
  for (const Job& job : kJobs) {
    FakeSys sys;
    test::fake_tools(sys);
    sys.folder("/var/tmp");
    sys.fifo("/m/pipe");
    sys.fifo("/m/pipe.jpg");
    sys.fifo("/m/.thumbnail/.part4242.jpg");
    sys.fifo("/m/.thumbnail/x.jpg");
    sys.device("/m/disk.jpg");
    sys.file("/m/a.jpg", "exif");
    // A picture exchanged for a FIFO after the listing named it a file.
    sys.file("/m/b.jpg", "exif");
    sys.fifo("/m/later");
    sys.fault = [&sys](const std::string& op, const std::string& path) {
      if (op == "open" && path == "/m/b.jpg") sys.exchange("/m/b.jpg", "/m/later");
      return 0;
    };
    job.run(sys, "/m");
    EXPECT_THAT(sys.log, ::testing::Each(::testing::Not(::testing::HasSubstr("(would block)")))) << job.name;
    EXPECT_THAT(touching(sys, {"spawn"}), ::testing::Each(::testing::Not(::testing::HasSubstr("b.jpg")))) << job.name;
    EXPECT_TRUE(sys.exists("/m/.thumbnail/a.jpg")) << job.name;
    EXPECT_EQ(sys.open_handles(), 0u) << job.name;
  }
}

TEST(Walk, ATreeDeeperThanAnyPathIsWalkedToTheBottom) {
  // 400 levels of 64-character names: 26,000 characters of path, far past
  // PATH_MAX, which no step of the walk ever builds.
  FakeSys sys;
  test::fake_tools(sys);
  std::string folder = "/m";
  for (int i = 0; i < 400; ++i) folder += "/" + std::string(63, 'd') + static_cast<char>('a' + i % 26);
  sys.file(folder + "/deep.jpg", "exif");
  sys.file(folder + "/.thumbnail/orphan.jpg", "t");
  const char* argv[] = {"boxtool", "-m", "/m", nullptr};
  maintenance_job(sys, Args{3, const_cast<char* const*>(argv)});
  EXPECT_TRUE(sys.exists(folder + "/.thumbnail/deep.jpg"));
  EXPECT_FALSE(sys.exists(folder + "/.thumbnail/orphan.jpg"));
  EXPECT_EQ(sys.open_handles(), 0u);
}

TEST(Walked, EachFolderOnceByDeviceAndInode) {
  struct Step {
    uint64_t dev, ino;
    Walked::Result result;
  };
  const Step steps[] = {
      {1, 2, Walked::kNew},
      {1, 2, Walked::kSeen},
      {2, 2, Walked::kNew},  // the same inode on another file system
      {1, 0, Walked::kNew},  // 0 is no empty slot
      {1, 0, Walked::kSeen},
      {1, 0xFFFFFFFFu, Walked::kNew},
      {1, 0x1FFFFFFFFu, Walked::kNew},  // wider than 32 bits
      {1, 0x1FFFFFFFFu, Walked::kSeen},
      {1, 0x100000000u, Walked::kNew},  // its low 32 bits are 0
      {1, 0xFFFFFFFFu, Walked::kSeen},
      {1, 1, Walked::kNew},  // not taken for 0x100000001 nor 0x1FFFFFFFF
      {0xFFFFFFFFFFFFFFFFu, 7, Walked::kNew},
      {0xFFFFFFFFFFFFFFFFu, 7, Walked::kSeen},
  };
  Walked walked;
  for (const Step& s : steps) EXPECT_EQ(walked.add(s.dev, s.ino), s.result) << s.dev << ":" << s.ino;
}

TEST(Walked, GrowsAndKeepsWhatItHeld) {
  struct Case {
    uint64_t first, step;  // inode numbers first, first + step, ...
    size_t count;
    size_t max_bytes;  // what the tables may hold at the end
  };
  const Case cases[] = {
      {2, 1, 400000, 4u << 20},           // a fresh file system: inodes in a run, 4-byte slots
      {12, 64, 100000, 1u << 20},          // spread out
      {1ull << 40, 1, 100000, 2u << 20},  // 64-bit inode numbers
      {(1ull << 32) - 50000, 1, 100000, 3u << 20},  // across the 32-bit line
  };
  for (const Case& c : cases) {
    Walked walked;
    for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(walked.add(5, c.first + i * c.step), Walked::kNew) << i;
    for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(walked.add(5, c.first + i * c.step), Walked::kSeen) << i;
    EXPECT_EQ(walked.add(5, c.first + c.count * c.step), Walked::kNew);
    EXPECT_LE(walked.bytes(), c.max_bytes) << c.first;
  }
}

}  // namespace
}  // namespace box::thumb
