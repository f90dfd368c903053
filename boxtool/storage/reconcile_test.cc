// One pass of the mount reconciler against a fake box: what it releases,
// removes, reads and re-reads, and what it leaves alone.
#include "boxtool/storage/reconcile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "tests/fake_sys.h"

namespace box::storage {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using V = std::vector<std::string>;
using Spawned = std::vector<std::vector<std::string>>;

const std::string kReleaseSda1 = "usbmount vorlank_umount sda1";

// A device or path as /proc/mounts writes it.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case ' ': out += "\\040"; break;
      case '\t': out += "\\011"; break;
      case '\n': out += "\\012"; break;
      case '\\': out += "\\134"; break;
      default: out += c;
    }
  }
  return out;
}

// The kernel's lists and the mount root of a box; a pass sees them as they are
// when it starts.
struct Box {
  test::FakeSys sys;
  std::string partitions = "major minor  #blocks  name\n\n  31        0        512 mtdblock0\n";
  std::string mounts = "rootfs / rootfs rw 0 0\nproc /proc proc rw,relatime 0 0\n";

  Box() {
    sys.folder(kMountRoot);
    // usbmount releases the mount on the folder it is given.
    sys.on_spawn = [this](const V& argv) {
      if (argv.size() == 3 && argv[0] == "usbmount" && argv[1] == "vorlank_umount") unmount("/var/tmp/usb/" + argv[2]);
      return 0;
    };
  }

  void list(const std::string& name) { partitions += "   8        1    7761920 " + name + "\n"; }
  // A partition mounted on a folder, its medium readable.
  void mount(const std::string& name, const std::string& path, const std::string& type = "vfat") {
    mounts += escaped("/dev/" + name) + " " + escaped(path) + " " + type + " rw,relatime,fmask=0022 0 0\n";
    sys.folder(path).busy = true;
    sys.device("/dev/" + name, std::string(512, 'x'));
  }
  void unmount(const std::string& path) {
    for (size_t at; (at = mounts.find(" " + escaped(path) + " ")) != std::string::npos;) {
      const size_t start = mounts.rfind('\n', at) + 1;
      mounts.erase(start, mounts.find('\n', at) + 1 - start);
    }
    if (auto* folder = sys.node(path)) folder->busy = false;
  }
  void pull() { partitions = "major minor  #blocks  name\n\n"; }

  int32_t pass(int32_t size = kReadTestSize) {
    sys.file("/proc/partitions", partitions);
    sys.file("/proc/mounts", mounts);
    sys.log.clear();
    sys.spawned.clear();
    const int32_t result = check_mnt(sys, size);
    EXPECT_EQ(sys.open_handles(), 0u);
    return result;
  }

  // What the pass had usbmount do, one call a line.
  V released() const {
    V out;
    for (const auto& argv : sys.spawned) {
      std::string line;
      for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
      out.push_back(line);
    }
    return out;
  }
  // The letters of the disks the pass re-read, in order: the opens of whole
  // disks at the end of the pass.
  std::string reread() const {
    std::string letters;
    for (auto it = sys.log.rbegin(); it != sys.log.rend(); ++it) {
      if (it->rfind("open /dev/sd", 0) == 0 && it->size() == 13) {
        letters.insert(letters.begin(), it->back());
      } else if (it->rfind("ioctl ", 0) != 0 && it->rfind("close ", 0) != 0) {
        break;
      }
    }
    return letters;
  }
  // The re-read list as the pass handed it over.
  std::string list_text() const {
    char text[512];
    reread_list(text, sizeof text);
    return text;
  }
};

std::string path_of_length(size_t n) {
  std::string path = "/var/tmp/usb/";
  path += std::string(n - path.size(), 'p');
  return path;
}

TEST(IsFileExist, FollowsLinks) {
  test::FakeSys sys;
  sys.file("/var/tmp/mounting");
  sys.folder("/var/tmp/dir");
  sys.link("/var/tmp/to-file", "/var/tmp/mounting");
  sys.link("/var/tmp/dangling", "/var/tmp/nothing");
  EXPECT_EQ(isFileExist(sys, "/var/tmp/mounting"), 1);
  EXPECT_EQ(isFileExist(sys, "/var/tmp/dir"), 1);
  EXPECT_EQ(isFileExist(sys, "/var/tmp/to-file"), 1);
  EXPECT_EQ(isFileExist(sys, "/var/tmp/dangling"), 0);
  EXPECT_EQ(isFileExist(sys, "/var/tmp/nothing"), 0);
}

