// Removes thumbnails whose picture is gone, and the part files that no run
// will finish.
#pragma once

#include "boxtool/sys.h"
#include "boxtool/thumbnail/classify.h"

namespace box::thumb {

// Walks folder (nullptr: nothing), ".thumbnail" folders included, and
// deletes each JPEG thumbnail .thumbnail/N whose picture N is gone from the
// folder above; with PDFs among the sources, .thumbnail/B.xxx stays while
// that folder holds the PDF B.pdf, its extension in any case.
void Thumbnail_del_chk(Sys& sys, const char* folder, Sources sources);

}  // namespace box::thumb
