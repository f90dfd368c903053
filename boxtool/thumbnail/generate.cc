// Gives the pictures (and PDFs) under a folder their thumbnail in the
// ".thumbnail" folder beside them, cut from the Exif thumbnail they carry.
#include "boxtool/thumbnail/generate.h"

#include <cstdlib>
#include <cstring>

#include "boxtool/shared.h"
#include "boxtool/thumbnail/classify.h"
#include "boxtool/thumbnail/jpeg.h"
#include "boxtool/thumbnail/part_file.h"
#include "boxtool/thumbnail/picture.h"
#include "boxtool/thumbnail/thumb_dir.h"
#include "boxtool/thumbnail/walk.h"

namespace box::thumb {
namespace {

// The generation walk: a thumbnail for each source, made in the .thumbnail
// folder beside it, which is kept open while its folder is listed.
class Generation final : public Visit {
 public:
  explicit Generation(Sys& sys) : thumbs_(sys) {}
  void source(Sys& sys, const Place& at, const char* name, uint8_t cls) override;
  void left(Sys&, const Place& at) override { thumbs_.left(at); }

 private:
  ThumbDirCache thumbs_;
};

void Generation::source(Sys& sys, const Place& at, const char* name, uint8_t cls) {
  // jhead replaces "&i" in the file names given to -st and -te with the name
  // of the file it works on. It is given neither the picture's name nor the
  // thumbnail's (only the part name and the picture's descriptor), yet such
  // sources are still passed over: nothing of that kind reaches jhead.
  if (std::strstr(name, "&i") != nullptr) return;

  // Two texts, each with room for the name and the fixed parts.
  const size_t room = std::strlen(name) + 100;
  auto* text = static_cast<char*>(std::malloc(room * 2));
  if (text == nullptr) return;
  char* thumb = text;
  char* part = text + room;

  bool named;
  if (cls == NAME_PDF) {
    // report.final.pdf -> report.final.JPG
    const int stem = static_cast<int>(std::strrchr(name, '.') - name);
    named = put(thumb, room, "%.*s.JPG", stem, name);
  } else {
    named = put(thumb, room, "%s", name);
  }
  named = named && part_name(part, room, sys.pid());

  const int thumbs = named ? thumbs_.of(at) : -1;
  // A thumbnail is made only where the lookup says there is none (or an empty
  // file a pulled card left): on a card that answers EIO it may well be
  // there, and jhead would only write over it. jhead reads the picture as
  // the open file that was judged (picture.h).
  if (thumbs >= 0 && to_make(sys, thumbs, thumb)) {
    const Fd picture(sys, open_picture(sys, at.fd, name));
    // jhead runs in the .thumbnail folder, where it writes the part file: a
    // folder renamed above or beside it can't lead it anywhere else.
    if (picture.ok() && light_header(sys, picture.get()) && clear_part(sys, thumbs, part)) {
      // jhead says it made the file even when a full card took only part of
      // it, and a card may be pulled half way: the thumbnail is made under
      // the part name and takes its own name only once it is whole. What an
      // earlier process of the same id left there must not be taken for it.
      // The thumbnail the camera embedded, then the picture's Exif header,
      // less the thumbnail that came along inside it.
      const char* extract[] = {"jhead", "-st", part, kPassedPicture, nullptr};
      const char* header[] = {"jhead", "-te", kPassedPicture, part, nullptr};
      const char* strip[] = {"jhead", "-dt", part, nullptr};
      bool made = succeeded(sys.spawn(extract, true, thumbs, picture.get()));
      made = succeeded(sys.spawn(header, true, thumbs, picture.get())) && made;
      made = succeeded(sys.spawn(strip, true, thumbs)) && made;
      finish_part(sys, thumbs, part, thumb, made);
    }
  }
  std::free(text);
}

}  // namespace

void scan_photo_to_thumbnail(Sys& sys, const char* folder, Sources sources) {
  Generation generation(sys);
  walk(sys, folder,
       Walk{.extensions = sources == Sources::kPicturesAndPdfs ? find_name_new : find_name,
            .thumb_folders = ThumbFolders::kPassedOver},
       generation);
}

}  // namespace box::thumb
