// The one seam between boxtool's jobs and the device: files, folders, device
// nodes, programs, time and sockets. The shipped program uses the Linux
// implementation; unit tests hand the jobs a fake.
#pragma once

#include <cstddef>
#include <ctime>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/types.h>

namespace box {

// One entry of a folder listing, as the listing reports it (no status query).
struct Entry {
  const char* name;
  unsigned char type;  // DT_REG, DT_DIR, DT_LNK, DT_UNKNOWN, ...
};

// How long a started program may run. The slowest the box meets are jhead
// rewriting a large picture on a slow card (a few seconds a megabyte) and
// usbmount releasing a medium that is still busy; a minute is well beyond
// both, and short enough that a stuck program costs a -3 cycle, not the
// loop. The grace lets a program stopped with SIGTERM remove its own
// temporary files (ImageMagick does) before SIGKILL.
inline constexpr unsigned kProgramBound = 60;
inline constexpr unsigned kProgramGrace = 5;

// Every call returns what the system call would, with errno set on failure.
class Sys {
 public:
  using Dir = void*;

  virtual ~Sys() = default;

  // Files and device nodes. Every descriptor the seam opens (files,
  // folders, device nodes, sockets) is close-on-exec: a started program gets
  // only what spawn hands it on purpose.
  virtual int open(const char* path, int flags, mode_t mode = 0) = 0;
  virtual ssize_t read(int fd, void* buf, size_t n) = 0;
  virtual ssize_t write(int fd, const void* buf, size_t n) = 0;
  virtual off_t seek(int fd, off_t offset) = 0;  // from the start
  virtual int fsync(int fd) = 0;
  virtual int ftruncate(int fd, off_t length) = 0;
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual int close(int fd) = 0;
  virtual int stat(const char* path, struct stat* st) = 0;  // follows links

  // The same relative to an open folder (dir; AT_FDCWD: the working folder),
  // so that a name the medium can change is looked up only once, in the
  // folder that was judged. The record is the C library's own struct stat,
  // whatever its size on the target.
  virtual int openat(int dir, const char* name, int flags, mode_t mode = 0) = 0;
  virtual int fstat(int fd, struct stat* st) = 0;
  virtual int fstatat(int dir, const char* name, struct stat* st, int flags) = 0;
  virtual int mkdirat(int dir, const char* name, mode_t mode) = 0;
  virtual int unlinkat(int dir, const char* name, int flags) = 0;
  virtual int renameat(int from_dir, const char* from, int to_dir, const char* to) = 0;
  // flock(2): whole-file advisory locks (LOCK_EX, LOCK_UN, ...).
  virtual int flock(int fd, int operation) = 0;

  // Folders. readdir's entry stays valid until the next readdir or closedir.
  virtual Dir opendir(const char* path) = 0;  // nullptr on failure
  // Lists the open folder fd, which the listing takes over: closedir closes
  // it, and so does a failure here. A listing holds a small buffer, not a
  // whole folder.
  virtual Dir fdopendir(int fd) = 0;
  virtual bool readdir(Dir dir, Entry* entry) = 0;
  virtual void closedir(Dir dir) = 0;
  virtual int mkdir(const char* path, mode_t mode) = 0;
  virtual int rmdir(const char* path) = 0;
  virtual int unlink(const char* path) = 0;

  // Programs. Each waits for the child and returns its wait status, or -1.
  // shell() runs fixed text through /bin/sh; spawn() finds argv[0] in the
  // absolute entries of PATH (a relative one would name a place inside the
  // working folder, which may be on the medium) and hands every argument
  // over unchanged, with no shell in between. With cwd (an open folder) the
  // child starts in that folder. With file (an open descriptor) the child
  // finds that same open file as its descriptor 3, which it can name
  // /proc/self/fd/3: it reads what the job checked, not whatever a name on
  // the medium leads to by the time it opens it.
  //
  // No job waits for ever on a program: one still running kProgramBound
  // seconds after its start is sent SIGTERM, and SIGKILL kProgramGrace
  // seconds later; its status then says it was killed, which every caller
  // takes as a failure. Only shell_to_end() waits as long as it takes.
  virtual int shell(const char* command) = 0;
  virtual int spawn(const char* const* argv, bool quiet_stdout, int cwd = -1, int file = -1) = 0;
  // A command that is the caller's own (the link gate's): it may run as long
  // as the caller meant it to.
  virtual int shell_to_end(const char* command) = 0;

  // Time.
  virtual void sleep(unsigned seconds) = 0;
  virtual time_t time() = 0;
  virtual int sysinfo(struct sysinfo* info) = 0;

  // This process, and whether another one is still there (no ESRCH).
  virtual pid_t pid() = 0;
  virtual bool alive(pid_t pid) = 0;
  // SIGTERM and SIGINT back at their defaults and unblocked: an ignored or
  // blocked signal survives exec, and a shell cannot undo an ignore it
  // inherited, so an endless loop started from such a parent (or as a
  // shell's background job, which ignores SIGINT) would outlive every stop.
  virtual void default_stop_signals() = 0;

  // Sockets; read, write, ioctl and close serve them too.
  virtual int socket(int domain, int type, int protocol) = 0;
  virtual int setsockopt(int fd, int level, int name, const void* value, socklen_t len) = 0;
  virtual int connect(int fd, const struct sockaddr* addr, socklen_t len) = 0;
  virtual int set_nonblock(int fd) = 0;

  // Standard output.
  virtual void out(const char* text, size_t n) = 0;
  // Standard error, for the few refusals a caller must be able to tell apart
  // from the normal silent output.
  virtual void err(const char* text, size_t n) = 0;
};

// The device itself.
Sys& linux_sys();

}  // namespace box
