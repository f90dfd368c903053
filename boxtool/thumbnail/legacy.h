// The older thumbnail scan: 72 x 72 thumbnails scaled with convert from the
// Exif thumbnail that jhead takes out of each picture.
#pragma once

#include "boxtool/sys.h"

namespace box::thumb {

// Walks folder (nullptr: nothing) and makes every missing .thumbnail/NAME of
// a JPEG picture: exactly 72 x 72 pixels, sampled from its Exif thumbnail.
void scan_photo(Sys& sys, const char* folder);

}  // namespace box::thumb
