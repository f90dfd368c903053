// Thumbnails are made under a scratch name in their .thumbnail folder and put
// in place by a rename only once they are whole JPEG files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "boxtool/sys.h"
#include "boxtool/thumbnail/walk.h"

namespace box::thumb {

// The scratch name of process pid in a .thumbnail folder: .part<pid>.jpg.
// Hidden, so no walk takes it for a picture or a thumbnail; per process, so
// two walks over one folder never share it; and ".jpg", so that convert
// writes it as JPEG. False when it does not fit.
bool part_name(char* buf, size_t size, pid_t pid);

// Whether name is a scratch name, or the backup jhead keeps beside it while
// it rewrites the file (NAME.t): what a card pulled in the middle of a
// thumbnail leaves behind.
bool is_part_name(const char* name);

// The process whose scratch name name is; 0 when it is none.
pid_t part_owner(const char* name);

// Whether the entry name of the folder dir (AT_FDCWD: a path) holds a whole
// JPEG: FF D8 first, then whole segments up to the scan with one frame header
// (SOFn) among them, and FF D9 after the scan at the end of the file. A file
// that jhead or convert cut short on a full card fails one of these. A link
// is never followed.
bool whole_jpeg(Sys& sys, int dir, const char* name);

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

// How jhead names the picture it was handed as descriptor 3 (Sys::spawn):
// an open of it reopens that file, whatever now stands at its name. The box
// always has /proc mounted.
inline constexpr const char* kPassedPicture = "/proc/self/fd/3";

// Opens the picture name of the folder dir as jhead is to be handed it: no
// link followed, and a FIFO put there does not hold the open up. -1 when it
// can't be opened.
int open_picture(Sys& sys, int dir, const char* name);

// Whether jhead may be handed the open picture fd: a regular file (a FIFO or
// device would hold jhead up) that is no JPEG (jhead refuses it at once), or
// whose segments before the image data declare at most kMaxHeaderBytes in at
// most kMaxHeaderSegments. False when its segments break off where a marker
// should stand. It reads from fd: jhead gets the file by another open of it,
// with an offset of its own.
bool light_header(Sys& sys, int fd);

// The ".thumbnail" folder of the folder open as dir, made unless something
// stands there (the outcome of the making is not looked at), and opened: its
// descriptor, or -1 when no folder stands there. A link there may lead to the
// pictures themselves, or off the medium, and a file is no folder: nothing is
// written or run there.
int thumb_dir(Sys& sys, int dir);

// The ".thumbnail" folder of the folder being walked, opened (and made) at its
// first source and kept for the others: one open per folder, not per picture.
struct ThumbDir {
  uint64_t dev = 0, ino = 0;  // of the folder it belongs to
  int fd = -1;                // -1: none yet, or none can be had there
  bool tried = false;
};

// The descriptor of the .thumbnail folder of the folder at (see thumb_dir),
// from cache when it is that folder's; -1 when there is none.
int thumbs_of(Sys& sys, ThumbDir& cache, const Place& at);

// Closes what cache holds when it belongs to the folder at (nullptr: any).
void forget(Sys& sys, ThumbDir& cache, const Place* at);

// Whether the thumbnail name in the thumbnail folder dir is still to be made:
// nothing stands there (the lookup says ENOENT), or an empty file does. FAT
// writes a renamed file's new entry before its size and first cluster, so a
// card pulled just after a rename shows the name over no data; no thumbnail
// is ever empty. A link there counts as a thumbnail. One lookup, as for any
// present thumbnail.
bool to_make(Sys& sys, int dir, const char* name);

// Clears the scratch file part of the thumbnail folder dir, what a process of
// the same id left there. False when the card does not say it is gone (EIO,
// a pulled card): then nothing is made.
bool clear_part(Sys& sys, int dir, const char* part);

// Puts the scratch file part of the thumbnail folder dir in place as thumb
// when made says every run succeeded and the file is whole; else removes it.
// True when in place.
bool finish_part(Sys& sys, int dir, const char* part, const char* thumb, bool made);

// Whether a program's wait status says it exited with 0.
bool succeeded(int status);

}  // namespace box::thumb
