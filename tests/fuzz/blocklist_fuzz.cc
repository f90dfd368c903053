// Fuzzes op_sd's device lists: whatever the list, no empty or cut path is
// opened and every opened node is closed again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "boxtool/storage/blockdev.h"
#include "tests/fake_sys.h"
#include "tests/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  box::fuzz::Input in(data, size);
  const auto mode = in.take<uint8_t>();
  const auto flags = in.take<uint32_t>();
  const auto size_wanted = static_cast<int32_t>(in.take<uint16_t>());
  const std::string list = in.text();
  box::test::FakeSys sys;
  sys.device("/dev/sda", std::string(600, 'a'));
  sys.device("/dev/sdb", "short");
  box::storage::op_sd(sys, list.c_str(), mode % 3, flags, size_wanted);
  for (const std::string& call : sys.calls("open")) {
    const std::string path = call.substr(5);
    if (path.empty() || path.find(' ') != std::string::npos || list.find(path) == std::string::npos) std::abort();
  }
  if (sys.open_handles() != 0) std::abort();
  return 0;
}
