// jhead and convert on the fake device, for the thumbnail tests: a picture
// whose content holds "exif" carries an embedded thumbnail.
#pragma once

#include <string>
#include <vector>

#include "tests/fake_sys.h"

namespace box::thumb::test {

using box::test::FakeSys;

inline bool in_folder(FakeSys& sys, const std::string& path) {
  const FakeSys::Node* parent = sys.node(path.substr(0, path.rfind('/')));
  return parent != nullptr && parent->kind == FakeSys::Node::kFolder;
}

// The parts of a JPEG as small as the jobs still take for whole.
inline const std::string kFrame("\xFF\xC0\x00\x0B\x08\x00\x48\x00\x48\x01\x01\x11\x00", 13);  // 72 x 72
inline const std::string kScan("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x12\x34", 12);  // and 2 bytes
inline const std::string kEnd("\xFF\xD9");

// What the fake tools write: start, a comment segment holding text, the
// frame header, the scan, end.
inline std::string jpeg(const std::string& text) {
  const size_t n = text.size() + 2;
  std::string out = "\xFF\xD8\xFF\xFE";
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n & 0xFF);
  out += text;
  return out + kFrame + kScan + kEnd;
}

// The text a fake JPEG holds; anything else as it is.
inline std::string text_of(const std::string& data) {
  if (data.size() < 8 || data.compare(0, 4, "\xFF\xD8\xFF\xFE") != 0) return data;
  const size_t n = static_cast<unsigned char>(data[4]) << 8 | static_cast<unsigned char>(data[5]);
  return n < 2 || 6 + n - 2 > data.size() ? data : data.substr(6, n - 2);
}

// What stands at path, told as text.
inline std::string shown(FakeSys& sys, const std::string& path) { return text_of(sys.content(path)); }

// -st T F writes F's embedded thumbnail to T; -te and -dt change T when it is
// a JPEG they can read. convert S -sample 72x72! D writes D from S. Relative
// arguments are taken from the folder the program was started in, and the
// thumbnail names the picture by where it stood.
inline void fake_tools(FakeSys& sys) {
  sys.on_spawn = [&sys](const std::vector<std::string>& a) {
    auto where = [&sys](const std::string& arg) { return sys.where(sys.arg_path(arg)); };
    if (a.size() == 4 && a[0] == "jhead" && a[1] == "-st") {
      const std::string to = where(a[2]);
      if (sys.content(where(a[3])).find("exif") == std::string::npos || !in_folder(sys, to)) return 1 << 8;
      sys.file(to, jpeg("thumb(" + where(a[3]) + ")"));
    } else if (a.size() == 4 && a[0] == "jhead" && a[1] == "-te") {
      const std::string to = where(a[3]);
      if (!sys.exists(to) || shown(sys, to) == sys.content(to)) return 1 << 8;  // no JPEG to change
      sys.node(to)->data = jpeg(shown(sys, to) + "+header");
    } else if (a.size() == 3 && a[0] == "jhead" && a[1] == "-dt") {
      const std::string to = where(a[2]);
      if (!sys.exists(to) || shown(sys, to) == sys.content(to)) return 1 << 8;
      sys.node(to)->data = jpeg(shown(sys, to) + "-thumb");
    } else if (a.size() == 5 && a[0] == "convert") {
      const std::string from = where(a[1]), to = where(a[4]);
      if (!sys.exists(from) || !in_folder(sys, to)) return 1 << 8;
      sys.file(to, jpeg("72x72(" + shown(sys, from) + ")"));
    }
    return 0;
  };
}

}  // namespace box::thumb::test