TEST(CheckMnt, TheRoadOfOneMedium) {
  Box box;
  box.list("sda");
  box.list("sda1");
  box.mount("sda1", "/var/tmp/usb/sda1");

  // Inserted and mounted: kept, read-tested, its disk covered.
  box.pass();
  EXPECT_THAT(box.released(), IsEmpty());
  EXPECT_THAT(box.sys.calls("rmdir"), IsEmpty());
  EXPECT_THAT(box.sys.log, Contains("read /dev/sda1 128"));
  EXPECT_EQ(box.reread(), "bcdef");
  EXPECT_STREQ(table[1].part, "a1");
  EXPECT_STREQ(table[1].mnt, "/var/tmp/usb/sda1");

  // Pulled while mounted: the kernel drops sda and sda1 but keeps the mount.
  box.pull();
  box.pass();
  EXPECT_EQ(box.released(), V{kReleaseSda1});
  EXPECT_THAT(box.sys.calls("rmdir"), IsEmpty());
  EXPECT_THAT(box.sys.calls("read"), ElementsAre("read /proc/partitions 512", "read /proc/partitions 512",
                                                 "read /proc/mounts 512", "read /proc/mounts 512"));
  EXPECT_EQ(box.reread(), "abcdef");
  EXPECT_TRUE(box.sys.exists("/var/tmp/usb/sda1"));
  EXPECT_STREQ(table[0].part, "");  // nothing of the last pass is left

  // Released: the empty folder goes.
  box.pass();
  EXPECT_THAT(box.released(), IsEmpty());
  EXPECT_THAT(box.sys.calls("rmdir"), ElementsAre("rmdir /var/tmp/usb/sda1"));
  EXPECT_FALSE(box.sys.exists("/var/tmp/usb/sda1"));
  EXPECT_EQ(box.reread(), "abcdef");
}

TEST(CheckMnt, TheFlagFileStopsThePassBeforeItTouchesAnything) {
  Box box;
  box.list("sda");
  box.list("sda1");
  box.mount("sda1", "/var/tmp/usb/sda1");
  box.sys.folder("/var/tmp/usb/sdb1");
  box.pass();
  ASSERT_STREQ(table[1].part, "a1");

  box.pull();  // a release and a removal are due
  box.sys.file(kMountingFlag);
  EXPECT_EQ(box.pass(), 1);
  EXPECT_THAT(box.sys.log, ElementsAre("stat /var/tmp/mounting"));
  EXPECT_TRUE(std::all_of(std::begin(table), std::end(table),
                          [](const MountEntry& e) { return e.part[0] == '\0' && e.mnt[0] == '\0'; }));

  box.sys.unlink(kMountingFlag);
  box.pass();
  EXPECT_EQ(box.released(), V{kReleaseSda1});
}

TEST(CheckMnt, AFlagFileThatCannotBeLookedUpStopsThePassToo) {
  for (int err : {ENOENT, ENOTDIR, EIO, ENOMEM, EINTR, EACCES}) {
    Box box;
    box.list("sda");
    box.list("sda1");
    box.mount("sda1", "/var/tmp/usb/sda1");
    box.pull();  // a release is due
    box.sys.fault = [err](const std::string& op, const std::string& path) {
      return op == "stat" && path == kMountingFlag ? err : 0;
    };
    const bool runs = err == ENOENT || err == ENOTDIR;  // the lookup says there is none
    EXPECT_EQ(box.pass(), runs ? -1 : 1) << err;
    EXPECT_EQ(box.released(), runs ? V{kReleaseSda1} : V{}) << err;
  }
}

TEST(CheckMnt, APartitionListNotReadWholeSaysNoMediumIsGone) {
  // The card is in and mounted; the pass cannot open the partition list, or
  // its reading breaks off after the first 40 bytes.
  struct Case {
    const char* what;
    int open_err, read_err;
  };
  for (const Case& c : {Case{"no memory", ENOMEM, 0}, Case{"interrupted", EINTR, 0}, Case{"read error", 0, EIO}}) {
    Box box;
    box.list("sda");
    box.list("sda1");
    box.mount("sda1", "/var/tmp/usb/sda1");
    int reads = 0;
    box.sys.fault = [&](const std::string& op, const std::string& path) {
      if (path != "/proc/partitions") return 0;
      if (op == "open") return c.open_err;
      return op == "read" && ++reads == 2 ? c.read_err : 0;
    };
    box.sys.cut = [](const std::string& op, const std::string& path, size_t n) {
      return op == "read" && path == "/proc/partitions" ? std::min<size_t>(n, 40) : n;
    };
    box.pass();
    EXPECT_THAT(box.released(), IsEmpty()) << c.what;
  }
}

