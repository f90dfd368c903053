// Test helper, in the sandbox and on the test machine: lists what in the
// .thumbnail folders under each ROOT is no whole thumbnail.
//
//   jpeg_check [-x] ROOT...
//
// A whole JPEG starts with FF D8, has whole segments up to its first scan with
// one readable frame header (SOFn) among them, and FF D9 after the scan start
// in its last 512 bytes. Every JPEG-named file in a .thumbnail folder must be one; a
// thumbnail being made (.partPID.jpg, or jhead's .partPID.jpg.t beside it)
// must not be left behind at all. With -x a
// thumbnail must also carry an Exif header (APP1 "Exif"), which -m copies
// into it from the photo as its second step. Prints one line per offender
// ("broken PATH: why", "leftover PATH", "noexif PATH", "unreadable PATH")
// and exits 1 if there is any.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool exif_wanted = false;
int offenders = 0;

bool jpeg_named(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == "jpg" || ext == "jpeg";
}

bool read_all(const std::string& path, std::vector<unsigned char>* data) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  unsigned char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data->insert(data->end(), buf, buf + n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// .partPID.jpg and .partPID.jpg.t: a thumbnail -m or -e was making.
bool part_name(const std::string& name) {
  if (name.compare(0, 5, ".part") != 0) return false;
  size_t i = 5;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
  if (i == 5) return false;
  const std::string rest = name.substr(i);
  return rest == ".jpg" || rest == ".jpg.t";
}

bool is_sof(unsigned marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Why DATA is no whole JPEG, or nullptr. *exif tells whether an Exif header
// came before the frame header.
const char* why_broken(const std::vector<unsigned char>& d, bool* exif, char* why, size_t why_size) {
  *exif = false;
  const size_t size = d.size();
  if (size < 4 || d[0] != 0xFF || d[1] != 0xD8) return "no FF D8 at the start";
  size_t at = 2;
  bool framed = false;
  while (at + 4 <= size) {
    if (d[at] != 0xFF) {
      std::snprintf(why, why_size, "no marker at offset %zu", at);
      return why;
    }
    const unsigned marker = d[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    const size_t length = static_cast<size_t>(d[at + 2]) << 8 | d[at + 3];
    if (length < 2 || at + 2 + length > size) {
      std::snprintf(why, why_size, "segment %02X at %zu runs past the end", marker, at);
      return why;
    }
    if (marker == 0xE1 && length >= 8 && std::memcmp(&d[at + 4], "Exif\0\0", 6) == 0) *exif = true;
    if (marker == 0xD9) return "end marker before the scan";
    if (is_sof(marker)) {
      if (framed) return "two frame headers";
      const unsigned components = length >= 8 ? d[at + 9] : 0;
      const unsigned width = length >= 8 ? static_cast<unsigned>(d[at + 7]) << 8 | d[at + 8] : 0;
      if (components == 0 || width == 0 || length != 8 + 3 * components) return "frame header unreadable";
      framed = true;
    }
    if (marker == 0xDA) {
      if (!framed) return "scan before any frame header";
      // Some cameras pad their thumbnail a little; coded scan data never
      // holds FF D9, so a file cut short has none in its tail.
      for (size_t i = std::max(at + 2 + length, size > 512 ? size - 512 : 0); i + 1 < size; ++i) {
        if (d[i] == 0xFF && d[i + 1] == 0xD9) return nullptr;
      }
      return "no FF D9 at the end";
    }
    at += 2 + length;
  }
  return "no scan";
}

void check_file(const std::string& path, const std::string& name) {
  if (part_name(name)) {
    std::printf("leftover %s\n", path.c_str());
    ++offenders;
    return;
  }
  if (!jpeg_named(name)) return;
  std::vector<unsigned char> data;
  char why[64];
  bool exif = false;
  const char* broken = read_all(path, &data) ? why_broken(data, &exif, why, sizeof why) : "unreadable";
  if (broken != nullptr) {
    std::printf("broken %s: %s\n", path.c_str(), broken);
    ++offenders;
  } else if (exif_wanted && !exif) {
    std::printf("noexif %s\n", path.c_str());
    ++offenders;
  }
}

void walk(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    std::printf("unreadable %s\n", folder.c_str());
    ++offenders;
    return;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  // A folder cut short (a pulled medium answers EIO) is no clean folder.
  const int cut = errno;
  closedir(dir);
  if (cut != 0) {
    std::printf("unreadable %s: %s\n", folder.c_str(), std::strerror(cut));
    ++offenders;
  }
  std::sort(names.begin(), names.end());
  const size_t slash = folder.rfind('/');
  const bool thumbs = folder.substr(slash == std::string::npos ? 0 : slash + 1) == ".thumbnail";
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      std::printf("unreadable %s: %s\n", path.c_str(), std::strerror(errno));
      ++offenders;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      walk(path);
    } else if (thumbs) {
      check_file(path, name);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "-x") == 0) {
    exif_wanted = true;
    first = 2;
  }
  if (first >= argc) {
    std::fputs("usage: jpeg_check [-x] ROOT...\n", stderr);
    return 2;
  }
  for (int i = first; i < argc; ++i) walk(argv[i]);
  return offenders == 0 ? 0 : 1;
}
