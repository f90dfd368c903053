// The orphan removal walk: which thumbnails go, which stay, and that an
// unreadable card never costs a thumbnail.
#include "boxtool/thumbnail/remove.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/fake_tools.h"

namespace box::thumb {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::FakeSys;
using V = std::vector<std::string>;

TEST(ThumbnailDelChk, WhichThumbnailsStay) {
  struct Case {
    const char* thumb;  // in /m/.thumbnail
    V beside;           // entries of /m; a trailing "/" makes a folder
    Sources sources;
    bool stays;
  };
  constexpr Sources kPdfs = Sources::kPicturesAndPdfs, kPictures = Sources::kPictures;
  const Case cases[] = {
      {"IMG_1.jpg", {"IMG_1.jpg"}, kPdfs, true},
      {"IMG_1.jpg", {}, kPdfs, false},
      {"IMG_1.jpg", {"img_1.jpg", "IMG_1.JPG", "IMG_1"}, kPdfs, false},
      {"IMG_1.jpg", {"IMG_1.jpg/"}, kPdfs, true},  // whatever stands there
      {"doc.JPG", {"doc.PDF"}, kPdfs, true},
      {"doc.JPG", {"doc.PDF"}, kPictures, false},
      {"doc.JPG", {"doc.pdf"}, kPdfs, true},
      {"doc.JPG", {"doc.Pdf"}, kPdfs, true},
      {"doc.JPG", {"doc.pdf"}, kPictures, false},
      {"doc.JPG", {"Doc.pdf", "doc.pdf.bak", "doc2.pdf", "do.pdf", "doc.pd", "doc.pdfx", "doc", "doc.jpg"}, kPdfs, false},
      {"report.final.JPG", {"report.final.pdf"}, kPdfs, true},
      {"report.final.JPG", {"report.pdf"}, kPdfs, false},
      {"x.jpeg", {"x.pDf"}, kPdfs, true},
      // Only JPEG files by name are ever examined.
      {"x.png", {}, kPdfs, true},
      {"Thumbs.db", {}, kPdfs, true},
      {".x.jpg", {}, kPdfs, true},
      {"noext", {}, kPdfs, true},
  };
  for (const Case& c : cases) {
    FakeSys sys;
    sys.file(std::string("/m/.thumbnail/") + c.thumb, "t");
    for (const std::string& b : c.beside) {
      if (b.back() == '/') sys.folder("/m/" + b.substr(0, b.size() - 1));
      else sys.file("/m/" + b);
    }
    Thumbnail_del_chk(sys, "/m", c.sources);
    EXPECT_EQ(sys.exists(std::string("/m/.thumbnail/") + c.thumb), c.stays)
        << c.thumb << " beside " << ::testing::PrintToString(c.beside) << (c.sources == kPdfs ? " with PDFs" : " pictures only");
    EXPECT_EQ(sys.open_handles(), 0u);
  }
}

TEST(ThumbnailDelChk, DeletesOnlyWhenTheLookupSaysGone) {
  struct Case {
    const char* thumb;
    const char* op;
    const char* path;
    int err;
    bool stays;
  };
  const Case cases[] = {
      {"IMG.jpg", "stat", "/m/IMG.jpg", EIO, true},
      {"IMG.jpg", "stat", "/m/IMG.jpg", ENOMEDIUM, true},
      {"IMG.jpg", "stat", "/m/IMG.jpg", EACCES, true},
      {"IMG.jpg", "stat", "/m/IMG.jpg", ENOTDIR, false},
      {"IMG.jpg", "stat", "/m/IMG.jpg", ENOENT, false},
      {"IMG.jpg", "", "", 0, false},
      {"doc.JPG", "stat", "/m/doc.PDF", EIO, true},
      {"doc.JPG", "stat", "/m/doc.pdf", EIO, true},
      {"doc.JPG", "opendir", "/m", EIO, true},
      {"doc.JPG", "opendir", "/m", EMFILE, true},
      {"doc.JPG", "readdir", "/m/doc.other", EIO, true},  // the listing breaks off
  };
  for (const Case& c : cases) {
    FakeSys sys;
    sys.file(std::string("/m/.thumbnail/") + c.thumb, "t");
    sys.file("/m/doc.other");
    sys.fault = [&c](const std::string& op, const std::string& path) { return op == c.op && path == c.path ? c.err : 0; };
    // The walk starts in the thumbnail folder itself, so that only the look
    // through the picture folder meets the fault.
    Thumbnail_del_chk(sys, "/m/.thumbnail", Sources::kPicturesAndPdfs);
    EXPECT_EQ(sys.exists(std::string("/m/.thumbnail/") + c.thumb), c.stays) << c.op << " " << c.path << " " << c.err;
    EXPECT_EQ(sys.open_handles(), 0u);
  }
}

TEST(ThumbnailDelChk, WorksInThumbnailFoldersOnly) {
  FakeSys sys;
  for (const char* path : {"/m/.thumbnail/.thumbnail/x.jpg", "/m/.thumbnail/.thumbnail/y.jpg", "/m/.thumbnail/y.jpg",
                           "/m/y.jpg", "/m/.thumbnail/sub/z.jpg", "/m/album.thumbnail/z.jpg", "/m/z.jpg",
                           "/m/.hidden/.thumbnail/h.jpg", "/m/Recycled/.thumbnail/r.jpg",
                           "/m/$RECYCLE.BIN/.thumbnail/r.jpg", "/m/deep/er/.thumbnail/gone.jpg",
                           "/m/deep/er/.thumbnail/kept.JPG", "/m/deep/er/kept.JPG"}) {
    sys.file(path, "t");
  }
  sys.link("/m/deep/er/up", "/m");
  sys.link("/m/deep/er/.thumbnail/up", "/m/deep");
  int opened = 0;
  sys.fault = [&opened](const std::string& op, const std::string&) { return op == "opendir" && ++opened > 100 ? EMFILE : 0; };
  Thumbnail_del_chk(sys, "/m", Sources::kPicturesAndPdfs);
  EXPECT_LE(opened, 20);
  EXPECT_THAT(sys.calls("unlink"), ElementsAre("unlink /m/.thumbnail/.thumbnail/x.jpg",
                                               "unlink /m/deep/er/.thumbnail/gone.jpg"));
  EXPECT_EQ(sys.open_handles(), 0u);
}

TEST(ThumbnailDelChk, AKeptThumbnailCostsOneLookupAndALowerCasePdfThree) {
  FakeSys sys;
  sys.file("/m/a.jpg");
  sys.file("/m/.thumbnail/a.jpg");
  sys.file("/m/doc.pdf");
  sys.file("/m/.thumbnail/doc.JPG");
  Thumbnail_del_chk(sys, "/m", Sources::kPicturesAndPdfs);
  EXPECT_THAT(sys.calls("fstat"), ElementsAre("fstat /m", "fstat /m/.thumbnail"));  // the folders themselves
  EXPECT_THAT(sys.calls("stat"), ElementsAre("stat /m/a.jpg",  //
                                             "stat /m/doc.JPG", "stat /m/doc.PDF", "stat /m/doc.pdf"));
  EXPECT_THAT(sys.calls("opendir"), ElementsAre("opendir /m", "opendir /m/.thumbnail"));
}

TEST(ThumbnailDelChk, OrphansCostOneListingOfTheirPictureFolder) {
  // A folder renamed on a computer: every picture has a new name, every old
  // thumbnail is an orphan. A few PDFs of odd case spare theirs.
  FakeSys sys;
  for (int i = 0; i < 500; ++i) {
    sys.file("/m/new_" + std::to_string(i) + ".jpg");
    sys.file("/m/.thumbnail/IMG_" + std::to_string(i) + ".jpg");
  }
  for (const char* pdf : {"/m/Report.Pdf", "/m/b.pDF", "/m/zz.PdF"}) sys.file(pdf);
  for (const char* thumb : {"/m/.thumbnail/Report.JPG", "/m/.thumbnail/b.jpg", "/m/.thumbnail/zz.JPEG",
                            "/m/.thumbnail/report.JPG", "/m/.thumbnail/zz.pdf.jpg"}) {
    sys.file(thumb);
  }
  // A .thumbnail inside the .thumbnail, walked in the middle of its listing:
  // its picture folder is the .thumbnail above it.
  sys.file("/m/.thumbnail/.thumbnail/IMG_3.jpg");
  sys.file("/m/.thumbnail/.thumbnail/gone.jpg");
  sys.file("/m/.thumbnail/.thumbnail/doc.JPG");
  sys.file("/m/.thumbnail/doc.Pdf");
  Thumbnail_del_chk(sys, "/m", Sources::kPicturesAndPdfs);
  EXPECT_EQ(sys.calls("unlink").size(), 500u + 2 + 1);
  for (const char* kept : {"/m/.thumbnail/Report.JPG", "/m/.thumbnail/b.jpg", "/m/.thumbnail/zz.JPEG",
                           "/m/.thumbnail/.thumbnail/IMG_3.jpg", "/m/.thumbnail/.thumbnail/doc.JPG"}) {
    EXPECT_TRUE(sys.exists(kept)) << kept;
  }
  for (const char* gone : {"/m/.thumbnail/report.JPG", "/m/.thumbnail/zz.pdf.jpg", "/m/.thumbnail/IMG_7.jpg",
                           "/m/.thumbnail/.thumbnail/gone.jpg"}) {
    EXPECT_FALSE(sys.exists(gone)) << gone;
  }
  // Each picture folder is listed once by the walk and once for its orphans.
  EXPECT_THAT(sys.calls("opendir"), ElementsAre("opendir /m", "opendir /m/.thumbnail", "opendir /m/.thumbnail/.thumbnail",
                                                "opendir /m/.thumbnail", "opendir /m"));
  EXPECT_EQ(sys.open_handles(), 0u);
}

TEST(ThumbnailDelChk, APictureFolderListedOnlyInPartSparesEveryOrphan) {
  // A card going away in the middle of the listing says nothing of the PDFs
  // it did not list.
  for (const int err : {EIO, ENOMEM}) {
    FakeSys sys;
    sys.file("/m/a.pdf");
    sys.file("/m/.thumbnail/z.JPG");
    sys.file("/m/.thumbnail/y.JPG");
    int listings = 0;
    sys.fault = [&](const std::string& op, const std::string& path) {
      if (op == "opendir" && path == "/m") ++listings;
      return op == "readdir" && listings == 2 && path == "/m/a.pdf" ? err : 0;
    };
    Thumbnail_del_chk(sys, "/m", Sources::kPicturesAndPdfs);
    EXPECT_THAT(sys.calls("unlink"), IsEmpty()) << err;
    EXPECT_EQ(listings, 2);
  }
}

TEST(ThumbnailDelChk, NoFolderNoWork) {
  FakeSys sys;
  sys.file("/m/.thumbnail/a.jpg");
  Thumbnail_del_chk(sys, nullptr, Sources::kPicturesAndPdfs);
  Thumbnail_del_chk(sys, "/missing/.thumbnail", Sources::kPicturesAndPdfs);
  EXPECT_THAT(sys.log, ElementsAre("open /missing"));
}

TEST(ThumbnailDelChk, PartFilesLeftInThumbnailFoldersAreCleared) {
  // A card pulled, or a process killed, while a thumbnail was being made.
  FakeSys sys;
  for (const char* path : {"/m/.thumbnail/.part17.jpg", "/m/.thumbnail/.part17.jpg.t", "/m/sub/.thumbnail/.part9.jpg",
                           "/m/.thumbnail/.part.jpg", "/m/.thumbnail/.partx.jpg", "/m/.thumbnail/.x.jpg",
                           "/m/album/.part17.jpg", "/m/album.thumbnail/.part17.jpg", "/m/.thumbnail/IMG_1.jpg",
                           "/m/IMG_1.jpg"}) {
    sys.file(path, "x");
  }
  sys.folder("/m/.thumbnail/.part3.jpg");  // a folder of that name is no part file
  Thumbnail_del_chk(sys, "/m", Sources::kPicturesAndPdfs);
  EXPECT_THAT(sys.calls("unlink"),
              ::testing::UnorderedElementsAre("unlink /m/.thumbnail/.part17.jpg", "unlink /m/.thumbnail/.part17.jpg.t",
                                              "unlink /m/sub/.thumbnail/.part9.jpg"));
  EXPECT_TRUE(sys.exists("/m/.thumbnail/.part.jpg"));
  EXPECT_TRUE(sys.exists("/m/album/.part17.jpg"));
  EXPECT_TRUE(sys.exists("/m/.thumbnail/IMG_1.jpg"));
}

TEST(ThumbnailDelChk, APartFileOfALiveRunIsLeftToIt) {
  // Two -m side by side: the other run's part file is the thumbnail it is
  // making now. Only this run's own, and those of runs no longer there, go.
  struct Case {
    const char* name;
    bool stays;
  };
  const Case cases[] = {
      {".part4242.jpg", false},    // this run's: no thumbnail of it is being made
      {".part4242.jpg.t", false},  //
      {".part77.jpg", true},       // a live run's
      {".part77.jpg.t", true},     // and jhead's backup of it
      {".part78.jpg", false},      // a run that ended without removing it
      {".part9999999.jpg", false},  // no process's
  };
  FakeSys sys;
  sys.live = {77};
  for (const Case& c : cases) sys.file(std::string("/m/.thumbnail/") + c.name, "x");
  Thumbnail_del_chk(sys, "/m", Sources::kPicturesAndPdfs);
  for (const Case& c : cases) EXPECT_EQ(sys.exists(std::string("/m/.thumbnail/") + c.name), c.stays) << c.name;
  EXPECT_THAT(sys.calls("alive"), ::testing::UnorderedElementsAre("alive 77", "alive 77", "alive 78"));
}

TEST(ThumbnailDelChk, AThumbnailFolderMovedAwayIsPrunedWhereItIsNow) {
  // Once the walk holds .thumbnail open, its picture folder is exchanged for
  // a link to a folder off the medium that holds the same pictures and a
  // thumbnail folder of its own: nothing there is looked at or removed, and
  // what stays is judged by the folder that was entered.
  FakeSys sys;
  sys.file("/m/a/IMG_1.jpg");
  sys.file("/m/a/.thumbnail/IMG_1.jpg", "t");
  sys.file("/m/a/.thumbnail/old.jpg", "t");
  sys.file("/var/www/images/.thumbnail/old.jpg", "t");
  sys.file("/var/www/images/.thumbnail/IMG_1.jpg", "t");
  sys.link("/m/swap", "/var/www/images");
  bool swapped = false;
  sys.fault = [&](const std::string& op, const std::string& path) {
    if (!swapped && op == "opendir" && path == "/m/a/.thumbnail") {
      swapped = true;
      sys.exchange("/m/a", "/m/swap");
    }
    return 0;
  };
  Thumbnail_del_chk(sys, "/m", Sources::kPicturesAndPdfs);
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(sys.exists("/var/www/images/.thumbnail/old.jpg"));
  EXPECT_TRUE(sys.exists("/var/www/images/.thumbnail/IMG_1.jpg"));
  EXPECT_FALSE(sys.exists("/m/swap/.thumbnail/old.jpg"));  // the folder entered, now named swap
  EXPECT_TRUE(sys.exists("/m/swap/.thumbnail/IMG_1.jpg"));
  EXPECT_THAT(sys.log, ::testing::Each(::testing::Not(::testing::HasSubstr("/var/www"))));
  EXPECT_EQ(sys.open_handles(), 0u);
}

}  // namespace
}  // namespace box::thumb
