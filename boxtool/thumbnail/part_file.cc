// Part files: made under a name of their own, renamed once whole.
#include "boxtool/thumbnail/part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "boxtool/thumbnail/jpeg.h"
#include "boxtool/thumbnail/walk.h"

namespace box::thumb {
namespace {

constexpr char kPartPrefix[] = ".part";
constexpr char kPartSuffix[] = ".jpg";
constexpr char kBackupSuffix[] = ".t";  // jhead's copy of a file it rewrites

}  // namespace

bool part_name(char* buf, size_t size, pid_t pid) {
  return put(buf, size, "%s%ld%s", kPartPrefix, static_cast<long>(pid), kPartSuffix);
}

pid_t part_owner(const char* name) {
  if (std::strncmp(name, kPartPrefix, sizeof kPartPrefix - 1) != 0) return 0;
  const char* p = name + sizeof kPartPrefix - 1;
  if (*p < '0' || *p > '9') return 0;
  // Process ids stay below 2^22 on Linux; more digits are no process's.
  long pid = 0;
  for (; *p >= '0' && *p <= '9'; ++p) pid = pid > (1L << 22) ? pid : pid * 10 + (*p - '0');
  if (std::strncmp(p, kPartSuffix, sizeof kPartSuffix - 1) != 0) return 0;
  p += sizeof kPartSuffix - 1;
  if (*p != '\0' && std::strcmp(p, kBackupSuffix) != 0) return 0;
  return pid > 0 && pid <= (1L << 22) ? static_cast<pid_t>(pid) : -1;
}

bool is_part_name(const char* name) { return part_owner(name) != 0; }

bool to_make(Sys& sys, int dir, const char* name) {
  struct stat st;
  if (sys.fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return S_ISREG(st.st_mode) && st.st_size == 0;
  return errno == ENOENT;
}

bool clear_part(Sys& sys, int dir, const char* part) {
  return sys.unlinkat(dir, part, 0) == 0 || errno == ENOENT;
}

bool succeeded(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

bool finish_part(Sys& sys, int dir, const char* part, const char* thumb, bool made) {
  if (made && whole_jpeg_on_card(sys, dir, part) && sys.renameat(dir, part, dir, thumb) == 0) return true;
  // Half made, on a full or failing card: the next run makes it again.
  sys.unlinkat(dir, part, 0);
  return false;
}

}  // namespace box::thumb
