// A wireless driver for black-box tests of the link gate, preloaded into
// boxtool: answers SIOCGIWNAME and the driver's link-state request 0x8B37 per
// interface name from the file $WL_STANDIN_STATES, one "name state" a line
// (state: the first byte of the link-state record, or "-" for an interface
// that does not know the link-state request); names not listed are no
// wireless interface. Each request is logged to $WL_STANDIN_LOG as
// "[name] name" or "[name] state LENGTH FLAGS". Other requests pass through.
#include <dlfcn.h>
#include <linux/wireless.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned long kLinkStateRequest = 0x8B37;

// The programs the gate starts are no wireless tools: keep the stand-in to
// boxtool alone.
[[gnu::constructor]] void leave_children_alone() { unsetenv("LD_PRELOAD"); }

// The state listed for a name: a number, -2 for "-", -1 when not listed.
int listed_state(const char* name) {
  const char* path = std::getenv("WL_STANDIN_STATES");
  FILE* f = path != nullptr ? std::fopen(path, "r") : nullptr;
  if (f == nullptr) return -1;
  int state = -1;
  char line[128];
  while (state == -1 && std::fgets(line, sizeof line, f) != nullptr) {
    char* blank = std::strchr(line, ' ');
    if (blank == nullptr) continue;
    *blank = '\0';
    if (std::strcmp(line, name) != 0) continue;
    state = blank[1] == '-' ? -2 : static_cast<int>(std::strtol(blank + 1, nullptr, 0));
  }
  std::fclose(f);
  return state;
}

void note(const char* name, const iwreq* wrq, unsigned long request) {
  const char* path = std::getenv("WL_STANDIN_LOG");
  FILE* log = path != nullptr ? std::fopen(path, "a") : nullptr;
  if (log == nullptr) return;
  if (request == SIOCGIWNAME) {
    std::fprintf(log, "[%s] name\n", name);
  } else {
    std::fprintf(log, "[%s] state %u %u\n", name, wrq->u.data.length, wrq->u.data.flags);
  }
  std::fclose(log);
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (request != SIOCGIWNAME && request != kLinkStateRequest) {
    using Real = int (*)(int, unsigned long, ...);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ioctl"));
    return real(fd, request, arg);
  }
  auto* wrq = static_cast<iwreq*>(arg);
  char name[IFNAMSIZ + 1] = {};
  std::memcpy(name, wrq->ifr_ifrn.ifrn_name, IFNAMSIZ);  // the field need not end in a zero byte
  note(name, wrq, request);
  const int state = listed_state(name);
  if (state == -1) {
    errno = ENODEV;
    return -1;
  }
  if (request == SIOCGIWNAME) {
    std::strncpy(wrq->u.name, "IEEE 802.11bgn", IFNAMSIZ);
    return 0;
  }
  if (state == -2) {
    errno = EOPNOTSUPP;
    return -1;
  }
  if (wrq->u.data.pointer == nullptr || wrq->u.data.length < 44) {
    errno = EFAULT;
    return -1;
  }
  // Only the first byte is the state; the rest says "connected" to catch a
  // reader that looks further.
  auto* record = static_cast<unsigned char*>(wrq->u.data.pointer);
  std::memset(record, 4, 44);
  record[0] = static_cast<unsigned char>(state);
  return 0;
}
