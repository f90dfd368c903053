// The command line of boxtool: which switch runs which job.
#pragma once

#include "boxtool/shared.h"

namespace box {

// Runs the job of the switch at position 1, if any. Unknown switches, and no
// switch at all, run nothing.
void dispatch(Sys& sys, const Args& args);

// Whether that switch's job is one of the endless loops (-3, -f, -c, -j).
bool resident(const Args& args);

}  // namespace box
