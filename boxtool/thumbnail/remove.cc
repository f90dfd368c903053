// Removes thumbnails whose picture is gone, and the -m job that keeps the
// ".thumbnail" folders of a medium in step with its pictures.
#include "boxtool/thumbnail/remove.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "boxtool/thumbnail/classify.h"
#include "boxtool/thumbnail/generate.h"
#include "boxtool/thumbnail/walk.h"

namespace box::thumb {
namespace {

constexpr char kThumbDir[] = "/.thumbnail";
constexpr size_t kThumbDirLen = sizeof kThumbDir - 1;

bool is_pdf_extension(const char* ext) {
  const char* want = ".pdf";
  for (; *want != '\0'; ++ext, ++want) {
    const char c = *ext >= 'A' && *ext <= 'Z' ? static_cast<char>(*ext - 'A' + 'a') : *ext;
    if (c != *want) return false;
  }
  return *ext == '\0';
}

// Whether the folder lists the PDF stem + ".pdf" with its extension in any
// case. Only a folder that is gone, or read to its end, can say no.
bool lists_pdf(Sys& sys, const char* folder, const char* stem, size_t stem_len) {
  Sys::Dir dir = sys.opendir(folder);
  if (dir == nullptr) return !(errno == ENOENT || errno == ENOTDIR);
  bool found = false;
  Entry entry;
  for (;;) {
    errno = 0;
    if (!sys.readdir(dir, &entry)) {
      found = errno != 0;  // the listing broke off
      break;
    }
    if (std::strncmp(entry.name, stem, stem_len) == 0 && is_pdf_extension(entry.name + stem_len)) {
      found = true;
      break;
    }
  }
  sys.closedir(dir);
  return found;
}

// Whether the thumbnail N in the thumbnail folder stays, D being the folder
// above; text has room for any path of the two.
bool keep(Sys& sys, const char* folder, size_t folder_len, const char* name, int pdf, char* text, size_t size) {
  const int d = static_cast<int>(folder_len - kThumbDirLen);
  if (!put(text, size, "%.*s/%s", d, folder, name) || !gone(sys, text)) return true;
  if (!pdf) return false;
  // A PDF's thumbnail is named after the PDF without its extension.
  const int stem = static_cast<int>(std::strrchr(name, '.') - name);
  if (!put(text, size, "%.*s/%.*s.PDF", d, folder, stem, name) || !gone(sys, text)) return true;
  // report.pdf is the usual spelling, and a card formatted with a file system
  // that tells case apart does not find it as report.PDF.
  std::memcpy(text + std::strlen(text) - 3, "pdf", 3);
  if (!gone(sys, text)) return true;
  // Report.Pdf and the like: rare, and only a thumbnail about to go costs the
  // look through its folder.
  if (!(d == 0 ? put(text, size, "/") : put(text, size, "%.*s", d, folder))) return true;
  return lists_pdf(sys, text, name, static_cast<size_t>(stem));
}

bool is_thumb_dir(const char* folder, size_t folder_len) {
  return folder_len >= kThumbDirLen && std::strcmp(folder + folder_len - kThumbDirLen, kThumbDir) == 0;
}

void examine(Sys& sys, const char* folder, const char* name, uint8_t, int pdf) {
  const size_t folder_len = std::strlen(folder);
  if (!is_thumb_dir(folder, folder_len)) return;
  const size_t size = (folder_len + std::strlen(name)) * 2 + 200;
  auto* text = static_cast<char*>(std::malloc(size));
  if (text == nullptr) return;
  if (!keep(sys, folder, folder_len, name, pdf, text, size) && put(text, size, "%s/%s", folder, name)) {
    sys.unlink(text);
  }
  std::free(text);
}

// A thumbnail whose card was pulled, or whose process died, while it was
// being made: never a thumbnail, and no later run would take it up.
void drop_part(Sys& sys, const char* folder, const char* name, uint8_t, int) {
  const size_t folder_len = std::strlen(folder);
  if (!is_thumb_dir(folder, folder_len)) return;
  const size_t size = folder_len + std::strlen(name) + 2;
  auto* path = static_cast<char*>(std::malloc(size));
  if (path == nullptr) return;
  if (put(path, size, "%s/%s", folder, name)) sys.unlink(path);
  std::free(path);
}

}  // namespace

void Thumbnail_del_chk(Sys& sys, const char* folder, int pdf) {
  walk(sys, folder, Walk{find_name, true, examine, pdf, drop_part});
}

void maintenance_job(Sys& sys, const Args& args) {
  const char* folder = args.at(2);
  scan_photo_to_thumbnail(sys, folder, 1);
  Thumbnail_del_chk(sys, folder, 1);
  sys.shell(kDropCaches);
}

}  // namespace box::thumb
