// The scratch file of -e: the one file every scan passes the embedded
// thumbnails through, and the lock that keeps two scans from sharing it.
//
// The web server starts scans on demand, so two may well run at once over the
// one scratch file. Each holds the scratch folder locked from the removal of
// the scratch file to the end of convert, for one picture at a time: the
// other scan's jhead can't write into it between the check of what jhead took
// out and convert's reading it, and no scan waits for more than one picture
// of the other.
#pragma once

#include "boxtool/sys.h"

namespace box::thumb {

inline constexpr const char* kScratch = "/var/tmp/tmp.jpg";

// The longest a scan waits for the lock for one picture, in seconds: the
// bound the box gives a started program too. A scan that holds it longer
// has a program that hangs or has been stopped; the picture is left for the
// next run rather than every later scan the web pages start waiting behind it.
inline constexpr unsigned kScratchWait = 60;

// The scratch folder held open for its lock.
class ScratchLock {
 public:
  // Opens the scratch folder; without it no picture is scaled (ok() is
  // false): another scan might be using the scratch file.
  explicit ScratchLock(Sys& sys);
  ScratchLock(const ScratchLock&) = delete;
  ScratchLock& operator=(const ScratchLock&) = delete;
  ~ScratchLock();

  bool ok() const { return fd_ >= 0; }

  // Takes the lock, asking once a second while another scan holds it, for
  // kScratchWait seconds at most. False when it was not had.
  bool take();
  void release();

 private:
  Sys& sys_;
  int fd_;
};

// Removes the scratch file for the next picture. False when it can't be
// deleted (it still holds the thumbnail of the picture before), or when a
// removal that found no file is belied by a scratch file still to be seen.
bool clear_scratch(Sys& sys);

}  // namespace box::thumb
