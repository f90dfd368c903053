// Removes thumbnails whose picture is gone, and the part files that no run
// will finish.
#include "boxtool/thumbnail/remove.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "boxtool/thumbnail/classify.h"
#include "boxtool/thumbnail/part_file.h"
#include "boxtool/thumbnail/walk.h"

namespace box::thumb {
namespace {

bool is_pdf_extension(const char* ext) {
  const char* want = ".pdf";
  for (; *want != '\0'; ++ext, ++want) {
    const char c = *ext >= 'A' && *ext <= 'Z' ? static_cast<char>(*ext - 'A' + 'a') : *ext;
    if (c != *want) return false;
  }
  return *ext == '\0';
}

// The PDFs of one picture folder, by their names less the extension (".pdf"
// in any case), gathered the first time an orphan of its .thumbnail folder
// needs them: a folder renamed on a computer leaves one orphan per picture,
// and a look through the folder for each would cost its size squared.
struct Pdfs {
  uint64_t dev = 0, ino = 0;  // of the .thumbnail folder they serve
  char* stems = nullptr;      // each terminated, one after another
  size_t used = 0, room = 0;
  const char** sorted = nullptr;
  size_t count = 0;
  bool whole = false;         // the folder was read to its end
  Pdfs* up = nullptr;         // an enclosing .thumbnail folder's, still in use
};

void release(Pdfs* p) {
  std::free(p->stems);
  std::free(p->sorted);
  std::free(p);
}

bool add_stem(Pdfs* p, const char* name, size_t len) {
  if (p->used + len + 1 > p->room) {
    const size_t room = (p->room == 0 ? 256 : p->room * 2) + len + 1;
    auto* stems = static_cast<char*>(std::realloc(p->stems, room));
    if (stems == nullptr) return false;
    p->stems = stems;
    p->room = room;
  }
  std::memcpy(p->stems + p->used, name, len);
  p->stems[p->used + len] = '\0';
  p->used += len + 1;
  ++p->count;
  return true;
}

int by_name(const void* a, const void* b) {
  return std::strcmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}

// Lists the picture folder, open as folder, once. Only a listing read to its
// end can say that a PDF is not there.
void gather(Sys& sys, Pdfs* p, int folder) {
  const int fd = sys.openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Sys::Dir dir = fd < 0 ? nullptr : sys.fdopendir(fd);
  if (dir == nullptr) return;
  bool whole = true;
  Entry entry;
  for (;;) {
    errno = 0;
    if (!sys.readdir(dir, &entry)) {
      whole = whole && errno == 0;  // the listing broke off
      break;
    }
    const size_t len = std::strlen(entry.name);
    if (len >= 4 && is_pdf_extension(entry.name + len - 4) && !add_stem(p, entry.name, len - 4)) {
      whole = false;
      break;
    }
  }
  sys.closedir(dir);
  if (whole && p->count > 0) {
    p->sorted = static_cast<const char**>(std::malloc(p->count * sizeof *p->sorted));
    if (p->sorted == nullptr) return;
    const char* stem = p->stems;
    for (size_t i = 0; i < p->count; ++i, stem += std::strlen(stem) + 1) p->sorted[i] = stem;
    std::qsort(p->sorted, p->count, sizeof *p->sorted, by_name);
  }
  p->whole = whole;
}

bool has_stem(const Pdfs* p, const char* stem, size_t len) {
  size_t lo = 0, hi = p->count;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const char* s = p->sorted[mid];
    int c = std::strncmp(s, stem, len);
    if (c == 0 && s[len] != '\0') c = 1;
    if (c == 0) return true;
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return false;
}

// The PDFs of the picture folder of the .thumbnail folder at, listed on
// first need; nullptr when there is no memory.
const Pdfs* pdfs_of(Sys& sys, Pdfs** top, const Place& at) {
  if (*top != nullptr && (*top)->dev == at.dev && (*top)->ino == at.ino) return *top;
  auto* p = static_cast<Pdfs*>(std::calloc(1, sizeof(Pdfs)));
  if (p == nullptr) return nullptr;
  p->dev = at.dev;
  p->ino = at.ino;
  gather(sys, p, at.up);
  p->up = *top;
  *top = p;
  return p;
}

// The removal walk, inside the .thumbnail folders: each thumbnail examined
// against the folder above, each part file against its process. The PDFs of
// the picture folders whose .thumbnail folders are being listed are kept on
// a stack, the innermost on top.
class Orphans final : public Visit {
 public:
  explicit Orphans(Sources sources) : sources_(sources) {}
  Orphans(const Orphans&) = delete;
  Orphans& operator=(const Orphans&) = delete;
  ~Orphans();
  void source(Sys& sys, const Place& at, const char* name, uint8_t cls) override;
  void part_file(Sys& sys, const Place& at, const char* name) override;
  void left(Sys& sys, const Place& at) override;