TEST(CheckMnt, AMountedPartitionThatFailsItsReadTestIsReleasedAndItsDiskRereadInTheSamePass) {
  struct Case {
    const char* what;
    void (*medium)(test::FakeSys& sys);
    int32_t size;
    bool released;
  };
  const Case cases[] = {
      {"reads the whole block", [](test::FakeSys&) {}, 128, false},
      {"reads the whole block of the size asked", [](test::FakeSys&) {}, 512, false},
      {"short read", [](test::FakeSys& sys) { sys.node("/dev/sda1")->read_limit = 100; }, 128, true},
      {"larger block than the medium", [](test::FakeSys&) {}, 513, true},
      {"read error", [](test::FakeSys& sys) { sys.node("/dev/sda1")->read_errno = EIO; }, 128, true},
      {"no medium", [](test::FakeSys& sys) { sys.node("/dev/sda1")->open_errno = ENOMEDIUM; }, 128, true},
      {"node gone", [](test::FakeSys& sys) { sys.node("/dev/sda1")->open_errno = ENXIO; }, 128, true},
      // This box short of descriptors or memory: no word on the medium, and
      // the mount stays until a pass can tell.
      {"no descriptor left", [](test::FakeSys& sys) { sys.node("/dev/sda1")->open_errno = EMFILE; }, 128, false},
      {"no descriptor left in the system", [](test::FakeSys& sys) { sys.node("/dev/sda1")->open_errno = ENFILE; }, 128, false},
      {"no memory to open", [](test::FakeSys& sys) { sys.node("/dev/sda1")->open_errno = ENOMEM; }, 128, false},
      {"no memory to read", [](test::FakeSys& sys) { sys.node("/dev/sda1")->read_errno = ENOMEM; }, 128, false},
      {"no buffers to read", [](test::FakeSys& sys) { sys.node("/dev/sda1")->read_errno = ENOBUFS; }, 128, false},
  };
  for (const Case& c : cases) {
    Box box;
    box.list("sda");
    box.list("sda1");
    box.mount("sda1", "/var/tmp/usb/sda1");
    c.medium(box.sys);
    box.pass(c.size);
    EXPECT_EQ(box.released(), c.released ? V{kReleaseSda1} : V{}) << c.what;
    EXPECT_EQ(box.reread(), c.released ? "abcdef" : "bcdef") << c.what;
    EXPECT_THAT(box.sys.calls("rmdir"), IsEmpty()) << c.what;
  }
}

// A card reader keeps its disk when the card is taken out. The kernel looks
// for the medium only when the disk is opened; until then the mounted
// partition's first block comes from the page cache.
TEST(CheckMnt, ACardTakenOutOfItsReaderIsFoundByOpeningItsDisk) {
  Box box;
  box.list("sda");
  box.list("sda1");
  box.mount("sda1", "/var/tmp/usb/sda1");
  box.sys.device("/dev/sda", std::string(512, 'x'));
  bool taken_out = false, noticed = false;
  box.sys.fault = [&](const std::string& op, const std::string& path) {
    if (op == "open" && path == "/dev/sda" && taken_out) noticed = true;
    return op == "read" && path == "/dev/sda1" && noticed ? EIO : 0;
  };

  box.pass();
  EXPECT_THAT(box.released(), IsEmpty());
  const auto disk = std::find(box.sys.log.begin(), box.sys.log.end(), "open /dev/sda");
  const auto part = std::find(box.sys.log.begin(), box.sys.log.end(), "open /dev/sda1");
  ASSERT_NE(disk, box.sys.log.end());
  EXPECT_LT(disk, part) << "the disk is opened before the test read of its partition";
  EXPECT_EQ(box.sys.opened_with["/dev/sda"], kBlockOpenFlags);
  EXPECT_EQ(box.reread(), "bcdef");

  taken_out = true;  // the kernel still lists sda and sda1, the mount stays
  box.pass();
  EXPECT_EQ(box.released(), V{kReleaseSda1});
  EXPECT_EQ(box.reread(), "abcdef");
}

TEST(CheckMnt, OnlyMountedPartitionsHaveTheirDiskCheckedBeforeTheTestRead) {
  Box box;
  box.list("sda");  // a card without partition table, mounted whole
  box.mount("sda", "/var/tmp/usb/sda");
  box.list("sdb");
  box.list("sdb1");  // not mounted
  box.sys.device("/dev/sdb1");
  box.pass();
  V disks;
  for (const std::string& line : box.sys.calls("open")) {
    if (line.rfind("open /dev/sd", 0) == 0) disks.push_back(line);
  }
  // sda: its test read only; sdb: its re-read only.
  EXPECT_THAT(disks, ElementsAre("open /dev/sda", "open /dev/sdb", "open /dev/sdc", "open /dev/sdd",
                                 "open /dev/sde", "open /dev/sdf"));
}

TEST(CheckMnt, AMountOutsideTheMountRootIsNeverReleasedButItsDiskIsReread) {
  Box box;
  box.list("sdb");
  box.list("sdb1");
  box.mount("sdb1", "/media/card");
  box.pass();
  EXPECT_EQ(box.reread(), "acdef");

  box.sys.node("/dev/sdb1")->read_errno = EIO;
  box.pass();
  EXPECT_THAT(box.released(), IsEmpty());
  EXPECT_EQ(box.list_text(), "/dev/sdb /dev/sda /dev/sdc /dev/sdd /dev/sde /dev/sdf ");
  EXPECT_EQ(box.reread(), "bacdef");
}

