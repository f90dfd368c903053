// Gives the pictures (and PDFs) under a folder their thumbnail in the
// ".thumbnail" folder beside them, cut from the Exif thumbnail they carry.
#include "boxtool/thumbnail/generate.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "boxtool/thumbnail/classify.h"
#include "boxtool/thumbnail/walk.h"

namespace box::thumb {
namespace {

void make_thumbnail(Sys& sys, const char* folder, const char* name, uint8_t cls, int) {
  // jhead replaces "&i" in the file names given to -st and -te with the name
  // of the file it works on, so such a thumbnail would be written to, and its
  // header read from, some other path. Those sources get no thumbnail.
  if (std::strstr(folder, "&i") != nullptr || std::strstr(name, "&i") != nullptr) return;

  // Two texts, each with room for the folder, the name and the fixed parts.
  const size_t part = std::strlen(folder) + std::strlen(name) + 100;
  auto* text = static_cast<char*>(std::malloc(part * 2));
  if (text == nullptr) return;
  char* thumb = text;
  char* source = text + part;

  struct stat st;
  if (put(thumb, part, "%s/.thumbnail", folder) && sys.stat(thumb, &st) != 0) sys.mkdir(thumb, 0777);

  bool whole;
  if (cls == NAME_PDF) {
    // report.final.pdf -> .thumbnail/report.final.JPG
    const int stem = static_cast<int>(std::strrchr(name, '.') - name);
    whole = put(thumb, part, "%s/.thumbnail/%.*s.JPG", folder, stem, name);
  } else {
    whole = put(thumb, part, "%s/.thumbnail/%s", folder, name);
  }
  whole = whole && put(source, part, "%s/%s", folder, name);

  // A thumbnail is made only where the lookup says there is none: on a card
  // that answers EIO it may well be there, and jhead would only write over it.
  if (whole && gone(sys, thumb)) {
    // The thumbnail the camera embedded, then the picture's Exif header, less
    // the thumbnail that came along inside it.
    const char* extract[] = {"jhead", "-st", thumb, source, nullptr};
    const char* header[] = {"jhead", "-te", source, thumb, nullptr};
    const char* strip[] = {"jhead", "-dt", thumb, nullptr};
    sys.spawn(extract, true);
    sys.spawn(header, true);
    sys.spawn(strip, true);
  }
  std::free(text);
}

}  // namespace

void scan_photo_to_thumbnail(Sys& sys, const char* folder, int pdf) {
  walk(sys, folder, Walk{pdf ? find_name_new : find_name, false, make_thumbnail, pdf});
}

}  // namespace box::thumb
