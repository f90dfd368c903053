// Test machine helper: stands in for the box's web server, which the -c and
// -j watchdogs look after. Started by them (and by the scenarios) with the
// shell line "webs&", so its process name is webs. It listens on
// 127.0.0.1:80, writes its process id to /var/run/webs.pid and answers each
// connection's request with a short HTTP 200 reply, then closes it.
//
// -c connects, sends its probe (a GET line, the blank line, a zero byte) and
// counts any byte it reads back within 3 seconds as a sign of life. The reply
// is sent once the request's header ends (or the client stops sending), and
// whatever else came with it is read first, so that closing never resets the
// connection under the reply.
//
// "webs hung N" stands in for a server that has hung: it listens with an
// accept queue of N, writes its pid file and never takes a connection, so
// that once the queue is full a client's connect times out.
//
// Built static for the test machines; nothing here depends on the byte order
// or word size of the machine it runs on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr char kPidFile[] = "/var/run/webs.pid";
// A client that connects and says nothing must not stop the server for
// longer than this.
constexpr int kRequestWaitMs = 2000;

// Reads the request until its header ends, the client stops sending or the
// wait runs out; true when anything came.
bool read_request(int fd) {
  char buf[1024];
  // The last three bytes of the previous read, so that an end of header split
  // across two reads is still seen.
  char tail[3 + sizeof buf];
  size_t kept = 0;
  bool any = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, kRequestWaitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return any;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return any;
    any = true;
    std::memcpy(tail + kept, buf, static_cast<size_t>(n));
    const size_t have = kept + static_cast<size_t>(n);
    for (size_t i = 0; i + 4 <= have; ++i) {
      if (std::memcmp(tail + i, "\r\n\r\n", 4) == 0) return true;
    }
    kept = have < 3 ? have : 3;
    std::memmove(tail, tail + have - kept, kept);
  }
}

// Takes in whatever the client sent after the header, without waiting.
void drain(int fd) {
  char buf[512];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    if (read(fd, buf, sizeof buf) <= 0) return;
  }
}

void serve(int fd) {
  read_request(fd);
  drain(fd);
  size_t sent = 0;
  while (sent < sizeof kReply - 1) {
    const ssize_t n = write(fd, kReply + sent, sizeof kReply - 1 - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  drain(fd);
  close(fd);
}

bool write_pid_file() {
  FILE* f = std::fopen(kPidFile, "w");
  if (f == nullptr) return false;
  std::fprintf(f, "%d\n", static_cast<int>(getpid()));
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool hung = argc == 3 && std::strcmp(argv[1], "hung") == 0;
  // A client that went away before the reply must not end the server.
  std::signal(SIGPIPE, SIG_IGN);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) {
    std::perror("webs: socket");
    return 1;
  }
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(80);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, hung ? std::atoi(argv[2]) : 16) != 0) {
    // Another webs has the port: this start ends, as the box's server does.
    std::perror("webs: 127.0.0.1:80");
    return 1;
  }
  if (!write_pid_file()) std::perror("webs: /var/run/webs.pid");
  while (hung) pause();
  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::perror("webs: accept");
      // Out of descriptors or memory: wait rather than spin.
      sleep(1);
      continue;
    }
    serve(fd);
  }
}