TEST(CheckMnt, ThePartitionOfSeveralMountLinesKeepsTheLastPath) {
  Box box;
  box.list("sda1");
  box.mount("sda1", "/var/tmp/usb/sda1");
  box.mount("sda1", "/var/tmp/usb/share");
  box.sys.node("/dev/sda1")->read_errno = EIO;
  box.pass();
  EXPECT_EQ(box.released(), V{"usbmount vorlank_umount share"});
}

// /proc/mounts writes a blank, tab, line feed and backslash of a path as an
// octal escape; the pass works with the folder as it is named.
TEST(CheckMnt, FoldersWhoseNamesTheKernelEscapes) {
  struct Case {
    const char* what;
    std::string folder;
  };
  const Case cases[] = {
      {"blank", "my disk"},
      {"tab", "my\tdisk"},
      {"line feed", "my\ndisk"},
      {"backslash", "my\\disk"},
      {"backslash and digits", "\\040"},
      {"all four, at both ends", " \t\n\\x\\ "},
  };
  for (const Case& c : cases) {
    const std::string path = "/var/tmp/usb/" + c.folder;
    Box box;
    box.list("sda");
    box.list("sda1");
    box.mount("sda1", path);
    box.sys.folder("/var/tmp/usb/sdb1");  // unused
    box.pass();
    EXPECT_EQ(table[1].mnt, path) << c.what;
    EXPECT_THAT(box.sys.calls("rmdir"), ElementsAre("rmdir /var/tmp/usb/sdb1")) << c.what;
    EXPECT_EQ(box.reread(), "bcdef") << c.what;

    box.sys.node("/dev/sda1")->read_errno = EIO;
    box.pass();
    EXPECT_EQ(box.released(), V{"usbmount vorlank_umount " + c.folder}) << c.what;
    box.pass();
    EXPECT_THAT(box.released(), IsEmpty()) << c.what;
    EXPECT_FALSE(box.sys.exists(path)) << c.what;
  }
}

// A pass releases one pulled medium at a time, the one listed last: one that
// usbmount can't find by its name would be released again in every pass.
TEST(CheckMnt, APulledMediumOnAFolderWithABlankHoldsBackNoOther) {
  Box box;
  box.mount("sdx1", "/var/tmp/usb/sdx1");
  box.mount("sdy1", "/var/tmp/usb/my disk");
  box.pass();
  EXPECT_EQ(box.released(), V{"usbmount vorlank_umount my disk"});
  box.pass();
  EXPECT_EQ(box.released(), V{"usbmount vorlank_umount sdx1"});
  box.pass();
  EXPECT_THAT(box.released(), IsEmpty());
  EXPECT_THAT(box.sys.calls("rmdir"), ElementsAre("rmdir /var/tmp/usb/my disk", "rmdir /var/tmp/usb/sdx1"));
}

TEST(CheckMnt, MountPathsAreDecodedAsTheKernelWritesThem) {
  struct Case {
    const char* written;
    const char* folder;
  };
  // Only a backslash and one of the four codes the kernel writes is an escape.
  const Case cases[] = {
      {"my\\040disk", "my disk"},
      {"my\\011disk", "my\tdisk"},
      {"my\\012disk", "my\ndisk"},
      {"my\\134disk", "my\\disk"},
      {"\\040\\040x\\040", "  x "},
      {"my\\0400", "my 0"},
      {"my\\134040", "my\\040"},
      {"my\\134\\134", "my\\\\"},
      {"my\\disk", "my\\disk"},
      {"my\\04", "my\\04"},
      {"my\\", "my\\"},
      {"my\\04x0", "my\\04x0"},
      {"my\\\\040", "my\\ "},
      {"my\\000disk", "my\\000disk"},  // a NUL would cut the name short
      {"my\\101", "my\\101"},
  };
  for (const Case& c : cases) {
    Box box;  // a pulled medium
    box.mounts += std::string("/dev/sdx1 /var/tmp/usb/") + c.written + " vfat rw 0 0\n";
    box.pass();
    EXPECT_EQ(table[0].mnt, "/var/tmp/usb/" + std::string(c.folder)) << c.written;
    EXPECT_EQ(box.released(), V{"usbmount vorlank_umount " + std::string(c.folder)}) << c.written;
  }
}

TEST(CheckMnt, TheDeviceOfAMountIsDecodedToo) {
  Box box;
  box.list("sdq\\1");  // /proc/partitions lists names as they are
  box.mount("sdq\\1", "/var/tmp/usb/q1");
  ASSERT_THAT(box.mounts, ::testing::HasSubstr("/dev/sdq\\1341 "));
  box.pass();
  EXPECT_STREQ(table[0].part, "q\\1");
  EXPECT_STREQ(table[0].mnt, "/var/tmp/usb/q1");
  EXPECT_THAT(box.sys.log, Contains("read /dev/sdq\\1 128"));
  EXPECT_THAT(box.released(), IsEmpty());
}

