// Gives the pictures (and PDFs) under a folder their thumbnail in the
// ".thumbnail" folder beside them, cut from the Exif thumbnail they carry.
#pragma once

#include "boxtool/sys.h"
#include "boxtool/thumbnail/classify.h"

namespace box::thumb {

// Walks folder (nullptr: nothing) and makes every missing .thumbnail/NAME of
// a picture, and with PDFs among the sources every missing .thumbnail/B.JPG
// of a PDF B.pdf, with three jhead runs. A present thumbnail is never renewed.
void scan_photo_to_thumbnail(Sys& sys, const char* folder, Sources sources);

}  // namespace box::thumb
