// cardkick's entry: the tool's calls bound to the Linux kernel.
#include <fcntl.h>
#include <scsi/scsi_ioctl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "cardkick/cardkick.h"

namespace {

const cardkick::Io kLinux = {
    [](const char* path, int flags) { return ::open(path, flags); },
    [](int fd, cardkick::Record* record) { return ::ioctl(fd, SCSI_IOCTL_SEND_COMMAND, record); },
    [](int fd) { return ::close(fd); },
    [](const char* text) { std::fputs(text, stdout); },
    [](const char* prefix) {
      std::fflush(stdout);
      std::perror(prefix);
    },
};

}  // namespace

int main(int argc, char** argv) { return cardkick::run(kLinux, argc, argv); }
