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

// -st T F writes F's embedded thumbnail to T; -te and -dt change T when it is
// there. convert S -sample 72x72! D writes D from S.
inline void fake_tools(FakeSys& sys) {
  sys.on_spawn = [&sys](const std::vector<std::string>& a) {
    if (a.size() == 4 && a[0] == "jhead" && a[1] == "-st") {
      if (sys.content(a[3]).find("exif") == std::string::npos || !in_folder(sys, a[2])) return 1 << 8;
      sys.file(a[2], "thumb(" + a[3] + ")");
    } else if (a.size() == 4 && a[0] == "jhead" && a[1] == "-te") {
      if (!sys.exists(a[3])) return 1 << 8;
      sys.node(a[3])->data += "+header";
    } else if (a.size() == 3 && a[0] == "jhead" && a[1] == "-dt") {
      if (!sys.exists(a[2])) return 1 << 8;
      sys.node(a[2])->data += "-thumb";
    } else if (a.size() == 5 && a[0] == "convert") {
      if (!sys.exists(a[1]) || !in_folder(sys, a[4])) return 1 << 8;
      sys.file(a[4], "72x72(" + sys.content(a[1]) + ")");
    }
    return 0;
  };
}

}  // namespace box::thumb::test
