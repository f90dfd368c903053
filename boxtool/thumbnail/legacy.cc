// The older thumbnail scan: 72 x 72 thumbnails scaled with convert from the
// Exif thumbnail that jhead takes out of each picture.
#include "boxtool/thumbnail/legacy.h"

#include <cstdlib>
#include <cstring>

#include "boxtool/shared.h"
#include "boxtool/thumbnail/classify.h"
#include "boxtool/thumbnail/jpeg.h"
#include "boxtool/thumbnail/part_file.h"
#include "boxtool/thumbnail/picture.h"
#include "boxtool/thumbnail/scratch.h"
#include "boxtool/thumbnail/thumb_dir.h"
#include "boxtool/thumbnail/walk.h"

namespace box::thumb {
namespace {

// The scan: each picture through the scratch file under its lock, scaled
// into the .thumbnail folder beside it, which is kept open while its folder
// is listed.
class LegacyScan final : public Visit {
 public:
  explicit LegacyScan(Sys& sys) : lock_(sys), thumbs_(sys) {}
  // Without the scratch folder no picture is scaled.
  bool ready() const { return lock_.ok(); }
  void source(Sys& sys, const Place& at, const char* name, uint8_t cls) override;
  void left(Sys&, const Place& at) override { thumbs_.left(at); }

 private:
  ScratchLock lock_;       // opened first, closed last
  ThumbDirCache thumbs_;
};

void LegacyScan::source(Sys& sys, const Place& at, const char* name, uint8_t) {
  const size_t room = std::strlen(name) + 100;
  auto* part = static_cast<char*>(std::malloc(room));
  if (part == nullptr) return;
  // jhead and convert run in the .thumbnail folder, where the scaled
  // thumbnail is written beside its final name; jhead reads the picture as
  // the open file that was judged (picture.h).
  const int thumbs = part_name(part, room, sys.pid()) ? thumbs_.of(at) : -1;
  Fd picture(sys, thumbs >= 0 ? open_picture(sys, at.fd, name) : -1);
  // A lock not had in time leaves this picture for the next scan.
  if (picture.ok() && light_header(sys, picture.get()) && lock_.take()) {
    // A scratch file that can't be cleared still holds the thumbnail of the
    // picture before; this picture waits for the next scan instead.
    if (clear_scratch(sys)) {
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
    lock_.release();
  }
  std::free(part);
}

}  // namespace

void scan_photo(Sys& sys, const char* folder) {
  if (folder == nullptr) return;
  LegacyScan scan(sys);
  if (!scan.ready()) return;
  walk(sys, folder, Walk{.extensions = find_name, .thumb_folders = ThumbFolders::kPassedOver}, scan);
}

}  // namespace box::thumb
