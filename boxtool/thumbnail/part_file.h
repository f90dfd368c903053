// Part files: a thumbnail is made under a name of its own in its .thumbnail
// folder, and takes the thumbnail's name by a rename only once it is a whole
// JPEG on the card.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "boxtool/sys.h"

namespace box::thumb {

// The part file name of process pid in a .thumbnail folder: .part<pid>.jpg.
// Hidden, so no walk takes it for a picture or a thumbnail; per process, so
// two walks over one folder never share it; and ".jpg", so that convert
// writes it as JPEG. False when it does not fit.
bool part_name(char* buf, size_t size, pid_t pid);

// Whether name is a part file's name, or the backup jhead keeps beside it
// while it rewrites the file (NAME.t): what a card pulled in the middle of a
// thumbnail leaves behind.
bool is_part_name(const char* name);

// The process whose part file name is name; 0 when it is none, -1 when it
// names no process Linux could have.
pid_t part_owner(const char* name);

// Whether the thumbnail name in the thumbnail folder dir is still to be made:
// nothing stands there (the lookup says ENOENT), or an empty file does. FAT
// writes a renamed file's new entry before its size and first cluster, so a
// card pulled just after a rename shows the name over no data; no thumbnail
// is ever empty. A link there counts as a thumbnail. One lookup, as for any
// present thumbnail.
bool to_make(Sys& sys, int dir, const char* name);

// Clears the part file part of the thumbnail folder dir, what a process of
// the same id left there. False when the card does not say it is gone (EIO,
// a pulled card): then nothing is made.
bool clear_part(Sys& sys, int dir, const char* part);

// Whether a program's wait status says it exited with 0: whether a run that
// wrote the part file did its share.
bool succeeded(int status);

// Puts the part file part of the thumbnail folder dir in place as thumb when
// made says every run succeeded and the file is a whole JPEG on the card;
// else removes it. True when in place.
bool finish_part(Sys& sys, int dir, const char* part, const char* thumb, bool made);

}  // namespace box::thumb
