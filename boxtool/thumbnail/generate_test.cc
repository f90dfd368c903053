// The generation walk: which sources get which thumbnail by which jhead runs,
// which folders are never entered, and what a present thumbnail costs.
#include "boxtool/thumbnail/generate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "tests/fake_tools.h"

namespace box::thumb {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using test::FakeSys;
using V = std::vector<std::string>;

constexpr char kPart[] = ".part4242.jpg ";  // the fake's process id

// The thumbnails a run put in place: where the part files were renamed to.
V made(const FakeSys& sys) {
  V out;
  for (const std::string& line : sys.calls("rename")) {
    const size_t at = line.find(kPart);
    if (at != std::string::npos) out.push_back(line.substr(at + sizeof kPart - 1));
  }
  return out;
}

TEST(ScanPhotoToThumbnail, ThreeQuietJheadRunsPerSourceInListingOrder) {
  FakeSys sys;
  test::fake_tools(sys);
  sys.file("/m/IMG_1.jpg", "exif");
  sys.file("/m/IMG_2.JPEG", "exif");
  sys.file("/m/notes.txt", "exif");
  sys.file("/m/report.final.pdf", "exif");
  scan_photo_to_thumbnail(sys, "/m", Sources::kPicturesAndPdfs);
  EXPECT_THAT(sys.calls("spawn"),
              ElementsAre("spawn jhead -st .part4242.jpg /proc/self/fd/3 >/dev/null in /m/.thumbnail with /m/IMG_1.jpg",
                          "spawn jhead -te /proc/self/fd/3 .part4242.jpg >/dev/null in /m/.thumbnail with /m/IMG_1.jpg",
                          "spawn jhead -dt .part4242.jpg >/dev/null in /m/.thumbnail",
                          "spawn jhead -st .part4242.jpg /proc/self/fd/3 >/dev/null in /m/.thumbnail"
                          " with /m/IMG_2.JPEG",
                          "spawn jhead -te /proc/self/fd/3 .part4242.jpg >/dev/null in /m/.thumbnail"
                          " with /m/IMG_2.JPEG",
                          "spawn jhead -dt .part4242.jpg >/dev/null in /m/.thumbnail",
                          "spawn jhead -st .part4242.jpg /proc/self/fd/3 >/dev/null in /m/.thumbnail"
                          " with /m/report.final.pdf",
                          "spawn jhead -te /proc/self/fd/3 .part4242.jpg >/dev/null in /m/.thumbnail"
                          " with /m/report.final.pdf",
                          "spawn jhead -dt .part4242.jpg >/dev/null in /m/.thumbnail"));
  EXPECT_THAT(sys.calls("mkdir"), ElementsAre("mkdir /m/.thumbnail"));
  EXPECT_THAT(made(sys), ElementsAre("/m/.thumbnail/IMG_1.jpg", "/m/.thumbnail/IMG_2.JPEG",
                                     "/m/.thumbnail/report.final.JPG"));
  EXPECT_EQ(test::shown(sys, "/m/.thumbnail/IMG_1.jpg"), "thumb(/m/IMG_1.jpg)+header-thumb");
  EXPECT_FALSE(sys.exists("/m/.thumbnail/.part4242.jpg"));
  EXPECT_EQ(sys.open_handles(), 0u);
}

TEST(ScanPhotoToThumbnail, PdfsOnlyWithTheFlag) {
  FakeSys sys;
  test::fake_tools(sys);
  sys.file("/m/report.final.pdf", "exif");
  sys.file("/m/x.jpg", "exif");
  scan_photo_to_thumbnail(sys, "/m", Sources::kPictures);
  EXPECT_THAT(made(sys), ElementsAre("/m/.thumbnail/x.jpg"));
}

TEST(ScanPhotoToThumbnail, WhichFoldersAreEntered) {
  FakeSys sys;
  test::fake_tools(sys);
  for (const char* path : {"/m/a/b/deep.jpg", "/m/a/top.JPG", "/m/holiday.jpg/in.jpg", "/m/.hidden/h.jpg",
                           "/m/.x.jpg", "/m/Recycled/r.jpg", "/m/System Volume Information/s.jpg",
                           "/m/$RECYCLE.BIN/b.jpg", "/m/a/.thumbnail/t.jpg", "/m/a/.thumbnail/sub/u.jpg",
                           "/m/RECYCLED/R.jpg", "/other/via-link.jpg"}) {
    sys.file(path, "exif");
  }
  sys.link("/m/pic-link.jpg", "/m/a/top.JPG");  // a link to a picture is no picture
  sys.link("/m/linked", "/other");              // a link to a folder is walked
  scan_photo_to_thumbnail(sys, "/m", Sources::kPicturesAndPdfs);
  // Depth-first: a folder's sub-folder is done before its next entry. The
  // linked folder is worked on where it is, not through the link.
  EXPECT_THAT(made(sys), ElementsAre("/m/RECYCLED/.thumbnail/R.jpg", "/m/a/b/.thumbnail/deep.jpg",
                                     "/m/a/.thumbnail/top.JPG", "/m/holiday.jpg/.thumbnail/in.jpg",
                                     "/other/.thumbnail/via-link.jpg"));
  for (const std::string& line : sys.calls("opendir")) {
    EXPECT_THAT(line, ::testing::Not(::testing::AnyOf(::testing::HasSubstr("/."), ::testing::HasSubstr("Recycled"),
                                                      ::testing::HasSubstr("Volume"), ::testing::HasSubstr("$RE"))))
        << line;
  }
  EXPECT_EQ(sys.open_handles(), 0u);
}

TEST(ScanPhotoToThumbnail, APresentThumbnailIsNeverRenewedAndCostsTwoLookups) {
  FakeSys sys;
  test::fake_tools(sys);
  sys.file("/m/IMG_1.jpg", "exif, new picture");
  sys.file("/m/.thumbnail/IMG_1.jpg", "old");
  sys.folder("/m/.thumbnail/IMG_2.jpg");  // whatever stands there
  sys.file("/m/IMG_2.jpg", "exif");
  sys.file("/m/doc.pdf", "exif");
  sys.file("/m/.thumbnail/doc.JPG", "doc");
  scan_photo_to_thumbnail(sys, "/m", Sources::kPicturesAndPdfs);
  EXPECT_THAT(sys.spawned, IsEmpty());
  EXPECT_THAT(sys.calls("mkdir"), IsEmpty());
  EXPECT_EQ(sys.content("/m/.thumbnail/IMG_1.jpg"), "old");
  EXPECT_THAT(sys.calls("fstat"), ElementsAre("fstat /m"));  // the folder itself, once
  EXPECT_THAT(sys.calls("stat"), IsEmpty());
  // The entry itself, not what a link there would lead to.
  EXPECT_THAT(sys.calls("lstat"), ElementsAre("lstat /m/.thumbnail/IMG_1.jpg", "lstat /m/.thumbnail/IMG_2.jpg",
                                              "lstat /m/.thumbnail/doc.JPG"));
  // The thumbnail folder is opened once for all, no picture is read.
  EXPECT_THAT(sys.calls("open"), ElementsAre("open /m", "open /m/.thumbnail"));
  EXPECT_EQ(sys.open_handles(), 0u);
}

TEST(ScanPhotoToThumbnail, OnlyALookupThatSaysNoThumbnailMakesOne) {
  // A card that fails the lookup of a thumbnail may still hold it: jhead
  // would only write over it, on a card that is failing.
  struct Case {
    int err;  // of the lookup of /m/.thumbnail/IMG_1.jpg; 0: none
    bool made;
  };
  for (const Case& c : {Case{0, true}, Case{ENOENT, true}, Case{EIO, false}, Case{ENODEV, false}, Case{ENOMEM, false},
                        Case{EACCES, false}}) {
    FakeSys sys;
    test::fake_tools(sys);
    sys.file("/m/IMG_1.jpg", "exif");
    sys.file("/m/.thumbnail/IMG_1.jpg", "old");
    sys.fault = [&c](const std::string& op, const std::string& path) {
      return op == "lstat" && path == "/m/.thumbnail/IMG_1.jpg" ? c.err : 0;
    };
    if (c.err == 0) sys.unlink("/m/.thumbnail/IMG_1.jpg");
    scan_photo_to_thumbnail(sys, "/m", Sources::kPicturesAndPdfs);
    EXPECT_EQ(made(sys).size(), c.made ? 1u : 0u) << c.err;
    if (!c.made) {
      EXPECT_EQ(sys.content("/m/.thumbnail/IMG_1.jpg"), "old") << c.err;
    }
  }
}

TEST(ScanPhotoToThumbnail, APictureAndAPdfOfOneNameShareTheThumbnail) {
  FakeSys sys;
  test::fake_tools(sys);
  sys.file("/m/x.JPG", "exif");
  sys.file("/m/x.pdf", "exif");
  scan_photo_to_thumbnail(sys, "/m", Sources::kPicturesAndPdfs);
  EXPECT_THAT(made(sys), ElementsAre("/m/.thumbnail/x.JPG"));
  EXPECT_EQ(test::shown(sys, "/m/.thumbnail/x.JPG"), "thumb(/m/x.JPG)+header-thumb");
}

TEST(ScanPhotoToThumbnail, FoldersWithoutWorkAreLeftUntouched) {
  FakeSys sys;
  test::fake_tools(sys);
  sys.file("/m/none/notes.txt");
  sys.file("/m/done/a.jpg", "exif");
  sys.file("/m/done/.thumbnail/a.jpg", "old");
  sys.file("/m/bare/plain.jpg", "no embedded thumbnail");
  scan_photo_to_thumbnail(sys, "/m", Sources::kPicturesAndPdfs);
  EXPECT_FALSE(sys.exists("/m/none/.thumbnail"));
  EXPECT_THAT(sys.calls("mkdir"), ElementsAre("mkdir /m/bare/.thumbnail"));
  // No embedded thumbnail: the three runs, no thumbnail, and the same again
  // on the next walk.
  EXPECT_EQ(sys.spawned.size(), 3u);
  EXPECT_FALSE(sys.exists("/m/bare/.thumbnail/plain.jpg"));
  scan_photo_to_thumbnail(sys, "/m", Sources::kPicturesAndPdfs);
  EXPECT_EQ(sys.spawned.size(), 6u);
}

TEST(ScanPhotoToThumbnail, AFileOrLinkNamedThumbnailBlocksTheFolder) {
  // jhead would have nowhere to write: nothing is run there at all.
  for (const bool as_link : {false, true}) {
    FakeSys sys;
    test::fake_tools(sys);
    sys.folder("/var/www/images");
    if (as_link) {
      sys.link("/m/.thumbnail", "/var/www/images");
    } else {
      sys.file("/m/.thumbnail", "a file");
    }
    sys.file("/m/a.jpg", "exif");
    for (int run = 1; run <= 2; ++run) scan_photo_to_thumbnail(sys, "/m", Sources::kPicturesAndPdfs);
    EXPECT_THAT(sys.spawned, IsEmpty()) << as_link;
    EXPECT_THAT(sys.calls("mkdir"), IsEmpty()) << as_link;
    EXPECT_EQ(sys.content("/m/.thumbnail"), as_link ? "/var/www/images" : "a file");
    EXPECT_FALSE(sys.exists("/var/www/images/a.jpg")) << as_link;
    EXPECT_EQ(sys.open_handles(), 0u) << as_link;
  }
}

TEST(ScanPhotoToThumbnail, NoFolderNoWork) {
  for (const char* folder : {"/missing", "/m/a.jpg"}) {
    FakeSys sys;
    sys.file("/m/a.jpg", "exif");
    scan_photo_to_thumbnail(sys, folder, Sources::kPicturesAndPdfs);
    EXPECT_THAT(sys.log, ElementsAre(std::string("open ") + folder)) << folder;
  }
  FakeSys sys;
  scan_photo_to_thumbnail(sys, nullptr, Sources::kPicturesAndPdfs);
  EXPECT_THAT(sys.log, IsEmpty());
}

TEST(ScanPhotoToThumbnail, NamesAreArgumentsOfTheirOwn) {
  FakeSys sys;
  test::fake_tools(sys);
  const V names = {"-dt.jpg", "a b.jpg", "it's \"q\".jpg", "$(touch x).jpg", ";touch x;.JPG", "line\nfeed.jpg",
                   "\xff\xfe.jpg", "`id`.jpeg", "*.jpg", "p%d.jpg"};
  for (const std::string& n : names) sys.file("/m/" + n, "exif");
  scan_photo_to_thumbnail(sys, "/m", Sources::kPicturesAndPdfs);
  V expected;
  for (const std::string& n : names) expected.push_back("/m/.thumbnail/" + n);
  EXPECT_THAT(made(sys), UnorderedElementsAreArray(expected));
  // Past the option, every argument is the part name or the picture's
  // descriptor: no name reaches jhead, none can be read as an option.
  for (const auto& a : sys.spawned) {
    ASSERT_GE(a.size(), 3u);
    for (size_t i = 2; i < a.size(); ++i) {
      EXPECT_TRUE(a[i] == ".part4242.jpg" || a[i] == "/proc/self/fd/3") << a[i];
    }
  }
  // Each picture was handed over as itself, to -st and -te.
  V handed;
  for (const std::string& f : sys.spawned_file) {
    if (!f.empty()) handed.push_back(f);
  }
  V pictures;
  for (const std::string& n : names) pictures.insert(pictures.end(), 2, "/m/" + n);
  EXPECT_THAT(handed, UnorderedElementsAreArray(pictures));
  for (const std::string& n : names) EXPECT_TRUE(sys.exists("/m/.thumbnail/" + n)) << n;
}

TEST(ScanPhotoToThumbnail, AFolderOperandStartingWithADashIsNoOption) {
  FakeSys sys;
  test::fake_tools(sys);
  sys.file("/-m/a.jpg", "exif");
  // The fake's working folder is /.
  scan_photo_to_thumbnail(sys, "-m", Sources::kPicturesAndPdfs);
  EXPECT_THAT(sys.spawned[0], ElementsAre("jhead", "-st", ".part4242.jpg", "/proc/self/fd/3"));
  EXPECT_EQ(sys.spawned_in[0], "/-m/.thumbnail");
  EXPECT_EQ(sys.spawned_file[0], "/-m/a.jpg");
  EXPECT_THAT(made(sys), ElementsAre("/-m/.thumbnail/a.jpg"));
  EXPECT_TRUE(sys.exists("/-m/.thumbnail"));
}

TEST(ScanPhotoToThumbnail, NamesThatJheadWouldRewriteAreLeftAlone) {
  // jhead puts the processed file's name in place of "&i" in -st and -te.
  FakeSys sys;
  test::fake_tools(sys);
  sys.file("/m/Rock&ice.jpg", "exif");
  sys.file("/m/Rock&Ice.jpg", "exif");
  // The folder's name is never handed to jhead.
  sys.file("/m/x&i/a.jpg", "exif");
  scan_photo_to_thumbnail(sys, "/m", Sources::kPicturesAndPdfs);
  EXPECT_THAT(made(sys), ElementsAre("/m/.thumbnail/Rock&Ice.jpg", "/m/x&i/.thumbnail/a.jpg"));
}

TEST(ScanPhotoToThumbnail, LongPathsAreNeverCut) {
  FakeSys sys;
  test::fake_tools(sys);
  const std::string folder = "/m/" + std::string(200, 'f') + "/" + std::string(255, 'g') + "/" + std::string(255, 'h');
  const std::string name = std::string(251, 'n') + ".pdf";
  sys.file(folder + "/" + name, "exif");
  scan_photo_to_thumbnail(sys, "/m", Sources::kPicturesAndPdfs);
  ASSERT_EQ(sys.spawned.size(), 3u);
  EXPECT_EQ(sys.spawned[0][2], ".part4242.jpg");
  EXPECT_EQ(sys.spawned[0][3], "/proc/self/fd/3");
  EXPECT_EQ(sys.spawned_file[0], folder + "/" + name);
  EXPECT_EQ(sys.spawned_in[0], folder + "/.thumbnail");
  EXPECT_THAT(made(sys), ElementsAre(folder + "/.thumbnail/" + std::string(251, 'n') + ".JPG"));
}

TEST(ScanPhotoToThumbnail, LinksBackToAnAncestorAreNotFollowed) {
  FakeSys sys;
  test::fake_tools(sys);
  sys.file("/m/a/p.jpg", "exif");
  sys.file("/m/q.jpg", "exif");
  // Two links per level: followed, they would multiply the work until the
  // kernel's limit of links in one path lookup.
  sys.link("/m/a/up", "/m");
  sys.link("/m/a/self", "/m/a");
  sys.link("/m/a/rel", "..");
  sys.link("/m/loop", "/m");
  sys.link("/m/sibling", "/m/a");  // a second way to a folder: walked once all the same
  // Bounds the walk should the links be followed.
  int opened = 0;
  sys.fault = [&opened](const std::string& op, const std::string&) { return op == "opendir" && ++opened > 100 ? EMFILE : 0; };
  scan_photo_to_thumbnail(sys, "/m", Sources::kPicturesAndPdfs);
  EXPECT_THAT(made(sys), ElementsAre("/m/a/.thumbnail/p.jpg", "/m/.thumbnail/q.jpg"));
  EXPECT_LE(sys.calls("opendir").size(), 12u);
  EXPECT_EQ(sys.open_handles(), 0u);
}

TEST(ScanPhotoToThumbnail, AThumbnailIsWholeOrAbsent) {
  // jhead on a full card writes what fits and still says it made the file;
  // a thumbnail that is not whole must not take its name, and the next run,
  // with room, makes it as if nothing had happened.
  using Spoil = std::function<int(FakeSys& sys, const V& argv, int status)>;
  const auto cut = [](FakeSys& sys, const std::string& path, size_t keep) {
    FakeSys::Node* n = sys.node(sys.where(sys.arg_path(path)));
    if (n != nullptr) n->data.resize(std::min(keep, n->data.size()));
  };
  struct Case {
    const char* what;
    const char* run;  // the jhead option whose run goes wrong
    Spoil spoil;
  };
  const Case cases[] = {
      {"-st writes half, exits 0", "-st", [&](FakeSys& sys, const V& a, int st) { cut(sys, a[2], 20); return st; }},
      {"-te empties the file, exits 0", "-te", [&](FakeSys& sys, const V& a, int st) { cut(sys, a[3], 0); return st; }},
      {"-dt writes half, exits 0", "-dt", [&](FakeSys& sys, const V& a, int st) { cut(sys, a[2], 30); return st; }},
      {"-dt fails, the file whole", "-dt", [](FakeSys&, const V&, int) { return 1 << 8; }},
      {"-te killed", "-te", [](FakeSys&, const V&, int) { return SIGKILL; }},
      {"-st cannot start", "-st", [](FakeSys&, const V&, int) { return -1; }},
  };
  FakeSys roomy;
  test::fake_tools(roomy);
  roomy.file("/m/IMG_1.jpg", "exif");
  scan_photo_to_thumbnail(roomy, "/m", Sources::kPicturesAndPdfs);
  const std::string expected = roomy.content("/m/.thumbnail/IMG_1.jpg");
  ASSERT_FALSE(expected.empty());

  for (const Case& c : cases) {
    FakeSys sys;
    test::fake_tools(sys);
    sys.file("/m/IMG_1.jpg", "exif");
    auto tools = sys.on_spawn;
    bool full = true;
    sys.on_spawn = [&](const V& argv) {
      const int status = tools(argv);
      return full && argv[1] == c.run ? c.spoil(sys, argv, status) : status;
    };
    scan_photo_to_thumbnail(sys, "/m", Sources::kPicturesAndPdfs);
    EXPECT_FALSE(sys.exists("/m/.thumbnail/IMG_1.jpg")) << c.what;
    EXPECT_FALSE(sys.exists("/m/.thumbnail/.part4242.jpg")) << c.what;
    EXPECT_EQ(sys.spawned.size(), 3u) << c.what;

    full = false;  // room made
    scan_photo_to_thumbnail(sys, "/m", Sources::kPicturesAndPdfs);
    EXPECT_EQ(sys.content("/m/.thumbnail/IMG_1.jpg"), expected) << c.what;
    EXPECT_FALSE(sys.exists("/m/.thumbnail/.part4242.jpg")) << c.what;
  }
}

TEST(ScanPhotoToThumbnail, APartFileLeftBehindIsNeverTakenForAThumbnail) {
  // A card pulled while a process of the same id made another picture's
  // thumbnail: this picture has none of its own and must not get that one.
  FakeSys sys;
  test::fake_tools(sys);
  sys.file("/m/bare.jpg", "no embedded thumbnail");
  sys.file("/m/.thumbnail/.part4242.jpg", test::jpeg("thumb(/m/other.jpg)+header-thumb"));
  scan_photo_to_thumbnail(sys, "/m", Sources::kPicturesAndPdfs);
  EXPECT_FALSE(sys.exists("/m/.thumbnail/bare.jpg"));
  EXPECT_FALSE(sys.exists("/m/.thumbnail/.part4242.jpg"));

  // One the card will not let go of holds up that source alone.
  FakeSys stuck;
  test::fake_tools(stuck);
  stuck.file("/m/a.jpg", "exif");
  stuck.file("/m/.thumbnail/.part4242.jpg", test::jpeg("thumb(/m/other.jpg)"));
  stuck.fault = [](const std::string& op, const std::string& path) {
    return op == "unlink" && path == "/m/.thumbnail/.part4242.jpg" ? EIO : 0;
  };
  scan_photo_to_thumbnail(stuck, "/m", Sources::kPicturesAndPdfs);
  EXPECT_THAT(stuck.spawned, IsEmpty());
  EXPECT_FALSE(stuck.exists("/m/.thumbnail/a.jpg"));
}

TEST(ScanPhotoToThumbnail, TheThumbnailIsOnTheCardBeforeItsName) {
  // FAT writes data and names at different times: a card pulled after the
  // rename reached it but before the data did would show the name over zeros.
  for (const int err : {0, EIO}) {
    FakeSys sys;
    test::fake_tools(sys);
    sys.file("/m/IMG_1.jpg", "exif");
    sys.fault = [err](const std::string& op, const std::string&) { return op == "fsync" ? err : 0; };
    scan_photo_to_thumbnail(sys, "/m", Sources::kPicturesAndPdfs);
    const V& log = sys.log;
    const auto fsync = std::find(log.begin(), log.end(), "fsync /m/.thumbnail/.part4242.jpg");
    ASSERT_NE(fsync, log.end()) << err;
    if (err == 0) {
      EXPECT_LT(fsync - log.begin(),
                std::find(log.begin(), log.end(), "rename /m/.thumbnail/.part4242.jpg /m/.thumbnail/IMG_1.jpg") -
                    log.begin());
      EXPECT_TRUE(sys.exists("/m/.thumbnail/IMG_1.jpg"));
    } else {
      EXPECT_THAT(sys.calls("rename"), IsEmpty());
      EXPECT_FALSE(sys.exists("/m/.thumbnail/IMG_1.jpg"));
      EXPECT_FALSE(sys.exists("/m/.thumbnail/.part4242.jpg"));
    }
  }
}

TEST(ScanPhotoToThumbnail, AnEmptyThumbnailIsMadeAgainAnyOtherStays) {
  // A card pulled just after a thumbnail took its name can show the name
  // over no data; whatever else stands there is the thumbnail.
  FakeSys sys;
  test::fake_tools(sys);
  sys.file("/m/a.jpg", "exif");
  sys.file("/m/.thumbnail/a.jpg", "");
  sys.file("/m/b.jpg", "exif");
  sys.file("/m/.thumbnail/b.jpg", "x");
  sys.file("/m/c.jpg", "exif");
  sys.folder("/m/.thumbnail/c.jpg");
  scan_photo_to_thumbnail(sys, "/m", Sources::kPicturesAndPdfs);
  EXPECT_THAT(made(sys), ElementsAre("/m/.thumbnail/a.jpg"));
  EXPECT_EQ(test::shown(sys, "/m/.thumbnail/a.jpg"), "thumb(/m/a.jpg)+header-thumb");
  EXPECT_EQ(sys.content("/m/.thumbnail/b.jpg"), "x");
}

}  // namespace
}  // namespace box::thumb
