// The jobs that belong to no subsystem: media folders, delayed reboot and
// one-time initialisation.
#pragma once

#include "boxtool/shared.h"

namespace box {

void media_folders_job(Sys& sys, const Args& args);  // -b
int sysrbt(Sys& sys);
int onetime_init(Sys& sys);

}  // namespace box
