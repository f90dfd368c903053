// The mount-point sweeper: the -f loop removes the empty folders under the
// mount root that no mount uses.
#pragma once

#include "boxtool/shared.h"

namespace box::storage {

// Only the start of /proc/mounts is looked at.
inline constexpr size_t kMountsTextSize = 2048;
inline constexpr unsigned kSweepSeconds = 3;

// One cycle: every folder under the mount root whose path the start of the
// mount list does not hold is tried for removal.
void chk_dir_cycle(Sys& sys);

// -f: a cycle every 3 seconds, forever.
[[noreturn]] void chk_dir(Sys& sys, const Args& args);

}  // namespace box::storage
