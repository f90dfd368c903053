// A SCSI device for black-box tests of cardkick, preloaded into it: answers
// SCSI_IOCTL_SEND_COMMAND with the results listed in $SCSI_STANDIN_ANSWERS
// ("0,2,-5": ok, status 2, error EIO) and logs each command record to
// $SCSI_STANDIN_LOG as "inlen outlen cdb-bytes". Other requests pass through.
#include <dlfcn.h>
#include <scsi/scsi_ioctl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
int calls = 0;

int answer(int n) {
  const char* list = std::getenv("SCSI_STANDIN_ANSWERS");
  if (list == nullptr) return 0;
  for (int i = 0; i < n && list != nullptr; ++i) {
    list = std::strchr(list, ',');
    if (list != nullptr) ++list;
  }
  return list != nullptr ? static_cast<int>(std::strtol(list, nullptr, 0)) : 0;
}
}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (request != SCSI_IOCTL_SEND_COMMAND) {
    using Real = int (*)(int, unsigned long, ...);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ioctl"));
    return real(fd, request, arg);
  }
  const auto* record = static_cast<const unsigned char*>(arg);
  uint32_t inlen, outlen;
  std::memcpy(&inlen, record, 4);
  std::memcpy(&outlen, record + 4, 4);
  if (const char* path = std::getenv("SCSI_STANDIN_LOG")) {
    if (FILE* log = std::fopen(path, "a")) {
      std::fprintf(log, "%u %u", inlen, outlen);
      for (int i = 0; i < 6; ++i) std::fprintf(log, " %02x", record[8 + i]);
      std::fprintf(log, "\n");
      std::fclose(log);
    }
  }
  const int result = answer(calls++);
  if (result < 0) {
    errno = -result;
    return -1;
  }
  return result;
}
