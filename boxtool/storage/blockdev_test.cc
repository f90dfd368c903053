// Block-device operations: which nodes are opened, how, and what comes back.
#include "boxtool/storage/blockdev.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fs.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tests/fake_sys.h"

namespace box::storage {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The log line of a re-read request; its number differs between ABIs.
std::string reread(const std::string& path) {
  char line[64];
  std::snprintf(line, sizeof line, "ioctl %s 0x%lx", path.c_str(), static_cast<unsigned long>(BLKRRPART));
  return line;
}

// A disk whose re-read answers rc.
test::FakeSys::Node& disk(test::FakeSys& sys, const std::string& path, int rc, const std::string& data = "") {
  // The node is returned by reference so that a test can add errors or read limits to it. rc is
  // captured by value because the handler runs after this function has returned.
  auto& n = sys.device(path, data);
  n.ioctl = [rc](unsigned long request, void*) {
    // Any request but BLKRRPART fails, so a wrong ioctl can't pass for a re-read.
    if (request != BLKRRPART) return errno = ENOTTY, -1;
    if (rc < 0) errno = EBUSY;
    return rc;
  };
  return n;
}

TEST(OpSd, RereadsEachListedDiskInOrderAndKeepsTheLastOpenedResult) {
  test::FakeSys sys;
  disk(sys, "/dev/sdb", -1);
  disk(sys, "/dev/sdc", 0);
  // The blank at the end closes the list rather than starting an empty path. sdb answers -1 and
  // sdc 0, so the 0 shows that the later disk's result replaces the earlier one.
  EXPECT_EQ(op_sd(sys, "/dev/sdb /dev/sdc ", kReread, 0, 0), 0);
  EXPECT_THAT(sys.calls("ioctl"), ElementsAre(reread("/dev/sdb"), reread("/dev/sdc")));
  // The second can't be opened: the first one's result stands.
  EXPECT_EQ(op_sd(sys, "/dev/sdb /dev/sdx ", kReread, 0, 0), -1);
  // act_on hands back the result it was given when the open fails, so sdc's 0 outlives sdx.
  EXPECT_EQ(op_sd(sys, "/dev/sdc /dev/sdx ", kReread, 0, 0), 0);
  EXPECT_EQ(op_sd(sys, "/dev/sdx /dev/sdy", kReread, 0, 0), -1);
  EXPECT_EQ(sys.open_handles(), 0u);
}

TEST(OpSd, ListShapes) {
  struct Case {
    const char* list;
    uint32_t flags;
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {"", 0, {}},
      {"/dev/sda", 0, {"open /dev/sda"}},
      {"/dev/sda /dev/sdb", 0, {"open /dev/sda", "open /dev/sdb"}},
      {"/dev/sda /dev/sdb ", kOnlyFirst, {"open /dev/sda"}},
      {" /dev/sda  /dev/sdb", 0, {"open /dev/sda", "open /dev/sdb"}},  // no empty path is opened
      {" ", 0, {}},
  };
  for (const Case& c : cases) {
    test::FakeSys sys;
    // None of these nodes exists, so the result is -1 throughout and what counts is which opens
    // were tried.
    EXPECT_EQ(op_sd(sys, c.list, kReread, c.flags, 0), -1) << c.list;
    EXPECT_EQ(sys.calls("open"), c.opened) << '"' << c.list << '"';
  }
  test::FakeSys sys;
  // A null list is walked as an empty one: not even an open is tried.
  EXPECT_EQ(op_sd(sys, nullptr, kReread, 0, 0), -1);
  EXPECT_THAT(sys.log, IsEmpty());
}

TEST(OpSd, OpensReadOnlyNonBlockingWithTheSyncBitAndNeverDirect) {
  test::FakeSys sys;
  disk(sys, "/dev/sda", 0);
  op_sd(sys, "/dev/sda", kReread, 0, 0);
  read_sd_part(sys, "/dev/sda");
  const int flags = sys.opened_with["/dev/sda"];
  EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
  EXPECT_TRUE(flags & O_NONBLOCK);
  EXPECT_EQ(flags & O_DIRECT, 0);
  // O_SYNC includes the O_DSYNC bit, so the mask is needed to check the remaining bit by itself.
  EXPECT_EQ(flags & O_SYNC & ~O_DSYNC, O_SYNC & ~O_DSYNC);
#if defined(__mips__)
  EXPECT_EQ(flags, 0x4080);
#endif
}

TEST(OpSd, ReadTestDropsTheCacheThenReadsOnceAndDumpsOnlyAFullBlock) {
  test::FakeSys sys;
  disk(sys, "/dev/sda1", 0, std::string(200, 'x'));
  EXPECT_EQ(op_sd(sys, "/dev/sda1", kReadTest, kOnlyFirst, 128), 128);
  // The order matters: a cache dropped after the read would let the page cache answer for the
  // medium.
  EXPECT_THAT(sys.log, ElementsAre("open /dev/sda1", "shell echo 1 > /proc/sys/vm/drop_caches",
                                   "read /dev/sda1 128", "close /dev/sda1"));
  EXPECT_EQ(sys.output, "");  // no dump without flag 2

  // The low bits ask for the dump and the bits from 8 up hold its stride: 32 here, so the 64 bytes
  // are shown at offsets 0 and 32, and none at 16.
  EXPECT_EQ(op_sd(sys, "/dev/sda1", kReadTest, kDumpBlock | (32u << 8), 64), 64);
  EXPECT_NE(sys.output.find("dump /dev/sda1 0x"), std::string::npos);
  EXPECT_NE(sys.output.find(":00000020(0000000032) 78"), std::string::npos);  // stride 32 from flags >> 8
  EXPECT_EQ(sys.output.find(":00000010("), std::string::npos);

  sys.output.clear();
  sys.node("/dev/sda1")->read_limit = 100;
  // 100 of 128 bytes is still returned as the count; the dump needs got == size.
  EXPECT_EQ(op_sd(sys, "/dev/sda1", kReadTest, kDumpBlock, 128), 100);  // short: no dump
  EXPECT_EQ(sys.output, "");
  sys.node("/dev/sda1")->read_errno = EIO;
  EXPECT_EQ(op_sd(sys, "/dev/sda1", kReadTest, kDumpBlock, 128), -1);
  // One drop for each of the four read tests above: the full 128, the 64, the short one and the
  // failing one.
  EXPECT_EQ(sys.calls("shell").size(), 4u);  // the cache is dropped even before a failing read
}

TEST(OpSd, ReadTestBlockIsFixed) {
  // The block is a fixed buffer: a test read up to its size is read whole,
  // a larger one is none the box makes and reads nothing.
  test::FakeSys sys;
  disk(sys, "/dev/sda", 0, std::string(kMostTestRead + 100, 'x'));
  // A stride of 1024 over 4096 bytes gives offsets 0, 1024, 2048 and 3072, the last being the C00
  // looked for below.
  EXPECT_EQ(op_sd(sys, "/dev/sda", kReadTest, kDumpBlock | (1024u << 8), kMostTestRead), kMostTestRead);
  EXPECT_NE(sys.output.find(":00000C00(0000003072) 78"), std::string::npos);  // the dump reaches the last stride
  sys.log.clear();
  EXPECT_EQ(op_sd(sys, "/dev/sda", kReadTest, 0, kMostTestRead + 1), -1);
  // read_block checks the size before it drops the cache, so one byte too many leaves neither a
  // shell call nor a read in the log.
  EXPECT_THAT(sys.log, ElementsAre("open /dev/sda", "close /dev/sda"));
}

TEST(TestRead, OnlyAFailureOfTheMediumDecides) {
  struct Case {
    int open_errno, read_errno;
    long read_limit;
    int32_t result;
    bool decided;
  };
  // A short read sets no error, so 100 of 128 bytes is decided and the caller compares the count.
  // ENOMEDIUM, ENXIO and EIO speak of the medium; EMFILE, ENFILE, ENOMEM and ENOBUFS are those
  // exhausted() knows, and leave it undecided with the same -1.
  const Case cases[] = {
      {0, 0, -1, 128, true},       {0, 0, 100, 100, true},          {ENOMEDIUM, 0, -1, -1, true},
      {ENXIO, 0, -1, -1, true},    {0, EIO, -1, -1, true},          {EMFILE, 0, -1, -1, false},
      {ENFILE, 0, -1, -1, false},  {ENOMEM, 0, -1, -1, false},      {0, ENOMEM, -1, -1, false},
      {0, ENOBUFS, -1, -1, false},
  };
  for (const Case& c : cases) {
    test::FakeSys sys;
    auto& node = disk(sys, "/dev/sda1", 0, std::string(512, 'x'));
    node.open_errno = c.open_errno;
    node.read_errno = c.read_errno;
    node.read_limit = c.read_limit;
    const TestRead t = test_read(sys, "/dev/sda1", 128);
    EXPECT_EQ(t.result, c.result) << c.open_errno << " " << c.read_errno;
    EXPECT_EQ(t.decided, c.decided) << c.open_errno << " " << c.read_errno;
    EXPECT_EQ(sys.open_handles(), 0u);
  }
}

TEST(OpSd, ReadTestOfSizeZeroAndOtherModesOnlyOpenAndClose) {
  // Size 0 is turned away in read_block; mode 7 is neither a read test nor a re-read, so act_on
  // returns the -1 op_sd started with.
  for (auto [mode, size] : {std::pair<uint8_t, int32_t>{kReadTest, 0}, {7, 128}}) {
    test::FakeSys sys;
    disk(sys, "/dev/sda", 0, "data");
    EXPECT_EQ(op_sd(sys, "/dev/sda", mode, 0, size), -1);
    EXPECT_THAT(sys.log, ElementsAre("open /dev/sda", "close /dev/sda"));
  }
}

TEST(ReadSdPart, ResultOfTheRereadOrMinusOne) {
  test::FakeSys sys;
  disk(sys, "/dev/sda", 0);
  disk(sys, "/dev/sdb", -1);
  EXPECT_EQ(read_sd_part(sys, "/dev/sda"), 0);
  EXPECT_EQ(read_sd_part(sys, "/dev/sdb"), -1);
  EXPECT_EQ(read_sd_part(sys, "/dev/sdc"), -1);
  EXPECT_EQ(sys.open_handles(), 0u);
}

TEST(Switches, RereadSdaPrintsItsCode) {
  test::FakeSys sys;
  char* argv[] = {const_cast<char*>("boxtool"), const_cast<char*>("-4")};
  // No disk exists yet, so this call prints the -1 of the failed open; the one after disk() prints
  // the ioctl's 0.
  reread_sda_job(sys, Args{2, argv});
  disk(sys, "/dev/sda", 0);
  reread_sda_job(sys, Args{2, argv});
  EXPECT_EQ(sys.output, "code:-1\ncode:0\n");
}

TEST(Switches, RereadAllWaitsThenTriesTwentySixDisks) {
  test::FakeSys sys;
  reread_all_job(sys, Args{0, nullptr});
  // One sleep and 26 opens. Every open fails, so no ioctl or close adds a line.
  ASSERT_EQ(sys.log.size(), 27u);
  EXPECT_EQ(sys.log.front(), "sleep 20");
  EXPECT_EQ(sys.log[1], "open /dev/sda");
  EXPECT_EQ(sys.log.back(), "open /dev/sdz");
}

TEST(Switches, RereadOneDiskNeedsAWholeName) {
  struct Case {
    std::vector<const char*> argv;
    std::vector<std::string> opened;
  };
  // "/dev/sd" takes 7 bytes and the terminator 1, which leaves 8 of the 16 for the name:
  // "abcdefgh" just fits and a ninth character does not.
  const Case cases[] = {
      {{"boxtool", "-a", "b"}, {"open /dev/sdb"}},
      {{"boxtool", "-a", "abcdefgh"}, {"open /dev/sdabcdefgh"}},
      {{"boxtool", "-a", "abcdefghi"}, {}},             // would not fit 16 bytes
      {{"boxtool", "-a"}, {}},                          // no operand
      {{"boxtool", "-a", "b /dev/x"}, {"open /dev/sdb /dev/x"}},  // one node, not a list
  };
  for (const Case& c : cases) {
    test::FakeSys sys;
    // The vector has no null at its end; Args::at goes by argc, so the missing operand still comes
    // back as nullptr.
    reread_disk_job(sys, Args{static_cast<int>(c.argv.size()), const_cast<char* const*>(c.argv.data())});
    EXPECT_EQ(sys.calls("open"), c.opened);
  }
}

}  // namespace
}  // namespace box::storage