// The table's 49 characters count the path as it is: an escape is one.
TEST(CheckMnt, APathFitsTheTableByItsOwnLength) {
  for (size_t length : {49u, 50u}) {
    std::string path = path_of_length(length);
    path[20] = ' ';
    path[30] = '\t';
    path[40] = '\\';
    Box box;
    box.list("sda1");
    box.mount("sda1", path);
    box.sys.node("/dev/sda1")->read_errno = EIO;
    box.pass();
    EXPECT_EQ(box.released(), length == 49 ? V{"usbmount vorlank_umount " + path.substr(13)} : V{}) << length;
  }
}

TEST(CheckMnt, FoldersOfTheMountRoot) {
  Box box;
  box.list("sda");
  box.list("sda1");
  box.mount("sda1", "/var/tmp/usb/sda1");
  box.sys.folder("/var/tmp/usb/sda");          // its name is part of sda1's path
  box.sys.folder("/var/tmp/usb/.sdc1");        // hidden
  box.sys.file("/var/tmp/usb/notes");          // no folder
  box.sys.link("/var/tmp/usb/sdd1", "/var/tmp/usb/sde1");
  box.sys.folder("/var/tmp/usb/sde1");         // empty, unused
  box.sys.file("/var/tmp/usb/sdf1/DCIM/a.jpg");  // unused but holds files
  box.pass();
  EXPECT_THAT(box.sys.calls("rmdir"), ElementsAre("rmdir /var/tmp/usb/sde1", "rmdir /var/tmp/usb/sdf1"));
  for (const char* kept : {"sda", "sda1", ".sdc1", "notes", "sdd1", "sdf1"}) {
    EXPECT_TRUE(box.sys.exists(std::string("/var/tmp/usb/") + kept)) << kept;
  }
  EXPECT_FALSE(box.sys.exists("/var/tmp/usb/sde1"));
}

TEST(CheckMnt, RereadList) {
  struct Case {
    const char* what;
    V listed;
    V mounted;
    std::string list;
  };
  const std::string b_to_f = "/dev/sdb /dev/sdc /dev/sdd /dev/sde /dev/sdf ";
  const Case cases[] = {
      {"no storage at all", {}, {}, "/dev/sda " + b_to_f},
      {"a disk covered by its mounted partition", {"sda", "sda1"}, {"sda1"}, b_to_f},
      {"an unmounted partition", {"sda", "sda1"}, {}, "/dev/sda " + b_to_f},
      {"two unmounted partitions of one disk",
       {"sdc", "sdc1", "sdc2"},
       {},
       "/dev/sdc /dev/sda /dev/sdb /dev/sdd /dev/sde /dev/sdf "},
      {"one of two partitions unmounted", {"sda", "sda1", "sda2"}, {"sda1"}, "/dev/sda " + b_to_f},
      {"a disk without partitions", {"sdb"}, {}, "/dev/sdb /dev/sda /dev/sdc /dev/sdd /dev/sde /dev/sdf "},
      {"a whole disk mounted", {"sdb"}, {"sdb"}, "/dev/sda /dev/sdc /dev/sdd /dev/sde /dev/sdf "},
      {"a disk g, covered", {"sdg", "sdg1"}, {"sdg1"}, "/dev/sda " + b_to_f},
      {"a disk g with an unmounted partition", {"sdg", "sdg1"}, {}, "/dev/sdg /dev/sda " + b_to_f},
      {"six disks, all mounted",
       {"sda", "sda1", "sdb", "sdb1", "sdc", "sdc1", "sdd", "sdd1", "sde", "sde1", "sdf", "sdf1"},
       {"sda1", "sdb1", "sdc1", "sdd1", "sde1", "sdf1"},
       ""},
  };
  for (const Case& c : cases) {
    Box box;
    for (const auto& name : c.listed) box.list(name);
    for (const auto& name : c.mounted) box.mount(name, "/var/tmp/usb/" + name);
    box.pass();
    EXPECT_EQ(box.list_text(), c.list) << c.what;
    std::string letters;
    for (size_t i = 7; i < c.list.size(); i += 9) letters += c.list[i];
    EXPECT_EQ(box.reread(), letters) << c.what;
    EXPECT_THAT(box.released(), IsEmpty()) << c.what;
  }
}

TEST(CheckMnt, ReturnsTheResultOfTheLastDiskThatCouldBeReread) {
  for (int rc : {0, -1}) {
    Box box;
    box.sys.device("/dev/sdc").ioctl = [](unsigned long, void*) { return 0; };
    box.sys.device("/dev/sdd").ioctl = [rc](unsigned long, void*) { return rc < 0 ? (errno = EBUSY, -1) : 0; };
    EXPECT_EQ(box.pass(), rc);
  }
  Box none;
  EXPECT_EQ(none.pass(), -1);
}

