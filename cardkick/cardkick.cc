// cardkick: sends RELEASE(6) and RESERVE(6) to a SCSI device to eject its medium.
#include "cardkick/cardkick.h"

#include <fcntl.h>

#include <cstring>

namespace cardkick {
namespace {

// Sends a device two fixed six-byte commands, release before reserve, and prints a line for each
// result. Control stays in run, which reads the whole argument list before it opens anything, then
// sends, reports and closes. All device and terminal access goes through the caller's table of
// function pointers. A refused command is only reported, while bad usage, a failed open or a
// failed close gives exit status 1.
constexpr const char* kUsage =
    "Usage: 'cardkick [-n] <scsi_device>'\n"
    "     where: -n   open device in non-blocking mode\n"
    "  Examples: cardkick /dev/sda\n"
    "            cardkick /dev/sg0\n"
    "            cardkick -n /dev/scd0\n";

constexpr unsigned char kCommands[2][6] = {
    {0x17, 0, 0, 0, 0, 0},  // RELEASE(6)
    {0x16, 0, 0, 0, 0, 0},  // RESERVE(6)
};

Record record;  // one record serves both commands

// "status=0x%x" by hand: printf's formatting would be most of the tool.
void out_status(const Io& io, unsigned status) {
  // The eight zeros reserve room for the longest value: eight digits, the newline and the
  // terminator exactly fill the array.
  char line[] = "cardkick: SCSI_IOCTL_SEND_COMMAND status=0x00000000\n";
  constexpr size_t kDigits = sizeof "cardkick: SCSI_IOCTL_SEND_COMMAND status=0x" - 1;
  char* digit = line + kDigits;
  // Skips leading zero digits but keeps the last one: 0x70002 stops at shift 16 and prints five
  // digits.
  int shift = 28;
  while (shift > 0 && (status >> shift) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) *digit++ = "0123456789abcdef"[(status >> shift) & 0xf];
  *digit++ = '\n';
  *digit = '\0';
  io.out(line);
}

}  // namespace

int run(const Io& io, int argc, char* const* argv) {
  if (argc < 2) {
    io.out(kUsage);
    return 1;
  }
  const char* device = nullptr;
  int flags = O_RDONLY;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-n") == 0) {
      flags |= O_NONBLOCK;
    } else if (arg[0] == '-') {
      io.out("Unrecognized argument '");
      io.out(arg);
      io.out("'\n");
      io.out(kUsage);
      return 1;
    } else {
      device = arg;
    }
  }
  if (device == nullptr) {
    io.out(kUsage);
    return 1;
  }

  const int fd = io.open(device, flags);
  if (fd < 0) {
    io.report("cardkick: open error");
    return 1;
  }
  for (const auto& command : kCommands) {
    // The send gets a writable pointer to the shared record, so lengths and command bytes are set
    // afresh each time.
    record.inlen = 0;
    record.outlen = 0;
    std::memcpy(record.data, command, sizeof command);
    const int result = io.send(fd, &record);
    if (result == 0) {
      io.out("cardkick: SCSI_IOCTL_SEND_COMMAND ok\n");
    } else if (result < 0) {
      io.report("cardkick: SCSI_IOCTL_SEND_COMMAND err");
    } else {
      out_status(io, static_cast<unsigned>(result));
    }
  }
  if (io.close(fd) < 0) {
    io.report("cardkick: close error");
    return 1;
  }
  return 0;
}

}  // namespace cardkick
