// The settings regions of the first flash partition and their copies to and from the backup.
#pragma once

#include <array>
#include <cstdint>

#include "boxtool/shared.h"

namespace box::flash {

inline constexpr const char* kFirstPartition = "/dev/mtdblock0";
inline constexpr const char* kBackupPartition = "/dev/mtdblock2";
// The regions lie back to back from this offset; their copies from offset 0.
inline constexpr uint32_t kRegionsBase = 0x6000;

struct Region {
  uint32_t start;  // offset in the first partition
  uint32_t end;    // one past the last byte
  const char* backup_name;  // the job name that stands in every line printed
  const char* restore_name;
};

inline constexpr std::array<Region, 3> kRegions = {{
    {0x6000, 0x8000, "hw2backup", "backup2hw"},
    {0x8000, 0xC000, "def2backup", "backup2def"},
    {0xC000, 0x10000, "cur2backup", "backup2cur"},
}};
inline constexpr size_t kHw = 0, kDef = 1, kCur = 2;

static_assert(kRegions[kHw].end == kRegions[kDef].start && kRegions[kDef].end == kRegions[kCur].start,
              "the regions lie back to back");
static_assert(kRegions[kHw].start == kRegionsBase, "the hw copy starts the backup partition");

// Copies [start, end) of the first partition to offset start - 0x6000 of the
// backup partition. The outcome is the one line printed, with name in front.
void partition2backup(Sys& sys, uint32_t start, uint32_t end, const char* name);
// Copies end - start bytes from offset start - 0x6000 of the backup partition
// back to [start, end) of the first partition.
void backup2partition(Sys& sys, uint32_t start, uint32_t end, const char* name);

// The six switches: one region each.
template <size_t R>
void backup_job(Sys& sys, const Args&) {
  partition2backup(sys, kRegions[R].start, kRegions[R].end, kRegions[R].backup_name);
}
template <size_t R>
void restore_job(Sys& sys, const Args&) {
  backup2partition(sys, kRegions[R].start, kRegions[R].end, kRegions[R].restore_name);
}

}  // namespace box::flash