TEST(CheckMnt, OfTwoMountsWithoutPartitionOnlyTheLastIsReleasedInAPass) {
  Box box;
  box.mount("sdx1", "/var/tmp/usb/sdx1");
  box.mount("sdy1", "/var/tmp/usb/sdy1");
  box.sys.folder("/var/tmp/usb/sdz1");  // kept while a pulled medium is mounted
  box.pass();
  EXPECT_EQ(box.released(), V{"usbmount vorlank_umount sdy1"});
  EXPECT_THAT(box.sys.calls("rmdir"), IsEmpty());
  box.pass();
  EXPECT_EQ(box.released(), V{"usbmount vorlank_umount sdx1"});
  box.pass();
  EXPECT_THAT(box.released(), IsEmpty());
  EXPECT_EQ(box.sys.calls("rmdir").size(), 3u);
}

TEST(CheckMnt, ProcFilesAndTheMountRootThatCantBeOpenedSkipTheirSteps) {
  Box box;
  box.list("sda");
  box.list("sda1");
  box.mount("sda1", "/var/tmp/usb/sda1");
  box.sys.fault = [](const std::string& op, const std::string& path) {
    return op == "open" && path == "/proc/mounts" ? EACCES : 0;
  };
  box.pass();
  EXPECT_THAT(box.sys.calls("rmdir"), ElementsAre("rmdir /var/tmp/usb/sda1"));
  EXPECT_EQ(box.reread(), "abcdef");  // sda1 looks unmounted

  box.sys.fault = [](const std::string& op, const std::string&) {
    return op == "open" || op == "opendir" ? EACCES : 0;
  };
  box.pass();
  EXPECT_THAT(box.sys.calls("rmdir"), IsEmpty());
  EXPECT_THAT(box.released(), IsEmpty());
  EXPECT_EQ(box.list_text(), "/dev/sda /dev/sdb /dev/sdc /dev/sdd /dev/sde /dev/sdf ");
}

// Names that do not fit the table are never cut: a cut mount path would hand
// usbmount another folder, a cut partition name would match another partition.
TEST(CheckMnt, APartitionNameTooLongForTheTableIsLeftAlone) {
  Box box;
  box.list("sdabcdefghi");  // 9 characters after sd: fits
  box.list("sdabcdefghij");
  box.mount("sdabcdefghi", "/var/tmp/usb/long9");
  box.mount("sdabcdefghij", "/var/tmp/usb/long10");
  box.sys.node("/dev/sdabcdefghi")->read_errno = EIO;
  box.sys.node("/dev/sdabcdefghij")->read_errno = EIO;
  box.pass();
  EXPECT_STREQ(table[0].part, "abcdefghi");
  EXPECT_STREQ(table[1].part, "");
  // Not recorded, so its mount may not be taken for that of a pulled medium.
  EXPECT_EQ(box.released(), V{"usbmount vorlank_umount long9"});
  EXPECT_THAT(box.sys.log, ::testing::Not(Contains("open /dev/sdabcdefghij")));
}

TEST(CheckMnt, AMountPathTooLongForTheTableIsNeverCut) {
  // 49 characters fit: released by its whole folder name.
  Box fits;
  fits.list("sda");
  fits.list("sda1");
  fits.mount("sda1", path_of_length(49));
  fits.sys.node("/dev/sda1")->read_errno = EIO;
  fits.pass();
  EXPECT_EQ(fits.released(), V{"usbmount vorlank_umount " + path_of_length(49).substr(13)});

  // 50 do not: the partition counts as mounted and is read-tested, but its
  // folder can't be named, so it is never released.
  Box box;
  box.list("sda");
  box.list("sda1");
  box.mount("sda1", path_of_length(50));
  box.pass();
  EXPECT_EQ(box.reread(), "bcdef");
  EXPECT_THAT(box.sys.log, Contains("read /dev/sda1 128"));
  box.sys.node("/dev/sda1")->read_errno = EIO;
  box.pass();
  EXPECT_THAT(box.released(), IsEmpty());
  EXPECT_EQ(box.reread(), "abcdef");
  EXPECT_TRUE(box.sys.exists(path_of_length(50)));

  // A line longer than the line buffer arrives in pieces: a path that runs to
  // the end of a piece may be cut, whatever its length there.
  Box cut;
  cut.list("sda1");
  cut.mounts += "/dev/sda1 /var/tmp/usb/" + std::string(600, 'q') + " vfat rw 0 0\n";
  cut.sys.device("/dev/sda1");  // unreadable
  cut.pass();
  EXPECT_THAT(cut.released(), IsEmpty());
  EXPECT_THAT(cut.sys.log, Contains("open /dev/sda1"));

  // Even a short one: here the first piece ends in "/var/tmp/usb/sda1" of
  // the mount on sda10's folder.
  Box tail;
  tail.list("sda1");
  const std::string source = "/" + std::string(483, 's') + "/dev/sda1";
  const size_t line = tail.mounts.size();
  tail.mounts += source + " /var/tmp/usb/sda10 vfat rw 0 0\n";
  ASSERT_EQ(tail.mounts.find("sda10") + 4 - line, 511u);  // the "0" begins the second piece
  tail.sys.device("/dev/sda1");
  tail.pass();
  EXPECT_STRNE(table[0].mnt, "/var/tmp/usb/sda1");
  EXPECT_THAT(tail.released(), IsEmpty());
}

