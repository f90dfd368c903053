// The platform seam on the device: thin calls into the Linux kernel and libc.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "boxtool/sys.h"

extern char** environ;

namespace box {
namespace {

timespec now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

long ms_since(const timespec& start) {
  const timespec t = now();
  return (t.tv_sec - start.tv_sec) * 1000L + (t.tv_nsec - start.tv_nsec) / 1000000L;
}

// The child's wait status once it has ended; one still running at the bound
// is sent SIGTERM, at the bound and grace SIGKILL. The wait sleeps in
// sigtimedwait with SIGCHLD blocked, so it wakes as soon as a child ends and
// needs no handler or descriptor (Linux 3.x has no pidfd); a SIGCHLD that
// came before the mask did is covered by the waitpid before each sleep. Each
// sleep is a second at most, so a SIGCHLD the job inherited as ignored
// (children reaped unseen, waitpid then says ECHILD) costs no more than
// that. A child that even SIGKILL does not end (stuck in the kernel on a dead
// medium) is left after one more grace, to be reaped at a later start.
int wait_bounded(pid_t pid) {
  if (pid < 0) return -1;  // not started; errno says why
  sigset_t child, before;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child, &before);
  const timespec start = now();
  // Each step comes in its turn, a grace after the one before, however
  // late a wake-up finds the clock.
  int sent = 0;  // 0 none, 1 SIGTERM, 2 SIGKILL
  long next = kProgramBound * 1000L;
  int result = -1;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      result = status;
      break;
    }
    if (r < 0 && errno != EINTR) break;
    const long ms = ms_since(start);
    if (ms >= next) {
      if (sent == 2) {
        errno = ETIMEDOUT;
        break;
      }
      ::kill(pid, sent == 0 ? SIGTERM : SIGKILL);
      ++sent;
      next = ms + kProgramGrace * 1000L;
    }
    long pause_ms = next - ms;
    if (pause_ms > 1000) pause_ms = 1000;
    if (pause_ms < 1) pause_ms = 1;
    const timespec pause{pause_ms / 1000, (pause_ms % 1000) * 1000000L};
    ::sigtimedwait(&child, nullptr, &pause);
  }
  const int saved = errno;
  // A SIGCHLD left pending is taken by its default action, nothing.
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = saved;
  return result;
}

