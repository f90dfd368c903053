// Loopback requests to the web server webs: its endpoint, and the -i request
// that has it close the files held under a name.
#include "boxtool/websup/control.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <string_view>

namespace box::websup {
namespace {

constexpr const char* kCloseFiles = "GET /WEBS_FILES_CLOSE.%s.vorlankcmd HTTP/1.1\r\n\r\n";
// The request and its terminator fit 128 bytes: 46 characters and the name.
constexpr size_t kRequestSize = 128;
constexpr size_t kLongestName = kRequestSize - 1 - (std::string_view(kCloseFiles).size() - 2);
static_assert(kLongestName == 81);

// The name goes into the request line as it is: it must keep that one line
// whole, so no blank, no control character (CR, LF among them), and no cut.
bool fits_request(const char* name) {
  if (name == nullptr) return false;
  size_t n = 0;
  for (; name[n] != '\0'; ++n) {
    const auto c = static_cast<unsigned char>(name[n]);
    if (c <= ' ' || c == 0x7f || n == kLongestName) return false;
  }
  return true;
}

}  // namespace

int connect_webs(Sys& sys, int fd) {
  sockaddr_in webs{};
  webs.sin_family = AF_INET;
  webs.sin_port = htons(80);
  webs.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sys.connect(fd, reinterpret_cast<const sockaddr*>(&webs), sizeof webs);
}

int close_webs_files(Sys& sys, const Args& args) {
  const char* name = args.at(2);
  if (!fits_request(name)) return -1;
  Fd sock(sys, sys.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!sock.ok() || connect_webs(sys, sock.get()) != 0) return -1;
  char request[kRequestSize];
  const int n = std::snprintf(request, sizeof request, kCloseFiles, name);
  // Written without the terminator; no reply is awaited.
  sys.write(sock.get(), request, static_cast<size_t>(n));
  return 0;
}

}  // namespace box::websup
