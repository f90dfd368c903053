// The older thumbnail scan: 72 x 72 thumbnails scaled with convert from the
// Exif thumbnail that jhead takes out of each picture.
#pragma once

#include "boxtool/shared.h"

namespace box::thumb {

// The one scratch file every scan passes the embedded thumbnails through.
inline constexpr const char* kScratch = "/var/tmp/tmp.jpg";

// Walks folder (nullptr: nothing) and makes every missing .thumbnail/NAME of
// a JPEG picture: exactly 72 x 72 pixels, sampled from its Exif thumbnail.
void scan_photo(Sys& sys, const char* folder);

// -e FOLDER.
void legacy_scan_job(Sys& sys, const Args& args);

}  // namespace box::thumb
