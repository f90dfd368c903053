// The region copies: which bytes move between which offsets, and the line each outcome prints.
#include "boxtool/flash/regions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fs.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fake_sys.h"

namespace box::flash {
namespace {

using ::testing::ElementsAreArray;

constexpr size_t kPartSize = 0x20000;
constexpr size_t kBackupSize = 0x10000;

// Bytes that differ from one offset to the next and from one device to the other.
std::string pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + (i >> 8) * 7 + seed) & 0xff);
  return s;
}

// Where two device images first differ, or "same": the images are too long to print.
std::string diff(const std::string& a, const std::string& b) {
  if (a == b) return "same";
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "differ from offset " + std::to_string(i) + " (sizes " + std::to_string(a.size()) + ", " +
         std::to_string(b.size()) + ")";
}

struct Flash : ::testing::Test {
  test::FakeSys sys;
  const std::string part = pattern(kPartSize, 1);
  const std::string backup = pattern(kBackupSize, 101);
  void SetUp() override {
    sys.device(kFirstPartition, part);
    sys.device(kBackupPartition, backup);
  }
  // What a device should hold: before, with the bytes at offset replaced by src.
  static std::string with(std::string before, size_t offset, const std::string& src) {
    return before.replace(offset, src.size(), src);
  }
};

enum Direction { kBackup, kRestore };

void run(test::FakeSys& sys, Direction d, size_t r) {
  const Region& region = kRegions[r];
  if (d == kBackup) {
    partition2backup(sys, region.start, region.end, region.backup_name);
  } else {
    backup2partition(sys, region.start, region.end, region.restore_name);
  }
}

