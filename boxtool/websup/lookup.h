// Process lookup: the id of a running program, from the ps listing or from the
// kernel's process names, and the -d switch that prints it.
#pragma once

#include <cstdint>

#include "boxtool/shared.h"

namespace box::websup {

// Lists the processes with ps into /var/ps and returns the number at the start
// of the first listing line that holds pattern and begins with a non-zero
// number; 0 when there is none. Lines longer than 149 characters are examined
// in pieces.
int32_t find_pid(Sys& sys, const char* pattern);

// The id of the first process under /proc whose kernel name is exactly name;
// when none is, 1 for "init" and 0 for any other name.
int32_t find_pid_by_name(Sys& sys, const char* name);

void find_pid_job(Sys& sys, const Args& args);  // -d

}  // namespace box::websup
