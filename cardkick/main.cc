// cardkick's entry: the tool's calls bound to the Linux kernel.
#include <fcntl.h>
#include <scsi/scsi_ioctl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cardkick/cardkick.h"

namespace {

// Straight to the descriptor, unbuffered: a few fixed lines need no stdio,
// and the static build then carries none of it.
void put(int fd, const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(fd, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed terminal: nothing more to say
    text += n;
    left -= static_cast<size_t>(n);
  }
}

const cardkick::Io kLinux = {
    [](const char* path, int flags) { return ::open(path, flags); },
    [](int fd, cardkick::Record* record) { return ::ioctl(fd, SCSI_IOCTL_SEND_COMMAND, record); },
    [](int fd) { return ::close(fd); },
    [](const char* text) { put(STDOUT_FILENO, text); },
    // As perror writes it: "prefix: error text".
    [](const char* prefix) {
      const char* reason = std::strerror(errno);
      put(STDERR_FILENO, prefix);
      put(STDERR_FILENO, ": ");
      put(STDERR_FILENO, reason);
      put(STDERR_FILENO, "\n");
    },
};

}  // namespace

int main(int argc, char** argv) { return cardkick::run(kLinux, argc, argv); }