int wait_to_end(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// A folder listing: its descriptor and one small buffer that getdents64 fills
// a few entries at a time. A walk holds one per level of depth, so a DIR* of
// the C library (32 KiB of buffer in glibc) would cost a deep tree dearly.
struct Listing {
  // The kernel's record, the same on every ABI.
  struct Record {
    uint64_t ino;
    int64_t off;
    uint16_t reclen;
    uint8_t type;
    char name[];
  };
  static constexpr size_t kBuffer = 2048;  // a whole record of a 255-byte name, several of short ones

  int fd;
  uint16_t at = 0, end = 0;
  alignas(8) unsigned char buf[kBuffer];
};

class LinuxSys final : public Sys {
 public:
  int open(const char* path, int flags, mode_t mode) override { return ::open(path, flags | O_CLOEXEC, mode); }
  ssize_t read(int fd, void* buf, size_t n) override { return ::read(fd, buf, n); }
  ssize_t write(int fd, const void* buf, size_t n) override { return ::write(fd, buf, n); }
  off_t seek(int fd, off_t offset) override { return ::lseek(fd, offset, SEEK_SET); }
  int fsync(int fd) override { return ::fsync(fd); }
  int ftruncate(int fd, off_t length) override { return ::ftruncate(fd, length); }
  int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
  int close(int fd) override { return ::close(fd); }
  int stat(const char* path, struct stat* st) override { return ::stat(path, st); }

  int openat(int dir, const char* name, int flags, mode_t mode) override {
    return ::openat(dir, name, flags | O_CLOEXEC, mode);
  }
  int fstat(int fd, struct stat* st) override { return ::fstat(fd, st); }
  int fstatat(int dir, const char* name, struct stat* st, int flags) override {
    return ::fstatat(dir, name, st, flags);
  }
  int mkdirat(int dir, const char* name, mode_t mode) override { return ::mkdirat(dir, name, mode); }
  int unlinkat(int dir, const char* name, int flags) override { return ::unlinkat(dir, name, flags); }
  int renameat(int from_dir, const char* from, int to_dir, const char* to) override {
    return ::renameat(from_dir, from, to_dir, to);
  }
  int flock(int fd, int operation) override {
    int rc;
    while ((rc = ::flock(fd, operation)) != 0 && errno == EINTR) {
    }
    return rc;
  }

  Dir opendir(const char* path) override {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? nullptr : fdopendir(fd);
  }
  Dir fdopendir(int fd) override {
    void* room = std::malloc(sizeof(Listing));
    if (room == nullptr) {
      ::close(fd);
      errno = ENOMEM;
      return nullptr;
    }
    auto* l = new (room) Listing;
    l->fd = fd;
    return l;
  }
  bool readdir(Dir dir, Entry* entry) override {
    auto* l = static_cast<Listing*>(dir);
    if (l->at >= l->end) {
      const long n = ::syscall(SYS_getdents64, l->fd, l->buf, sizeof l->buf);
      if (n <= 0) return false;  // the end, or errno says why not
      l->at = 0;
      l->end = static_cast<uint16_t>(n);
    }
    const auto* r = reinterpret_cast<const Listing::Record*>(l->buf + l->at);
    l->at = static_cast<uint16_t>(l->at + r->reclen);
    entry->name = r->name;
    entry->type = r->type;
    return true;
  }
  void closedir(Dir dir) override {
    auto* l = static_cast<Listing*>(dir);
    ::close(l->fd);
    l->~Listing();
    std::free(l);
  }
  int mkdir(const char* path, mode_t mode) override { return ::mkdir(path, mode); }
  int rmdir(const char* path) override { return ::rmdir(path); }
  int unlink(const char* path) override { return ::unlink(path); }

  int shell(const char* command) override { return wait_bounded(start_shell(command)); }
  int shell_to_end(const char* command) override { return wait_to_end(start_shell(command)); }
  int spawn(const char* const* argv, bool quiet_stdout, int cwd, int file) override {
    char program[512];
    if (!find_program(argv[0], program, sizeof program)) {
      errno = ENOENT;
      return -1;
    }
    if (file != kPassed) return wait_bounded(launch(program, argv, quiet_stdout, cwd, file));
    // A dup2 onto itself would leave descriptor 3 closed on exec: the child
    // is handed a copy of it instead.
    const int copy = ::fcntl(file, F_DUPFD_CLOEXEC, kPassed + 1);
    if (copy < 0) return -1;
    const int status = wait_bounded(launch(program, argv, quiet_stdout, cwd, copy));
    ::close(copy);
    return status;
  }

  void sleep(unsigned seconds) override {
    std::fflush(stdout);
    ::sleep(seconds);
  }
  time_t time() override { return ::time(nullptr); }
  int sysinfo(struct sysinfo* info) override { return ::sysinfo(info); }
  pid_t pid() override { return ::getpid(); }
  bool alive(pid_t pid) override { return ::kill(pid, 0) == 0 || errno != ESRCH; }
  void default_stop_signals() override {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigset_t stop;
    sigemptyset(&stop);
    constexpr int kStop[] = {SIGTERM, SIGINT};
    for (const int sig : kStop) {
      ::sigaction(sig, &dfl, nullptr);
      sigaddset(&stop, sig);
    }
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  }

  int socket(int domain, int type, int protocol) override {
    return ::socket(domain, type | SOCK_CLOEXEC, protocol);
  }
  int setsockopt(int fd, int level, int name, const void* value, socklen_t len) override {
    return ::setsockopt(fd, level, name, value, len);
  }
  int connect(int fd, const struct sockaddr* addr, socklen_t len) override { return ::connect(fd, addr, len); }
  int set_nonblock(int fd) override { return ::fcntl(fd, F_SETFL, O_NONBLOCK); }

  void out(const char* text, size_t n) override { std::fwrite(text, 1, n, stdout); }
  void err(const char* text, size_t n) override {
    std::fflush(stdout);  // in the order they happened
    std::fwrite(text, 1, n, stderr);
  }

 private:
  // The program file argv[0] names: itself when it holds a "/", else the
  // first executable file of that name in an absolute PATH entry. False when
  // there is none, or it does not fit.
  static bool find_program(const char* name, char* out, size_t size) {
    if (std::strchr(name, '/') != nullptr) {
      if (std::strlen(name) >= size) return false;
      std::strcpy(out, name);
      return true;
    }
    const char* path = std::getenv("PATH");
    if (path == nullptr) path = "/bin:/usr/bin";  // what execvp takes without one
    for (const char* p = path; *p != '\0';) {
      const char* colon = std::strchr(p, ':');
      const size_t len = colon == nullptr ? std::strlen(p) : static_cast<size_t>(colon - p);
      if (len > 0 && p[0] == '/' &&
          std::snprintf(out, size, "%.*s/%s", static_cast<int>(len), p, name) < static_cast<int>(size) &&
          ::access(out, X_OK) == 0) {
        return true;
      }
      p += len;
      if (*p == ':') ++p;
    }
    return false;
  }

  // The descriptor a child is handed a file as (see Sys::spawn).
  static constexpr int kPassed = 3;

  static pid_t start_shell(const char* command) {
    const char* argv[] = {"sh", "-c", command, nullptr};
    return launch("/bin/sh", argv, false, -1, -1);
  }

  // Reaps any child an earlier bounded wait had to leave (see wait_bounded):
  // every child of this process is one the seam started and waits for.
  static void reap_left() {
    int status;
    while (::waitpid(-1, &status, WNOHANG) > 0) {
    }
  }

  // The one way a program starts: file with argv, in the folder cwd (-1:
  // this one), with the open file passed (-1: none; never kPassed itself) as
  // its descriptor kPassed, standard output to /dev/null when quiet. The
  // child's pid, or -1 with errno set.
  static pid_t launch(const char* file, const char* const* argv, bool quiet_stdout, int cwd, int passed) {
    reap_left();
    // What the job printed so far comes before what the child prints.
    std::fflush(stdout);
    char* const* args = const_cast<char* const*>(argv);
    pid_t pid = -1;
#if BOX_HAVE_ADDFCHDIR
    posix_spawn_file_actions_t actions;
    if (const int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
      errno = rc;
      return -1;
    }
    // In this order: cwd may be the descriptor kPassed is about to become,
    // and passed may be standard output.
    if (cwd >= 0) posix_spawn_file_actions_addfchdir_np(&actions, cwd);
    if (passed >= 0) posix_spawn_file_actions_adddup2(&actions, passed, kPassed);
    if (quiet_stdout) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid, file, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      errno = rc;
      return -1;
    }
#else
    // An older C library has no working-folder action for posix_spawn: the
    // child does the same steps itself between fork and exec, with only calls
    // that are safe there.
    pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      // In the order of the actions above.
      if (cwd >= 0 && ::fchdir(cwd) != 0) ::_exit(127);
      if (passed >= 0 && ::dup2(passed, kPassed) < 0) ::_exit(127);
      if (quiet_stdout) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) ::_exit(127);
        if (null != STDOUT_FILENO) ::close(null);
      }
      ::execv(file, args);
      ::_exit(127);
    }
#endif
    return pid;
  }
};

}  // namespace

Sys& linux_sys() {
  static LinuxSys sys;
  return sys;
}

}  // namespace box
