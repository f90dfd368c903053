// Fuzzes -i: a name either goes out whole in one well-formed request line of
// at most 127 bytes, or nothing is sent at all.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "boxtool/websup/control.h"
#include "tests/fake_sys.h"
#include "tests/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  box::fuzz::Input in(data, size);
  auto a = in.args("-i", 2);
  box::test::FakeSys sys;
  sys.on_connect = [](box::test::FakeSys::Socket&) { return 0; };
  box::websup::close_webs_files(sys, box::Args{a.argc(), a.argv()});
  std::string sent;
  for (const auto& s : sys.sockets) sent += s.sent;
  if (!sent.empty()) {
    const std::string& name = a.words.at(2);
    if (sent != "GET /WEBS_FILES_CLOSE." + name + ".vorlankcmd HTTP/1.1\r\n\r\n" || sent.size() > 127) std::abort();
    for (unsigned char c : name) {
      if (c <= 0x20 || c == 0x7f) std::abort();
    }
  }
  if (sys.open_handles() != 0) std::abort();
  return 0;
}