 private:
  bool keep(Sys& sys, const Place& at, const char* name, char* text, size_t size);

  Sources sources_;
  Pdfs* pdfs_ = nullptr;
};

Orphans::~Orphans() {
  while (pdfs_ != nullptr) {
    Pdfs* p = pdfs_;
    pdfs_ = p->up;
    release(p);
  }
}

// Whether the thumbnail N in the thumbnail folder at stays, by what the
// picture folder above it holds; text has room for any name of the two.
bool Orphans::keep(Sys& sys, const Place& at, const char* name, char* text, size_t size) {
  if (!gone(sys, at.up, name)) return true;
  if (sources_ == Sources::kPictures) return false;
  // A PDF's thumbnail is named after the PDF without its extension.
  const int stem = static_cast<int>(std::strrchr(name, '.') - name);
  if (!put(text, size, "%.*s.PDF", stem, name) || !gone(sys, at.up, text)) return true;
  // report.pdf is the usual spelling, and a card formatted with a file system
  // that tells case apart does not find it as report.PDF.
  std::memcpy(text + std::strlen(text) - 3, "pdf", 3);
  if (!gone(sys, at.up, text)) return true;
  // Report.Pdf and the like: rare, and only a folder with orphans is listed.
  const Pdfs* pdfs = pdfs_of(sys, &pdfs_, at);
  return pdfs == nullptr || !pdfs->whole || has_stem(pdfs, name, static_cast<size_t>(stem));
}

void Orphans::source(Sys& sys, const Place& at, const char* name, uint8_t) {
  if (!at.thumbs) return;
  const size_t size = std::strlen(name) + 16;
  auto* text = static_cast<char*>(std::malloc(size));
  if (text == nullptr) return;
  if (!keep(sys, at, name, text, size)) sys.unlinkat(at.fd, name, 0);
  std::free(text);
}

// A thumbnail whose card was pulled, or whose process died, while it was
// being made: never a thumbnail, and no later run would take it up. One that
// a run beside this one is making now is left to it.
void Orphans::part_file(Sys& sys, const Place& at, const char* name) {
  if (!at.thumbs) return;
  const pid_t owner = part_owner(name);
  if (owner == sys.pid() || owner < 0 || !sys.alive(owner)) sys.unlinkat(at.fd, name, 0);
}

// A .thumbnail folder's listing has ended: its PDFs are no longer needed.
void Orphans::left(Sys&, const Place& at) {
  if (pdfs_ == nullptr || pdfs_->dev != at.dev || pdfs_->ino != at.ino) return;
  Pdfs* p = pdfs_;
  pdfs_ = p->up;
  release(p);
}

}  // namespace

void Thumbnail_del_chk(Sys& sys, const char* folder, Sources sources) {
  Orphans orphans(sources);
  // Each folder's PDFs go when its listing ends (left). Thumbnails are
  // examined as pictures, whatever the sources.
  walk(sys, folder, Walk{.extensions = find_name, .thumb_folders = ThumbFolders::kEntered}, orphans);
}

}  // namespace box::thumb