TEST_F(Flash, EachJobMovesExactlyItsRegionAndSyncsBeforeItReportsSuccess) {
  struct Case {
    Direction direction;
    size_t region;
    size_t from, to, size;  // source and destination offsets
    const char* line;
    std::vector<std::string> calls;
  };
  // Before the write the end of the region is sought on the destination:
  // the partition must take the region whole.
  const Case cases[] = {
      {kBackup, kHw, 0x6000, 0x0000, 0x2000, "hw2backup:Write to backup partition successful.\n\n",
       {"open /dev/mtdblock0", "open /dev/mtdblock2", "seek /dev/mtdblock0 24576", "read /dev/mtdblock0 8192",
        "seek /dev/mtdblock2 8192", "seek /dev/mtdblock2 0",
        "write /dev/mtdblock2 8192", "fsync /dev/mtdblock2", "close /dev/mtdblock2", "close /dev/mtdblock0"}},
      {kBackup, kDef, 0x8000, 0x2000, 0x4000, "def2backup:Write to backup partition successful.\n\n",
       {"open /dev/mtdblock0", "open /dev/mtdblock2", "seek /dev/mtdblock0 32768", "read /dev/mtdblock0 16384",
        "seek /dev/mtdblock2 8192", "seek /dev/mtdblock2 24576", "seek /dev/mtdblock2 8192",
        "write /dev/mtdblock2 16384", "fsync /dev/mtdblock2", "close /dev/mtdblock2",
        "close /dev/mtdblock0"}},
      {kBackup, kCur, 0xC000, 0x6000, 0x4000, "cur2backup:Write to backup partition successful.\n\n",
       {"open /dev/mtdblock0", "open /dev/mtdblock2", "seek /dev/mtdblock0 49152", "read /dev/mtdblock0 16384",
        "seek /dev/mtdblock2 24576", "seek /dev/mtdblock2 40960", "seek /dev/mtdblock2 24576",
        "write /dev/mtdblock2 16384", "fsync /dev/mtdblock2", "close /dev/mtdblock2",
        "close /dev/mtdblock0"}},
      // A restore positions both descriptors before it reads.
      {kRestore, kHw, 0x0000, 0x6000, 0x2000, "backup2hw:Write partition successful.\n\n",
       {"open /dev/mtdblock0", "open /dev/mtdblock2", "seek /dev/mtdblock0 24576", "read /dev/mtdblock2 8192",
        "seek /dev/mtdblock0 32768", "seek /dev/mtdblock0 24576",
        "write /dev/mtdblock0 8192", "fsync /dev/mtdblock0", "close /dev/mtdblock2", "close /dev/mtdblock0"}},
      {kRestore, kDef, 0x2000, 0x8000, 0x4000, "backup2def:Write partition successful.\n\n",
       {"open /dev/mtdblock0", "open /dev/mtdblock2", "seek /dev/mtdblock0 32768", "seek /dev/mtdblock2 8192",
        "read /dev/mtdblock2 16384", "seek /dev/mtdblock0 49152", "seek /dev/mtdblock0 32768",
        "write /dev/mtdblock0 16384", "fsync /dev/mtdblock0", "close /dev/mtdblock2",
        "close /dev/mtdblock0"}},
      {kRestore, kCur, 0x6000, 0xC000, 0x4000, "backup2cur:Write partition successful.\n\n",
       {"open /dev/mtdblock0", "open /dev/mtdblock2", "seek /dev/mtdblock0 49152", "seek /dev/mtdblock2 24576",
        "read /dev/mtdblock2 16384", "seek /dev/mtdblock0 65536", "seek /dev/mtdblock0 49152",
        "write /dev/mtdblock0 16384", "fsync /dev/mtdblock0", "close /dev/mtdblock2",
        "close /dev/mtdblock0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    test::FakeSys fresh;
    fresh.device(kFirstPartition, part);
    fresh.device(kBackupPartition, backup);
    run(fresh, c.direction, c.region);
    EXPECT_EQ(fresh.output, c.line);
    // After its sync the region is read back from the destination, the
    // device's cache dropped first, 512 bytes at a time.
    const std::string dest = c.direction == kBackup ? kBackupPartition : kFirstPartition;
    char flush[32];
    std::snprintf(flush, sizeof flush, "0x%lx", static_cast<unsigned long>(BLKFLSBUF));  // its number is the target's
    std::vector<std::string> back = {"ioctl " + dest + " " + flush, "seek " + dest + " " + std::to_string(c.to)};
    for (size_t n = 0; n < c.size; n += 512) back.push_back("read " + dest + " 512");
    std::vector<std::string> calls = c.calls;
    calls.insert(std::find(calls.begin(), calls.end(), "fsync " + dest) + 1, back.begin(), back.end());
    EXPECT_THAT(fresh.log, ElementsAreArray(calls));
    if (c.direction == kBackup) {
      EXPECT_EQ(diff(fresh.content(kFirstPartition), part), "same");
      EXPECT_EQ(diff(fresh.content(kBackupPartition), with(backup, c.to, part.substr(c.from, c.size))), "same");
      EXPECT_EQ(fresh.opened_with[kFirstPartition], O_RDONLY | O_NONBLOCK);
      EXPECT_EQ(fresh.opened_with[kBackupPartition], O_RDWR);
    } else {
      EXPECT_EQ(diff(fresh.content(kBackupPartition), backup), "same");
      EXPECT_EQ(diff(fresh.content(kFirstPartition), with(part, c.to, backup.substr(c.from, c.size))), "same");
      EXPECT_EQ(fresh.opened_with[kFirstPartition], O_RDWR);
      EXPECT_EQ(fresh.opened_with[kBackupPartition], O_RDONLY | O_NONBLOCK);
    }
    EXPECT_EQ(fresh.open_handles(), 0u);
  }
}

TEST_F(Flash, ThreeBackupsFillTheBackupPartitionBackToBackAndRestoreUndoesAChange) {
  for (size_t r : {kCur, kHw, kDef}) run(sys, kBackup, r);
  EXPECT_EQ(diff(sys.content(kBackupPartition), with(backup, 0, part.substr(0x6000, 0xA000))), "same");

  // The settings change, then the backups are put back.
  const std::string changed = with(part, 0x6000, std::string(0xA000, '\x5a'));
  sys.device(kFirstPartition, changed);
  for (size_t r : {kHw, kDef, kCur}) run(sys, kRestore, r);
  EXPECT_EQ(diff(sys.content(kFirstPartition), part), "same");
}

TEST_F(Flash, EveryFailurePrintsItsOneLineAndAFailureBeforeTheWriteLeavesTheDestinationAlone) {
  struct Case {
    Direction direction;
    size_t region;
    std::string op, path;  // the call that fails; op "missing" removes the node, "short" shortens the call
    const char* line;
    bool untouched;  // the destination still holds what it held
  };
  const std::string p0 = kFirstPartition, p2 = kBackupPartition;
  const Case cases[] = {
      {kBackup, kHw, "missing", p0, "hw2backup:Open mtdblock0 error.\n", true},
      {kBackup, kHw, "missing", p2, "hw2backup:Open mtdblock2 error.\n", true},
      {kBackup, kCur, "seek", p0, "cur2backup:lseek error\n", true},
      {kBackup, kDef, "read", p0, "def2backup:read error.\n", true},
      {kBackup, kDef, "short read", p0, "def2backup:read error.\n", true},
      {kBackup, kCur, "seek", p2, "cur2backup:lseek error\n", true},
      {kBackup, kHw, "write", p2, "hw2backup:wr error.\n", true},
      {kBackup, kCur, "fsync", p2, "cur2backup:wr error.\n", false},
      {kRestore, kHw, "missing", p0, "backup2hw:Open mtdblock0 error.\n", true},
      {kRestore, kCur, "missing", p2, "backup2cur:Open mtdblock2 error.\n", true},
      {kRestore, kDef, "seek", p0, "backup2def:lseek error\n", true},
      {kRestore, kDef, "seek", p2, "backup2def:lseek2 error\n", true},
      {kRestore, kCur, "read", p2, "backup2cur:read BACKUP error.\n", true},
      {kRestore, kHw, "short read", p2, "backup2hw:read BACKUP error.\n", true},
      {kRestore, kHw, "write", p0, "backup2hw:wr Partition error.\n", true},
      {kRestore, kDef, "fsync", p0, "backup2def:wr Partition error.\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op + " " + c.path + ": " + c.line);
    test::FakeSys fresh;
    fresh.device(kFirstPartition, part);
    fresh.device(kBackupPartition, backup);
    if (c.op == "missing") {
      fresh.unlink(c.path.c_str());
    } else if (c.op == "short read") {
      fresh.node(c.path)->read_limit = 0x1000;
    } else {
      fresh.fault = [&c](const std::string& op, const std::string& path) {
        return op == c.op && path == c.path ? EIO : 0;
      };
    }
    fresh.log.clear();
    run(fresh, c.direction, c.region);
    EXPECT_EQ(fresh.output, c.line);
    // The source is never written; the destination only once the region is read whole.
    const std::string& dest = c.direction == kBackup ? p2 : p0;
    for (const auto& [path, before] : {std::pair{p0, part}, std::pair{p2, backup}}) {
      if (c.op == "missing" && path == c.path) continue;
      if (path != dest || c.untouched) {
        EXPECT_EQ(diff(fresh.content(path), before), "same") << path;
      }
    }
    EXPECT_EQ(fresh.open_handles(), 0u);
  }
}

TEST_F(Flash, AWriteThatTakesPartOfTheRegionIsFollowedByTheRestAndOnlyAWholeRegionIsReportedDone) {
  struct Case {
    Direction direction;
    size_t region;
    int fails_at;  // the write that fails after the first short one; 0: none
    const char* line;
  };
  const Case cases[] = {
      {kBackup, kDef, 0, "def2backup:Write to backup partition successful.\n\n"},
      {kRestore, kCur, 0, "backup2cur:Write partition successful.\n\n"},
      {kBackup, kHw, 2, "hw2backup:wr error.\n"},
      {kRestore, kDef, 3, "backup2def:wr Partition error.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    test::FakeSys fresh;
    fresh.device(kFirstPartition, part);
    fresh.device(kBackupPartition, backup);
    const std::string& dest = c.direction == kBackup ? kBackupPartition : kFirstPartition;
    fresh.node(dest)->write_limit = 0x1000;  // the driver takes 4 KiB at a time
    int writes = 0;
    fresh.fault = [&](const std::string& op, const std::string&) { return op == "write" && ++writes == c.fails_at ? EIO : 0; };
    run(fresh, c.direction, c.region);
    EXPECT_EQ(fresh.output, c.line);
    const Region& r = kRegions[c.region];
    const size_t size = r.end - r.start;
    if (c.fails_at == 0) {
      EXPECT_EQ(fresh.calls("write").size(), size / 0x1000);
      const std::string whole = c.direction == kBackup ? with(backup, r.start - kRegionsBase, part.substr(r.start, size))
                                                       : with(part, r.start, backup.substr(r.start - kRegionsBase, size));
      EXPECT_EQ(diff(fresh.content(dest), whole), "same");
      EXPECT_EQ(fresh.calls("fsync").size(), 1u);
    } else {
      EXPECT_EQ(writes, c.fails_at);  // none after the one that failed
      EXPECT_TRUE(fresh.calls("fsync").empty());
    }
    EXPECT_EQ(fresh.open_handles(), 0u);
  }
}

TEST_F(Flash, ACopyOntoADeviceThatDropsDataIsAWriteError) {
  // The write and its sync succeed, yet the device keeps only part of the
  // region: only the read back tells.
  struct Case {
    Direction direction;
    size_t region;
    long stores_below;  // the destination keeps no byte at or past this offset
    const char* line;
  };
  const Case cases[] = {
      {kBackup, kDef, 0x2000 + 0x2000, "def2backup:wr error.\n"},         // half of def's 16 KiB
      {kBackup, kHw, 0x1fff, "hw2backup:wr error.\n"},                    // all but its last byte
      {kBackup, kCur, 0x6000, "cur2backup:wr error.\n"},                  // none of it
      {kBackup, kCur, 0xA000, "cur2backup:Write to backup partition successful.\n\n"},
      {kRestore, kDef, 0x8000 + 0x2000, "backup2def:wr Partition error.\n"},
      {kRestore, kHw, 0x6001, "backup2hw:wr Partition error.\n"},
      {kRestore, kCur, 0x10000, "backup2cur:Write partition successful.\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    test::FakeSys fresh;
    fresh.device(kFirstPartition, part);
    fresh.device(kBackupPartition, backup);
    const std::string& dest = c.direction == kBackup ? kBackupPartition : kFirstPartition;
    fresh.node(dest)->stores_below = c.stores_below;
    run(fresh, c.direction, c.region);
    EXPECT_EQ(fresh.output, c.line);
    EXPECT_EQ(fresh.calls("fsync").size(), 1u);
    EXPECT_EQ(fresh.open_handles(), 0u);
  }
}

TEST_F(Flash, AReadBackThatFailsOrComesUpShortIsAWriteError) {
  struct Case {
    Direction direction;
    size_t region;
    int read_fails;  // which read after the write fails; with cut, comes up empty
    bool empty;
    const char* line;
  };
  const Case cases[] = {
      {kBackup, kDef, 1, false, "def2backup:wr error.\n"},
      {kBackup, kHw, 16, false, "hw2backup:wr error.\n"},
      {kRestore, kCur, 32, false, "backup2cur:wr Partition error.\n"},
      {kRestore, kHw, 3, true, "backup2hw:wr Partition error.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    test::FakeSys fresh;
    fresh.device(kFirstPartition, part);
    fresh.device(kBackupPartition, backup);
    const std::string& dest = c.direction == kBackup ? kBackupPartition : kFirstPartition;
    int reads = 0;
    auto read_back = [&](const std::string& op, const std::string& path) {
      return op == "read" && path == dest && !fresh.calls("fsync").empty() && ++reads == c.read_fails;
    };
    if (c.empty) {
      fresh.cut = [&](const std::string& op, const std::string& path, size_t count) {
        return read_back(op, path) ? size_t{0} : count;
      };
    } else {
      fresh.fault = [&](const std::string& op, const std::string& path) { return read_back(op, path) ? EIO : 0; };
    }
    run(fresh, c.direction, c.region);
    EXPECT_EQ(fresh.output, c.line);
    EXPECT_EQ(reads, c.read_fails);  // the read back stops at the failure
    EXPECT_EQ(fresh.open_handles(), 0u);
  }
}

TEST_F(Flash, APartitionThatEndsInsideTheRegionIsNotCopied) {
  // The source ends 16 bytes into cur: the read comes back short.
  sys.device(kFirstPartition, part.substr(0, 0xC010));
  run(sys, kBackup, kCur);
  EXPECT_EQ(sys.output, "cur2backup:read error.\n");
  EXPECT_EQ(diff(sys.content(kBackupPartition), backup), "same");
  EXPECT_TRUE(sys.calls("write").empty());
}

TEST_F(Flash, ADestinationPartitionThatEndsInsideTheRegionIsLeftAsItWas) {
  // The partitions are block devices of a fixed size: the kernel writes up to
  // the end and refuses the rest, and refuses a seek past the end.
  struct Case {
    Direction direction;
    size_t region;
    size_t size;  // of the destination
    const char* line;
  };
  const Case cases[] = {
      {kBackup, kCur, 0x8000, "cur2backup:wr error.\n"},  // ends inside cur's copy
      {kBackup, kHw, 0x1000, "hw2backup:wr error.\n"},
      {kBackup, kCur, 0x6000, "cur2backup:wr error.\n"},  // ends where cur's copy starts
      {kBackup, kCur, 0xA000, "cur2backup:Write to backup partition successful.\n\n"},  // ends with it
      {kRestore, kCur, 0xE000, "backup2cur:wr Partition error.\n"},  // ends inside cur
      {kRestore, kHw, 0x7000, "backup2hw:wr Partition error.\n"},
      {kRestore, kDef, 0x7000, "backup2def:lseek error\n"},  // ends before def
      {kRestore, kCur, 0x10000, "backup2cur:Write partition successful.\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    test::FakeSys fresh;
    const std::string small_part = part.substr(0, c.size), small_backup = backup.substr(0, c.size);
    fresh.device(kFirstPartition, c.direction == kRestore ? small_part : part).fixed_size = true;
    fresh.device(kBackupPartition, c.direction == kBackup ? small_backup : backup).fixed_size = true;
    run(fresh, c.direction, c.region);
    EXPECT_EQ(fresh.output, c.line);
    const Region& r = kRegions[c.region];
    const size_t size = r.end - r.start;
    const bool done = c.line[std::strlen(c.line) - 2] == '\n';
    if (c.direction == kBackup) {
      EXPECT_EQ(diff(fresh.content(kBackupPartition),
                     done ? with(small_backup, r.start - kRegionsBase, part.substr(r.start, size)) : small_backup),
                "same");
    } else {
      EXPECT_EQ(diff(fresh.content(kFirstPartition),
                     done ? with(small_part, r.start, backup.substr(r.start - kRegionsBase, size)) : small_part),
                "same");
    }
    if (!done) {
      EXPECT_TRUE(fresh.calls("write").empty());
    }
    EXPECT_EQ(fresh.open_handles(), 0u);
  }
}

}  // namespace
}  // namespace box::flash