TEST(CheckMnt, AMountWithoutPartitionWhosePathIsTooLongIsLeftAlone) {
  for (size_t length : {49u, 50u}) {
    Box box;
    box.mount("sdx1", path_of_length(length));
    box.sys.folder("/var/tmp/usb/sdb1");
    box.pass();
    if (length == 49) {
      EXPECT_EQ(box.released(), V{"usbmount vorlank_umount " + path_of_length(49).substr(13)});
      EXPECT_THAT(box.sys.calls("rmdir"), IsEmpty());
    } else {
      EXPECT_THAT(box.released(), IsEmpty());
      EXPECT_THAT(box.sys.calls("rmdir"), Contains("rmdir /var/tmp/usb/sdb1"));
    }
  }
}

TEST(CheckMnt, APartitionNameCutByTheLineReaderIsNotRecorded) {
  Box box;
  box.list("sda");
  box.list("sda1");
  // sda10, on a line so long that its first piece ends in "sda1".
  box.partitions += std::string(511 - 4, ' ') + "sda10\n";
  box.mount("sda1", "/var/tmp/usb/sda1");
  box.mount("sda10", "/var/tmp/usb/sda10");
  box.pass();
  EXPECT_STREQ(table[1].part, "a1");
  EXPECT_STREQ(table[1].mnt, "/var/tmp/usb/sda1");
  EXPECT_STREQ(table[2].part, "");
  EXPECT_THAT(box.released(), IsEmpty());  // sda10 is listed, only not recorded
}

TEST(CheckMnt, MoreThan49PartitionsFillTheTableButNeverPassIt) {
  Box box;
  box.list("sda");
  for (int i = 1; i < 60; ++i) box.list("sda" + std::to_string(i));
  box.mount("sda5", "/var/tmp/usb/sda5");
  box.mount("sda55", "/var/tmp/usb/sda55");
  box.sys.node("/dev/sda55")->read_errno = EIO;
  box.pass();
  EXPECT_STREQ(table[48].part, "a48");
  EXPECT_STREQ(table[49].part, "");
  EXPECT_STREQ(table[49].mnt, "");
  EXPECT_STREQ(table[5].mnt, "/var/tmp/usb/sda5");
  // sda55 is listed beyond the table: its mount is no pulled medium's.
  EXPECT_THAT(box.released(), IsEmpty());
  EXPECT_THAT(box.sys.calls("read"), Contains("read /dev/sda5 128"));
  EXPECT_TRUE(box.sys.exists("/var/tmp/usb/sda55"));

  // 49 fill it exactly; the free entry behind them takes a pulled medium.
  Box full;
  full.list("sda");
  for (int i = 1; i < 49; ++i) full.list("sda" + std::to_string(i));
  full.mount("sdz1", "/var/tmp/usb/sdz1");
  full.pass();
  EXPECT_STREQ(table[48].part, "a48");
  EXPECT_STREQ(table[49].mnt, "/var/tmp/usb/sdz1");
  EXPECT_EQ(full.released(), V{"usbmount vorlank_umount sdz1"});
}

// 60 partitions of one disk: sda and sda1 to sda48 fill the table, sda49 to
// sda59 are listed beyond it.
void list_60(Box& box) {
  box.list("sda");
  for (int i = 1; i < 60; ++i) box.list("sda" + std::to_string(i));
}

TEST(CheckMnt, WithMorePartitionsThanTheTableHoldsTheRecordedMountsAreStillTested) {
  Box box;
  list_60(box);
  box.mount("sda5", "/var/tmp/usb/sda5");
  box.mount("sda48", "/var/tmp/usb/sda48");  // the last one recorded
  box.sys.node("/dev/sda48")->read_errno = EIO;
  box.pass();
  EXPECT_THAT(box.sys.calls("read"), Contains("read /dev/sda5 128"));
  EXPECT_EQ(box.released(), V{"usbmount vorlank_umount sda48"});
  box.pass();
  EXPECT_THAT(box.released(), IsEmpty());
  EXPECT_FALSE(box.sys.exists("/var/tmp/usb/sda48"));
  EXPECT_TRUE(box.sys.exists("/var/tmp/usb/sda5"));
}

