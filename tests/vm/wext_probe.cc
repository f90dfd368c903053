// Test machine helper: asks a network interface's driver the two wireless
// requests the link gate issues, and prints how each went, so that a scenario
// can show what a real driver answers.
//
//   wext_probe IFNAME   prints "name ok PROTOCOL" or "name err ERRNO",
//                       then "linkstate ok BYTE" or "linkstate err ERRNO"
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned long kLinkStateRequest = 0x8B37;  // the box driver's own request

int ask(int sock, const char* name, unsigned long request, iwreq* wrq) {
  std::strncpy(wrq->ifr_ifrn.ifrn_name, name, IFNAMSIZ);
  return ioctl(sock, request, wrq);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: wext_probe IFNAME\n", stderr);
    return 2;
  }
  const int sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) {
    std::perror("socket");
    return 1;
  }
  iwreq wrq{};
  if (ask(sock, argv[1], SIOCGIWNAME, &wrq) == 0) {
    std::printf("name ok %.*s\n", IFNAMSIZ, wrq.u.name);
  } else {
    std::printf("name err %s\n", strerrorname_np(errno));
  }
  unsigned char state[44] = {};
  wrq = iwreq{};
  wrq.u.data.pointer = state;
  wrq.u.data.length = sizeof state;
  if (ask(sock, argv[1], kLinkStateRequest, &wrq) == 0) {
    std::printf("linkstate ok %u\n", state[0]);
  } else {
    std::printf("linkstate err %s\n", strerrorname_np(errno));
  }
  close(sock);
  return 0;
}
