// cardkick: sends RELEASE(6) and RESERVE(6) to a SCSI device to eject its medium.
#pragma once

#include <cstdint>
#include <cstddef>

namespace cardkick {

// The kernel's scsi_ioctl_command record for SCSI_IOCTL_SEND_COMMAND: two
// native 32-bit lengths, then the six command bytes and a 516-byte data area
// (530 bytes; the lengths' alignment pads the type to 532).
struct Record {
  uint32_t inlen;
  uint32_t outlen;
  unsigned char data[6 + 516];
};
static_assert(offsetof(Record, outlen) == 4);
static_assert(offsetof(Record, data) == 8);
static_assert(offsetof(Record, data) + sizeof(Record::data) == 530);

// Everything the tool does to the device and the terminal.
struct Io {
  int (*open)(const char* path, int flags);
  int (*send)(int fd, Record* record);  // SCSI_IOCTL_SEND_COMMAND
  int (*close)(int fd);
  void (*out)(const char* text);        // standard output
  void (*report)(const char* prefix);   // "prefix: error text" to standard error
};

// The whole tool; returns the exit status.
int run(const Io& io, int argc, char* const* argv);

}  // namespace cardkick
