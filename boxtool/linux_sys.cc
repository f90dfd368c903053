// The platform seam on the device: thin calls into the Linux kernel and libc.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "boxtool/sys.h"

extern char** environ;

namespace box {
namespace {

int wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

class LinuxSys final : public Sys {
 public:
  int open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
  ssize_t read(int fd, void* buf, size_t n) override { return ::read(fd, buf, n); }
  ssize_t write(int fd, const void* buf, size_t n) override { return ::write(fd, buf, n); }
  off_t seek(int fd, off_t offset) override { return ::lseek(fd, offset, SEEK_SET); }
  int fsync(int fd) override { return ::fsync(fd); }
  int ftruncate(int fd, off_t length) override { return ::ftruncate(fd, length); }
  int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
  int close(int fd) override { return ::close(fd); }
  int stat(const char* path, struct stat* st) override { return ::stat(path, st); }
  int lstat(const char* path, struct stat* st) override { return ::lstat(path, st); }

  Dir opendir(const char* path) override { return ::opendir(path); }
  bool readdir(Dir dir, Entry* entry) override {
    const dirent* d = ::readdir(static_cast<DIR*>(dir));
    if (d == nullptr) return false;
    entry->name = d->d_name;
    entry->type = d->d_type;
    return true;
  }
  int dirstat(Dir dir, struct stat* st) override { return ::fstat(::dirfd(static_cast<DIR*>(dir)), st); }
  void closedir(Dir dir) override { ::closedir(static_cast<DIR*>(dir)); }
  int mkdir(const char* path, mode_t mode) override { return ::mkdir(path, mode); }
  int rmdir(const char* path) override { return ::rmdir(path); }
  int unlink(const char* path) override { return ::unlink(path); }
  int rename(const char* from, const char* to) override { return std::rename(from, to); }

  int shell(const char* command) override {
    const char* argv[] = {"sh", "-c", command, nullptr};
    return run("/bin/sh", argv, false, false);
  }
  int spawn(const char* const* argv, bool quiet_stdout) override {
    return run(argv[0], argv, true, quiet_stdout);
  }

  void sleep(unsigned seconds) override {
    std::fflush(stdout);
    ::sleep(seconds);
  }
  time_t time() override { return ::time(nullptr); }
  int sysinfo(struct sysinfo* info) override { return ::sysinfo(info); }
  pid_t pid() override { return ::getpid(); }

  int socket(int domain, int type, int protocol) override { return ::socket(domain, type, protocol); }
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
  static int run(const char* file, const char* const* argv, bool search_path, bool quiet_stdout) {
    // What the job printed so far comes before what the child prints.
    std::fflush(stdout);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet_stdout) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    char* const* args = const_cast<char* const*>(argv);
    int rc = search_path ? posix_spawnp(&pid, file, &actions, nullptr, args, environ)
                         : posix_spawn(&pid, file, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      errno = rc;
      return -1;
    }
    return wait_child(pid);
  }
};

}  // namespace

Sys& linux_sys() {
  static LinuxSys sys;
  return sys;
}

}  // namespace box
