// The web server watchdogs: -c probes webs and restarts it when it stops
// answering, -j starts it when it is not running, -o restarts it by its pid file.
#include "boxtool/websup/watchdog.h"

#include <netinet/in.h>
#include <sys/time.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boxtool/websup/control.h"
#include "boxtool/websup/lookup.h"

namespace box::websup {
namespace {

// The probe request and the zero byte that ends it on the wire: 34 bytes.
constexpr char kProbe[] = "GET /TEST.vorlankcmd HTTP/1.1\r\n\r\n";
static_assert(sizeof kProbe == 34);

// 5 seconds in the platform's own time record, which the kernel checks by size.
// Its layout follows the width of time_t, not the machine: 8 bytes with 32-bit
// time (the box's C library of old), 16 with 64-bit time (a 64-bit machine, or a
// 32-bit C library built with 64-bit time: glibc's _TIME_BITS=64, musl always).
constexpr timeval kConnectTimeout = {5, 0};
static_assert(sizeof(time_t) == 4 || sizeof(time_t) == 8);
static_assert(sizeof(timeval) == 2 * sizeof(time_t), "seconds and microseconds, each as wide as time_t");
static_assert(offsetof(timeval, tv_usec) == sizeof(time_t));
#if defined(_TIME_BITS) && _TIME_BITS == 64
static_assert(sizeof(time_t) == 8, "the C library honours _TIME_BITS=64");
#endif
#if defined(__linux__) && !defined(__GLIBC__)
// musl (uClibc says it is glibc): 64-bit time on every target since 1.2.
static_assert(sizeof(time_t) == 8, "musl's time_t is 64 bits wide");
#endif
#if defined(__mips__) && !defined(__LP64__)
// On the 32-bit box the option number tells the kernel which record comes:
// SO_SNDTIMEO_OLD (0x1005) takes 32-bit time, SO_SNDTIMEO_NEW (0x43) 64-bit time.
static_assert(SO_SNDTIMEO == (sizeof(time_t) == 4 ? 0x1005 : 0x43), "the option that matches the record");
#endif

constexpr const char* kStartWebs = "webs&";
constexpr const char* kPidFile = "/var/run/webs.pid";

// Kills the unresponsive server, if the listing named one, and starts a new one.
void restart(Sys& sys, HealthWatch& watch) {
  const int32_t pid = find_pid(sys, "webs");
  // Without a process id there is no one to signal: "kill 0" would signal the
  // watchdog's own process group, and the device scripts that started it.
  // A stopped webs (SIGSTOP, a debugger) keeps the TERM pending, and the
  // port with it, until it runs again: the CONT lets the TERM end it, so
  // that the new webs can take the port.
  if (pid > 0) {
    std::snprintf(watch.work.data(), watch.work.size(), "kill %u;kill -CONT %u;sleep 1;webs&",
                  static_cast<unsigned>(pid), static_cast<unsigned>(pid));
  } else {
    std::snprintf(watch.work.data(), watch.work.size(), "sleep 1;webs&");
  }
  sys.shell(watch.work.data());
  watch.misses = kMisses;
  sys.sleep(10);
}

// What a connect to port 80 says of the server.
enum class Reach {
  kAccepted,
  kRefused,    // nothing listens
  kTimedOut,   // something holds the port but takes no connection
  kUndecided,  // this box ran short of something: no word on the server
};

Reach reach_webs(Sys& sys, int fd) {
  if (connect_webs(sys, fd) == 0) return Reach::kAccepted;
  const int err = errno;
  // The send time-out ends a blocking connect with EINPROGRESS: the server's
  // accept queue is full (it has stopped taking connections), so the kernel
  // drops the handshake and it never completes. ETIMEDOUT: the handshake
  // itself gave up.
  if (err == EINPROGRESS || err == ETIMEDOUT) return Reach::kTimedOut;
  // No memory, no local port: the box, not the server.
  if (exhausted(err) || err == EADDRNOTAVAIL) return Reach::kUndecided;
  return Reach::kRefused;
}

// A cycle in which webs held the port and gave no reply: the counter goes
// down, and the sixth since the last reply or restart restarts it.
void missed(Sys& sys, HealthWatch& watch) {
  if (watch.misses != 0) {
    --watch.misses;
  } else {
    restart(sys, watch);
  }
}

// Sends the probe on a connected socket and waits for the reply.
void probe(Sys& sys, HealthWatch& watch, int fd) {
  // A blocking read of a silent server would wait for ever.
  if (sys.set_nonblock(fd) != 0) return;
  if (sys.write(fd, kProbe, sizeof kProbe) < 0 && exhausted(errno)) return;
  sys.sleep(3);
  // Any byte is a sign of life; an empty read, no data yet (EAGAIN) or an
  // error of the connection is silence. A read this box had no memory for
  // is no word on the server.
  const ssize_t got = sys.read(fd, watch.work.data(), 15);
  if (got > 0) {
    watch.misses = kMisses;
  } else if (got == 0 || errno == EAGAIN || !exhausted(errno)) {
    missed(sys, watch);
  }
}

}  // namespace

void chk_web_cycle(Sys& sys, HealthWatch& watch) {
  const int fd = sys.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd >= 0) {
    Fd sock(sys, fd);
    // On Linux the send time-out bounds a blocking connect too.
    sys.setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kConnectTimeout, sizeof kConnectTimeout);
    switch (reach_webs(sys, fd)) {
      case Reach::kAccepted:
        probe(sys, watch, fd);
        break;
      case Reach::kRefused:
        // Nothing listens: webs is not running. The miss count is for a
        // server that holds the port, so it is left as it is.
        sys.shell(kStartWebs);
        break;
      case Reach::kTimedOut:
        // A hung webs keeps the port from the new one that "webs&" starts,
        // so a connect that times out counts as a cycle without a reply, and
        // the sixth kills it. Until then webs is started as for a refusal:
        // the time-out may have had another cause than a full queue.
        if (watch.misses != 0) sys.shell(kStartWebs);
        missed(sys, watch);
        break;
      case Reach::kUndecided:
        break;
    }
  }
  sys.sleep(1);
}

void chk_web(Sys& sys, const Args&) {
  HealthWatch watch;
  for (;;) chk_web_cycle(sys, watch);
}

void chk_web_isExist_cycle(Sys& sys) {
  if (find_pid_by_name(sys, "webs") == 0) sys.shell(kStartWebs);
  sys.sleep(5);
}

void chk_web_isExist(Sys& sys, const Args&) {
  // webs is started by the boot scripts; give it time to come up.
  sys.sleep(60);
  for (;;) chk_web_isExist_cycle(sys);
}

int reinit_webs(Sys& sys) {
  Fd fd(sys, sys.open(kPidFile, O_RDONLY));
  if (!fd.ok()) return -1;
  char line[20];
  LineReader lines(sys, fd.get());
  const bool have_line = lines.next(line, sizeof line);
  fd.close();
  if (!have_line) return -1;
  // "%d": leading white space, an optional sign, digits.
  const char* p = line;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char* digits = *p == '+' || *p == '-' ? p + 1 : p;
  if (!std::isdigit(static_cast<unsigned char>(*digits))) return -1;
  const long pid = std::strtol(p, nullptr, 10);
  if (pid < 2) return -1;
  print(sys, "reinit webs \n");
  // Stopped by name, so a stale id in the file does not matter.
  sys.shell("killall webs");
  sys.shell("rm -rf /var/run/webs.pid");
  sys.shell(kStartWebs);
  return 0;
}

}  // namespace box::websup
