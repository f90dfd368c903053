// The thumbnail jobs of the switch table: where -m and -e begin.
#pragma once

#include "boxtool/shared.h"

namespace box::thumb {

// -m FOLDER: thumbnails made (generate.h), orphans removed (remove.h), then
// the page cache dropped.
void maintenance_job(Sys& sys, const Args& args);

// -e FOLDER: the older 72 x 72 scan (legacy.h).
void legacy_scan_job(Sys& sys, const Args& args);

}  // namespace box::thumb
