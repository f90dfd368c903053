// Removes thumbnails whose picture is gone, and the -m job that keeps the
// ".thumbnail" folders of a medium in step with its pictures.
#pragma once

#include "boxtool/shared.h"

namespace box::thumb {

// Walks folder (nullptr: nothing), ".thumbnail" folders included, and
// deletes each JPEG thumbnail .thumbnail/N whose picture N is gone from the
// folder above; with pdf set, .thumbnail/B.xxx stays while that folder holds
// the PDF B.pdf, its extension in any case.
void Thumbnail_del_chk(Sys& sys, const char* folder, int pdf);

// -m FOLDER: thumbnails made, orphans removed, then the page cache dropped.
void maintenance_job(Sys& sys, const Args& args);

}  // namespace box::thumb
