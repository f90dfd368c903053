// The wireless link gate (-1): runs a caller's command only while none of the
// named wireless interfaces is connected.
#include "boxtool/wireless/linkgate.h"

#include <linux/wireless.h>
#include <sys/socket.h>

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace box::wireless {

// The request record is shared with the kernel: a 16-byte name, then a 16-byte
// union used here as a buffer descriptor (address, 16-bit length, 16-bit
// flags). The address is 4 bytes on the box and 8 on a 64-bit host, which
// moves the length and flags.
static_assert(IFNAMSIZ == 16);
static_assert(sizeof(iwreq) == 32);
static_assert(sizeof(iwreq_data) == 16);
static_assert(offsetof(iwreq, ifr_ifrn.ifrn_name) == 0);
static_assert(sizeof(iwreq{}.ifr_ifrn.ifrn_name) == 16);
static_assert(offsetof(iwreq, u) == 16);
static_assert(offsetof(iwreq, u.data.pointer) == 16);
static_assert(sizeof(iwreq{}.u.data.length) == 2 && sizeof(iwreq{}.u.data.flags) == 2);
static_assert(offsetof(iwreq, u.data.length) == 16 + sizeof(void*));
static_assert(offsetof(iwreq, u.data.flags) == 18 + sizeof(void*));
#if defined(__mips__)
static_assert(sizeof(void*) == 4 && offsetof(iwreq, u.data.length) == 20 && offsetof(iwreq, u.data.flags) == 22,
              "the box's 32-bit record");
#elif defined(__x86_64__)
static_assert(offsetof(iwreq, u.data.length) == 24 && offsetof(iwreq, u.data.flags) == 26);
#endif
static_assert(SIOCGIWNAME == 0x8B01);
static_assert(kLinkStateSize <= UINT16_MAX);

int iw_get_ext(Sys& sys, int sock, const char* name, unsigned long request, iwreq* wrq) {
  char* field = wrq->ifr_ifrn.ifrn_name;
  std::memset(field, 0, IFNAMSIZ);
  std::memcpy(field, name, strnlen(name, IFNAMSIZ));
  return sys.ioctl(sock, request, wrq);
}

namespace {

// The delay operand as a count of seconds: a decimal number after optional
// white space and sign, 0 when there is none; a negative delay is no delay.
unsigned delay_of(const char* text) {
  const long n = std::strtol(text, nullptr, 10);
  if (n <= 0) return 0;
  if (static_cast<unsigned long>(n) > UINT_MAX) return UINT_MAX;
  return static_cast<unsigned>(n);
}

// Whether the driver reports the interface connected. A name the driver does
// not know as a wireless interface, or that does not answer the link-state
// request, is not connected.
bool connected(Sys& sys, int sock, std::string_view name) {
  // The name field holds 16 characters at most; the rest is never sent.
  char cut[IFNAMSIZ + 1] = {};
  std::memcpy(cut, name.data(), name.size() < IFNAMSIZ ? name.size() : IFNAMSIZ);

  iwreq wrq{};
  if (iw_get_ext(sys, sock, cut, SIOCGIWNAME, &wrq) < 0) return false;

  // The protocol name came back in the union; the descriptor replaces it, and
  // its flags stay 0.
  std::array<unsigned char, kLinkStateSize> state{};
  wrq = iwreq{};
  wrq.u.data.pointer = state.data();
  wrq.u.data.length = static_cast<uint16_t>(state.size());
  if (iw_get_ext(sys, sock, cut, kLinkStateRequest, &wrq) < 0) return false;
  return state[0] == kConnected;
}

// Whether any of the interfaces in the list is connected: the part before the
// first "_", then all that follows it.
bool any_connected(Sys& sys, std::string_view list) {
  // The socket is only a handle for the driver's requests. Without one no
  // interface can be asked, and none counts as connected.
  Fd sock(sys, sys.socket(AF_INET, SOCK_DGRAM, 0));
  if (!sock.ok()) return false;
  const size_t split = list.find('_');
  if (connected(sys, sock.get(), head(list, split))) return true;
  if (split == std::string_view::npos) return false;
  list.remove_prefix(split + 1);
  return connected(sys, sock.get(), list);
}

}  // namespace

int getWlBssInfo(Sys& sys, const Args& args) {
  const char* list = args.at(2);
  const char* delay = args.at(3);
  if (list == nullptr || delay == nullptr) return 0;

  if (const unsigned seconds = delay_of(delay); seconds != 0) sys.sleep(seconds);
  if (any_connected(sys, list)) return 0;

  // Each word and one blank. The line runs as the caller wrote it; a line too
  // long for the buffer is not cut, since a cut line could do something else.
  std::array<char, kCommandMax + 1> line;
  size_t used = 0;
  for (int pos = 4; const char* word = args.at(pos); ++pos) {
    const size_t n = std::strlen(word);
    if (n + 1 > kCommandMax - used) return 0;
    std::memcpy(line.data() + used, word, n);
    line[used + n] = ' ';
    used += n + 1;
  }
  line[used] = '\0';
  // The command is the caller's, and running it is the job: it takes as long
  // as the caller meant it to, with no bound of the job's.
  sys.shell_to_end(line.data());
  return 0;
}

}  // namespace box::wireless
