// Fuzzes -1: the interface list, the delay and the command words. The driver
// is asked only for the pieces of the list, the command runs at most once,
// exactly as joined and never cut, and never while an interface is connected.
#include <linux/wireless.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boxtool/wireless/linkgate.h"
#include "tests/fake_sys.h"
#include "tests/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  box::fuzz::Input in(data, size);
  const auto states = in.take<uint16_t>();  // per asked name: bit 0 known, bit 1 connected
  auto a = in.args("-1", 40);
  box::test::FakeSys sys;
  std::vector<std::string> asked;
  bool any_connected = false;
  int request_no = 0;
  sys.on_socket_ioctl = [&](unsigned long request, void* arg) {
    auto* wrq = static_cast<iwreq*>(arg);
    asked.emplace_back(wrq->ifr_ifrn.ifrn_name, strnlen(wrq->ifr_ifrn.ifrn_name, IFNAMSIZ));
    const int bits = (states >> (2 * (request_no++ % 8))) & 3;
    if (!(bits & 1)) return -1;
    if (request != SIOCGIWNAME) {
      if (wrq->u.data.length < 1 || wrq->u.data.pointer == nullptr) std::abort();
      static_cast<unsigned char*>(wrq->u.data.pointer)[0] = (bits & 2) ? 4 : 0;
      any_connected |= (bits & 2) != 0;
    }
    return 0;
  };
  box::wireless::getWlBssInfo(sys, box::Args{a.argc(), a.argv()});

  if (a.words.size() < 4) {
    if (!sys.log.empty()) std::abort();  // without its operands nothing happens
    return 0;
  }
  const std::string& list = a.words[2];
  for (const std::string& name : asked) {
    if (list.find(name) == std::string::npos || name.size() > IFNAMSIZ) std::abort();
  }
  std::string joined;
  for (size_t i = 4; i < a.words.size(); ++i) joined += a.words[i] + " ";
  if (sys.shelled.size() > 1) std::abort();
  if (any_connected && !sys.shelled.empty()) std::abort();
  if (!sys.shelled.empty() && (sys.shelled[0] != joined || joined.size() > 499)) std::abort();
  if (!any_connected && joined.size() <= 499 && sys.shelled.empty()) std::abort();
  if (sys.open_handles() != 0) std::abort();
  return 0;
}
