// A picture as jhead is handed it: by an open file, not by its name.
//
// A job opens each picture once, from the folder the walk judged and without
// following a link, judges what it opened (a regular file, its header bound:
// jpeg.h), and hands that same open file to jhead as its descriptor 3
// (Sys::spawn's file), the one descriptor a started program gets by design.
// jhead names it kPassedPicture. Whatever is renamed, or exchanged for a link
// or a FIFO, on the medium meanwhile, jhead reads the file that was judged.
#pragma once

#include "boxtool/sys.h"

namespace box::thumb {

// How jhead names the picture it was handed as descriptor 3: an open of it
// reopens that file, whatever now stands at its name. The box always has
// /proc mounted.
inline constexpr const char* kPassedPicture = "/proc/self/fd/3";

// Opens the picture name of the folder dir as jhead is to be handed it: no
// link followed, and a FIFO put there does not hold the open up. -1 when it
// can't be opened.
int open_picture(Sys& sys, int dir, const char* name);

}  // namespace box::thumb
