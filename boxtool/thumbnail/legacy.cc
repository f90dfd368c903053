// The older thumbnail scan: 72 x 72 thumbnails scaled with convert from the
// Exif thumbnail that jhead takes out of each picture.
#include "boxtool/thumbnail/legacy.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "boxtool/thumbnail/classify.h"
#include "boxtool/thumbnail/part.h"
#include "boxtool/thumbnail/walk.h"

namespace box::thumb {
namespace {

// convert reads "%" in an output name as a format ("p%d.jpg" is written as
// p0.jpg) and "%%" as a "%"; doubled, every name is written as it is.
// Returns name itself when it holds none, else a heap copy (nullptr: no memory).
char* literal_output(char* name) {
  size_t extra = 0;
  for (const char* p = name; *p != '\0'; ++p) extra += *p == '%';
  if (extra == 0) return name;
  auto* out = static_cast<char*>(std::malloc(std::strlen(name) + extra + 1));
  if (out == nullptr) return nullptr;
  char* o = out;
  for (const char* p = name; *p != '\0'; ++p) {
    *o++ = *p;
    if (*p == '%') *o++ = '%';
  }
  *o = '\0';
  return out;
}

void make_small(Sys& sys, const char* folder, const char* name, uint8_t, const Walk&) {
  const size_t room = std::strlen(folder) + std::strlen(name) + 100;
  const size_t dir_end = std::strlen(folder) + 11;  // where F/.thumbnail ends in F/.thumbnail/N
  auto* text = static_cast<char*>(std::malloc(room * 3));
  if (text == nullptr) return;
  char* thumb = text;
  char* source = text + room;
  char* part = text + 2 * room;
  if (put(thumb, room, "%s/.thumbnail/%s", folder, name) && put(source, room, "%s/%s", folder, name)) {
    thumb[dir_end] = '\0';
    const bool usable = thumb_dir(sys, thumb);
    thumb[dir_end] = '/';
    // A scratch file that can't be deleted still holds the thumbnail of the
    // picture before; this picture waits for the next scan instead. Nor is
    // a removal that found no file taken at its word while the scratch file
    // is still to be seen.
    if (usable && light_header(sys, source) && (sys.unlink(kScratch) == 0 || (errno == ENOENT && gone(sys, kScratch)))) {
      const char* extract[] = {"jhead", "-st", kScratch, source, nullptr};
      sys.spawn(extract, true);
      // What jhead took out of the picture is whatever the picture held;
      // convert is handed only a JPEG of a thumbnail's size.
      if (small_jpeg(sys, kScratch) && to_make(sys, thumb) && part_path(part, room, folder, sys.pid())) {
        // convert on a full card leaves a cut file: it is scaled under the
        // part name and takes the thumbnail's name only once whole.
        char* dest = literal_output(part);
        if (dest != nullptr && clear_part(sys, part)) {
          const char* scale[] = {"convert", kScratch, "-sample", "72x72!", dest, nullptr};
          finish_part(sys, part, thumb, succeeded(sys.spawn(scale, false)));
        }
        if (dest != part) std::free(dest);
      }
    }
  }
  std::free(text);
}

}  // namespace

void scan_photo(Sys& sys, const char* folder) { walk(sys, folder, Walk{find_name, false, make_small, 0}); }

void legacy_scan_job(Sys& sys, const Args& args) { scan_photo(sys, args.at(2)); }

}  // namespace box::thumb
