// The depth-first folder walk the thumbnail jobs share: each entry classified
// by name, sub-folders walked at once, and no folder entered twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "boxtool/sys.h"

namespace box::thumb {

// Where the walk stands: the folder being listed, held open, and the folder
// it was entered from. Everything a job does there goes through these
// descriptors, never through a path: a folder renamed or exchanged for a link
// while the job runs leaves the descriptors on the folders that were judged.
struct Place {
  int fd;           // the folder being listed
  int up;           // the folder above it; -1 for the operand
  bool thumbs;      // entered as a ".thumbnail" folder: up is its picture folder
  uint64_t dev, ino;  // of the folder
};

// What a thumbnail job does at the walk's stops. Each job is a type of its
// own that holds its state (its .thumbnail folder, its lock, its PDFs) and
// overrides the hooks it needs, marked override, so that a hook misspelt or
// of the wrong kind does not compile; one it leaves does nothing.
class Visit {
 public:
  // A regular file whose class is NAME_PHOTO or NAME_PDF: name in the folder
  // at, cls its class.
  virtual void source(Sys&, const Place&, const char* /*name*/, uint8_t /*cls*/) {}
  // A regular file named like a part file being made (part_file.h);
  // otherwise passed over like any hidden file.
  virtual void part_file(Sys&, const Place&, const char* /*name*/) {}
  // The listing of the folder at has ended.
  virtual void left(Sys&, const Place&) {}

 protected:
  Visit() = default;
  ~Visit() = default;
};

// Whether the walk enters ".thumbnail" folders: the removal works inside
// them, the makers beside them.
enum class ThumbFolders : bool { kPassedOver, kEntered };

// How a job walks: its names and folders. Given by designated initialisers.
struct Walk {
  const char* const* extensions;  // the extension table for chk_name
  ThumbFolders thumb_folders;
};

// Walks folder and every folder below it, in listing order, each opened from
// the one above by descriptor. What the listing calls a folder is opened only
// if it still is one (no link followed); a link is followed only onto the
// file system of the folder that holds it, a ".thumbnail" that is a link is
// never entered, and each folder is walked once whatever the ways to it:
// what a medium holds, or what it is changed into during the walk, can
// neither lead the walk off the medium nor hold it up. A folder that can't be
// opened (the process is out of descriptors, some 1,000 levels down), or that
// can't be recorded as walked, adds nothing. Memory: one descriptor and a
// 2 KiB listing per level of depth, and 5 to 9 bytes per folder walked.
void walk(Sys& sys, const char* folder, const Walk& how, Visit& job);

// Whether a lookup of name in the folder dir says that nothing stands there
// (ENOENT, ENOTDIR); links are followed. A failing card or a pulled medium
// answers EIO and the like, which says nothing either way: no thumbnail is
// made or deleted on such an answer.
bool gone(Sys& sys, int dir, const char* name);

// Prints into buf like snprintf; false when the text would not fit whole.
[[gnu::format(printf, 3, 4)]] bool put(char* buf, size_t size, const char* format, ...);

// The folders a walk has entered, by device and inode. Links on a medium can
// reach one folder by many ways (two links a level to the next make 2^n paths
// of n levels), and each way would walk the whole tree below it again. A
// medium of many empty folders must not cost the box its memory: per device,
// inode numbers that fit 32 bits (all of FAT's and most others') take 4 bytes
// a slot in a table at most 7/8 full; wider ones go to a table of 8-byte slots.
class Walked {
 public:
  enum Result { kNew, kSeen, kNoMemory };
  Walked() = default;
  Walked(const Walked&) = delete;
  Walked& operator=(const Walked&) = delete;
  ~Walked();

  Result add(uint64_t dev, uint64_t ino);
  // The bytes its tables hold now.
  size_t bytes() const;

  // An open-addressing set of non-zero keys.
  template <class Key>
  struct Table {
    Key* slots = nullptr;
    size_t size = 0;  // a power of two, or 0
    size_t count = 0;
    unsigned shift = 64;
  };

 private:
  struct Device {
    uint64_t dev;
    bool zero;  // inode 0, which no slot can hold
    Table<uint32_t> narrow;
    Table<uint64_t> wide;
  };
  Device* devices_ = nullptr;
  size_t count_ = 0;
};

}  // namespace box::thumb
