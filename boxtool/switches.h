// The command line of boxtool: which switch runs which job.
#pragma once

#include "boxtool/shared.h"

namespace box {

// Runs the job of the switch at position 1, if any. Unknown switches, and no
// switch at all, run nothing.
void dispatch(Sys& sys, const Args& args);

}  // namespace box
