// Reading JPEG files without decoding them: whether a file jhead or convert
// wrote is a whole JPEG, and whether a picture's header is light enough to
// hand to jhead.
#pragma once

#include <sys/types.h>

#include "boxtool/sys.h"

namespace box::thumb {

// Whether the entry name of the folder dir (AT_FDCWD: a path) holds a whole
// JPEG: FF D8 first, then whole segments up to the scan with one frame header
// (SOFn) among them, and FF D9 after the scan at the end of the file. A file
// that jhead or convert cut short on a full card fails one of these. A link
// is never followed.
bool whole_jpeg(Sys& sys, int dir, const char* name);

// As whole_jpeg, and then on the card: FAT writes a file's data and its name
// at different times, and a card pulled after the name went out but before
// the data did shows the name over zeros. What is to take a thumbnail's name
// is first synced.
bool whole_jpeg_on_card(Sys& sys, int dir, const char* name);

// The largest picture convert is handed to scale. The Exif thumbnail lives
// in its 64 KiB APP1 segment, and cameras embed 160 x 120 (some a 640 x 480
// preview); yet a few bytes of frame header can declare 65,535 x 65,535
// pixels, which ImageMagick would decode whole before sampling: at 1,024 a
// side its pixel cache stays at a few MB.
inline constexpr unsigned kMaxThumbSide = 1024;

// Whether name in dir is a whole JPEG (as whole_jpeg) whose frame declares at
// most kMaxThumbSide pixels on either side: the only thing convert is handed.
// ImageMagick picks its decoder by content, not by name, and an SVG or GIF
// that jhead took out of a picture would reach its delegates.
bool small_jpeg(Sys& sys, int dir, const char* name);

// jhead reads every segment before a picture's image data into memory, as
// long as each says it is. Real pictures carry Exif (at most 64 KiB), perhaps
// an ICC profile (in at most 255 APP2 chunks, rarely over 1 MiB) and XMP
// (extended XMP of phones' depth maps runs to a few MiB): 4 MiB in at most
// 512 segments holds them with room, and keeps jhead within what the box can
// spare beside its loops.
inline constexpr off_t kMaxHeaderBytes = off_t{4} << 20;
inline constexpr int kMaxHeaderSegments = 512;

// Whether jhead may be handed the open picture fd: a regular file (a FIFO or
// device would hold jhead up) that is no JPEG (jhead refuses it at once), or
// whose segments before the image data declare at most kMaxHeaderBytes in at
// most kMaxHeaderSegments. False when its segments break off where a marker
// should stand. It reads from fd: jhead gets the file by another open of it,
// with an offset of its own.
bool light_header(Sys& sys, int fd);

}  // namespace box::thumb
