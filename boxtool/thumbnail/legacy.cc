// The older thumbnail scan: 72 x 72 thumbnails scaled with convert from the
// Exif thumbnail that jhead takes out of each picture.
#include "boxtool/thumbnail/legacy.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "boxtool/shared.h"
#include "boxtool/thumbnail/classify.h"
#include "boxtool/thumbnail/part.h"
#include "boxtool/thumbnail/walk.h"

namespace box::thumb {
namespace {

// The web server starts scans on demand, so two may well run at once over the
// one scratch file. Each holds the scratch folder locked from the removal of
// the scratch file to the end of convert, for one picture at a time: the
// other scan's jhead can't write into it between the check of what jhead took
// out and convert's reading it, and no scan waits for more than one picture
// of the other.
constexpr const char* kScratchFolder = "/var/tmp";

// What the scan keeps between pictures.
struct Scan {
  int lock;         // the scratch folder, held open
  ThumbDir thumbs;  // of the folder being walked
};

void make_small(Sys& sys, const Place& at, const char* name, uint8_t, const Walk& how) {
  Scan& scan = *static_cast<Scan*>(how.context);
  const size_t room = std::strlen(name) + 100;
  auto* part = static_cast<char*>(std::malloc(room));
  if (part == nullptr) return;
  // jhead and convert run in the .thumbnail folder, where the scaled
  // thumbnail is written beside its final name. The picture is opened once,
  // in the folder the walk judged, and that open file is what is judged and
  // what jhead reads, as its descriptor 3: no rename on the medium
  // meanwhile can give jhead another file.
  const int thumbs = part_name(part, room, sys.pid()) ? thumbs_of(sys, scan.thumbs, at) : -1;
  Fd picture(sys, thumbs >= 0 ? open_picture(sys, at.fd, name) : -1);
  if (picture.ok() && light_header(sys, picture.get()) && sys.flock(scan.lock, LOCK_EX) == 0) {
    // A scratch file that can't be deleted still holds the thumbnail of the
    // picture before; this picture waits for the next scan instead. Nor is
    // a removal that found no file taken at its word while the scratch file
    // is still to be seen.
    if (sys.unlink(kScratch) == 0 || (errno == ENOENT && gone(sys, AT_FDCWD, kScratch))) {
      const char* extract[] = {"jhead", "-st", kScratch, kPassedPicture, nullptr};
      sys.spawn(extract, true, thumbs, picture.get());
      picture.close();  // convert reads only the scratch file
      // What jhead took out of the picture is whatever the picture held;
      // convert is handed only a JPEG of a thumbnail's size.
      if (small_jpeg(sys, AT_FDCWD, kScratch) && to_make(sys, thumbs, name) && clear_part(sys, thumbs, part)) {
        // convert on a full card leaves a cut file: it is scaled under the
        // part name and takes the thumbnail's name only once whole.
        const char* scale[] = {"convert", kScratch, "-sample", "72x72!", part, nullptr};
        finish_part(sys, thumbs, part, name, succeeded(sys.spawn(scale, false, thumbs)));
      }
    }
    sys.flock(scan.lock, LOCK_UN);
  }
  std::free(part);
}

void leave(Sys& sys, const Place& at, const Walk& how) { forget(sys, static_cast<Scan*>(how.context)->thumbs, &at); }

}  // namespace

void scan_photo(Sys& sys, const char* folder) {
  if (folder == nullptr) return;
  // Without the lock no picture is scaled: another scan might be using the
  // scratch file.
  Scan scan{sys.open(kScratchFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC), {}};
  if (scan.lock < 0) return;
  walk(sys, folder, Walk{find_name, false, make_small, 0, nullptr, leave, &scan});
  forget(sys, scan.thumbs, nullptr);
  sys.close(scan.lock);
}

void legacy_scan_job(Sys& sys, const Args& args) { scan_photo(sys, args.at(2)); }

}  // namespace box::thumb
