// The flash flush and the OTP driver's command records: requests handed straight to the kernel.
#include "boxtool/flash/otp.h"

#include <linux/fs.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace box::flash {
namespace {

// The value of a key=value operand: the text after its first "=". Without
// one the driver is sent the word None.
const char* value_of(const char* operand) {
  const char* eq = std::strchr(operand, '=');
  return eq != nullptr ? eq + 1 : "None";
}

// Formats into a record field; false when the text and its terminator don't
// fit. A cut text is never sent: a cut command word could name another command.
template <size_t N>
[[gnu::format(printf, 2, 3)]] bool put(char (&field)[N], const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(field, N, format, ap);
  va_end(ap);
  return n >= 0 && static_cast<size_t>(n) < N;
}

}  // namespace

void flash(Sys& sys, const char* path) {
  Fd node(sys, sys.open(path, O_RDONLY | O_NONBLOCK));
  if (!node.ok()) return;
  sys.ioctl(node.get(), BLKFLSBUF, nullptr);
}

void OTP_cmd(Sys& sys, const Args& args) {
  const char* command = args.at(2);
  if (command == nullptr) return;
  Fd otp(sys, sys.open(kOtpEntry, O_RDWR | O_NONBLOCK));
  if (!otp.ok()) return print(sys, "/proc open error\n");

  OtpRecord record{};
  // Operands that are missing or too long for the record: nothing is sent.
  if (!put(record.command, "%s", command)) return;
  if (std::strcmp(command, "set") == 0) {
    const char* key = args.at(3);
    const char* value = args.at(4);
    if (key == nullptr || value == nullptr) return;
    if (!put(record.argument, "%s %s", value_of(key), value)) return;
  } else if (std::strcmp(command, "chk") == 0) {
    const char* key = args.at(3);
    if (key == nullptr) return;
    if (!put(record.argument, "%s", value_of(key))) return;
  } else if (std::strcmp(command, "time") == 0) {
    Fd uptime(sys, sys.open("/proc/uptime", O_RDONLY));
    if (uptime.ok()) {
      LineReader lines(sys, uptime.get());
      lines.next(record.argument, sizeof record.argument);
    }
  }
  // The driver takes a record whole or not at all: part of one is refused too.
  if (sys.write(otp.get(), &record, sizeof record) != static_cast<ssize_t>(sizeof record)) print(sys, "write error\n");
}

void flush_job(Sys& sys, const Args&) { flash(sys, "/dev/mtdblock0"); }

void otp_job(Sys& sys, const Args& args) { OTP_cmd(sys, args); }

}  // namespace box::flash