// A partition the table does not hold, mounted on /var/tmp/usb/held: one of
// 60, one whose name is too long for the table, one whose line is cut by the
// line reader.
struct Unrecorded {
  const char* what;
  void (*list)(Box& box);
  const char* name;
};
const Unrecorded kUnrecorded[] = {
    {"listed beyond the table", [](Box& box) { list_60(box); }, "sda55"},
    {"a name too long for the table", [](Box& box) { box.list("sdabcdefghij"); }, "sdabcdefghij"},
    {"a name cut by the line reader",
     [](Box& box) { box.partitions += std::string(511 - 4, ' ') + "sda10\n"; }, "sda10"},
};

TEST(CheckMnt, APulledMediumIsReleasedThoughThePartitionListDoesNotFitTheTable) {
  for (const Unrecorded& c : kUnrecorded) {
    for (bool pulled_first : {true, false}) {
      Box box;
      c.list(box);
      if (pulled_first) box.mount("sdz1", "/var/tmp/usb/sdz1");
      box.mount(c.name, "/var/tmp/usb/held");
      if (!pulled_first) box.mount("sdz1", "/var/tmp/usb/sdz1");
      box.pass();
      EXPECT_EQ(box.released(), V{"usbmount vorlank_umount sdz1"}) << c.what << pulled_first;
      EXPECT_THAT(box.sys.calls("rmdir"), IsEmpty()) << c.what << pulled_first;
      box.pass();
      EXPECT_THAT(box.released(), IsEmpty()) << c.what << pulled_first;
      EXPECT_FALSE(box.sys.exists("/var/tmp/usb/sdz1")) << c.what << pulled_first;
      EXPECT_TRUE(box.sys.exists("/var/tmp/usb/held")) << c.what << pulled_first;
    }
  }
}

TEST(CheckMnt, OnlyAListThatDoesNotFitIsReadAgainForAMountTheTableDoesNotKnow) {
  const auto readings = [](const Box& box) {
    const V opens = box.sys.calls("open");
    return std::count(opens.begin(), opens.end(), "open /proc/partitions");
  };
  Box fits;  // a pulled medium, and a list the table holds whole
  fits.list("sda");
  fits.list("sda1");
  fits.mount("sda1", "/var/tmp/usb/sda1");
  fits.mount("sdz1", "/var/tmp/usb/sdz1");
  fits.pass();
  EXPECT_EQ(fits.released(), V{"usbmount vorlank_umount sdz1"});
  EXPECT_EQ(readings(fits), 1);

  Box full;  // 60 partitions, two mounted: one recorded, one not
  list_60(full);
  full.mount("sda1", "/var/tmp/usb/sda1");
  full.mount("sda55", "/var/tmp/usb/sda55");
  full.pass();
  EXPECT_EQ(readings(full), 2);
  EXPECT_THAT(full.released(), IsEmpty());
}

TEST(CheckMnt, AListThatDoesNotFitAndIsNotReadWholeSaysNoMediumIsGone) {
  struct Case {
    const char* what;
    int reading;  // which reading of the list fails: 1, the pass's; 2, the one of sdz1
    int open_err, read_err;
  };
  const Case cases[] = {
      {"the pass's reading can't be opened", 1, ENOMEM, 0},
      {"the pass's reading breaks off", 1, 0, EIO},
      {"sdz1's reading can't be opened", 2, EINTR, 0},
      {"sdz1's reading breaks off", 2, 0, EIO},
  };
  for (const Unrecorded& u : kUnrecorded) {
    for (const Case& c : cases) {
      Box box;
      u.list(box);
      box.mount("sdz1", "/var/tmp/usb/sdz1");
      int readings = 0, reads = 0;
      box.sys.fault = [&](const std::string& op, const std::string& path) {
        if (path != "/proc/partitions") return 0;
        if (op == "open" && ++readings == c.reading) {
          reads = 0;
          return c.open_err;
        }
        return op == "read" && readings == c.reading && ++reads == 2 ? c.read_err : 0;
      };
      box.sys.cut = [](const std::string& op, const std::string& path, size_t n) {
        return op == "read" && path == "/proc/partitions" ? std::min<size_t>(n, 40) : n;
      };
      box.pass();
      EXPECT_THAT(box.released(), IsEmpty()) << u.what << ": " << c.what;
      EXPECT_TRUE(box.sys.exists("/var/tmp/usb/sdz1")) << u.what << ": " << c.what;
    }
  }
}

TEST(CheckMnt, TheLoopsPassReadTests128Bytes) {
  Box box;
  box.list("sda1");
  box.mount("sda1", "/var/tmp/usb/sda1");
  box.sys.file("/proc/partitions", box.partitions);
  box.sys.file("/proc/mounts", box.mounts);
  check_mnt_cycle(box.sys);
  EXPECT_THAT(box.sys.log, Contains("read /dev/sda1 128"));
  EXPECT_THAT(box.sys.calls("sleep"), IsEmpty());
}

}  // namespace
}  // namespace box::storage
