// A fake device for unit tests: an in-memory file system with device nodes,
// folders and links, a fake clock, recorded programs and sockets, and a log of
// every call the job made.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "boxtool/sys.h"

namespace box::test {

class FakeSys : public Sys {
 public:
  struct Node {
    enum Kind { kFile, kFolder, kDevice, kLink, kFifo } kind = kFile;
    std::string data;            // file or device content; link target
    unsigned char dtype = 0;     // what the listing reports; 0: from the kind
    int open_errno = 0;          // every open fails with this
    int read_errno = 0;          // every read fails with this
    long read_limit = -1;        // a read returns at most this many bytes
    int write_errno = 0;         // every write fails with this
    long write_limit = -1;       // a write takes at most this many bytes
    // A device that drops data: a write reports every byte written, but the
    // bytes at and past this offset are not stored (a loop device over a
    // full file system, whose write and sync both succeed).
    long stores_below = -1;
    // A block device of a fixed size, as the kernel has it: a write stops at
    // its end (short, then ENOSPC at the end), a seek past its end fails.
    bool fixed_size = false;
    bool busy = false;           // a mounted folder: rmdir fails with EBUSY
    // Answers ioctl requests on the node; unset: -1 with ENOTTY.
    std::function<int(unsigned long request, void* arg)> ioctl;
    unsigned long ino = 0;
    // The file system the node lies on; 0: that of the folder above, so a
    // folder given its own device is a mount point for everything below it.
    unsigned long dev = 0;
  };

  FakeSys();

  // Building the world. Parent folders are made as needed.
  Node& file(const std::string& path, const std::string& data = "");
  Node& folder(const std::string& path);
  Node& device(const std::string& path, const std::string& data = "");
  Node& link(const std::string& path, const std::string& target);
  // A named pipe with no writer: an open for reading without O_NONBLOCK would
  // wait for one for ever; here it fails and logs "open PATH (would block)".
  Node& fifo(const std::string& path);
  bool exists(const std::string& path) const;  // the entry itself, no link followed
  Node* node(const std::string& path);         // nullptr when absent
  std::string content(const std::string& path) const;
  // The entry a call on path reaches: links, "." and ".." resolved, relative
  // paths taken from /; empty when no call could reach it (ENOTDIR, ELOOP...).
  // What the fake's own programs write goes there.
  std::string where(const std::string& path) const;
  std::map<std::string, int> opened_with;  // the flags of the last open of each path

  // What a rename on the medium by someone else does, at once: the entries
  // at a and b (absolute, no links) trade places with everything below them,
  // and descriptors and listings open on them follow their folder, as the
  // kernel's do. a and b may be anything, links included.
  void exchange(const std::string& a, const std::string& b);
  // Moves the entry at from, and everything below it, to to (which must not
  // exist); open descriptors follow.
  void move(const std::string& from, const std::string& to);
  // The path an open descriptor stands on now; empty when it is not open.
  std::string path_of(int fd) const;
  // Whether an flock of LOCK_EX is held on path by some descriptor.
  bool locked(const std::string& path) const;

  // What the job did: one line per call, "op path [detail]".
  std::vector<std::string> log;
  // Off: no log, no opened_with, spawned or shelled, and closed sockets are
  // dropped, so that a fake serves long runs of a loop in steady memory.
  bool record = true;
  // The calls whose line begins with op ("open", "rmdir", "spawn", ...).
  std::vector<std::string> calls(const std::string& op) const;
  std::string output;  // standard output
  std::string errors;  // standard error
  time_t clock = 1000000;

  // Programs: argv joined by blanks for spawn; the command text for shell.
  std::vector<std::vector<std::string>> spawned;
  std::vector<std::string> shelled;
  std::function<int(const std::vector<std::string>& argv)> on_spawn;
  // The folder each program was started in ("" for none).
  std::vector<std::string> spawned_in;
  // The file each program was handed as its descriptor 3, where it stood
  // then ("" for none).
  std::vector<std::string> spawned_file;
  // Where an argument of the program on_spawn runs now leads: a relative one
  // from the folder it was started in, wherever that folder is by now;
  // /proc/self/fd/3 the file it was handed, wherever that is by now.
  std::string arg_path(const std::string& arg) const;
  std::function<int(const std::string& command)> on_shell;
  // Programs (argv[0]) and shell commands that never end by themselves: a
  // bounded wait stops them at kProgramBound, the clock advanced by that
  // much, and reports them ended by SIGTERM, without on_spawn or on_shell;
  // shell_to_end() says it waits for the end and goes on.
  std::set<std::string> hanging;

  // Sockets: each socket() makes a connection record.
  struct Socket {
    int domain = 0, type = 0, protocol = 0;
    bool connected = false, nonblocking = false;
    std::string address;  // "127.0.0.1:80"
    std::string sent;     // every byte written
    std::string reply;    // what reads return, then EAGAIN (or 0 with eof)
    bool eof = false;
    std::vector<std::string> options;  // "level:name:len"
    std::vector<std::string> option_values;  // the bytes of each option, in that order
  };
  std::vector<Socket> sockets;
  int socket_errno = 0;  // socket() fails with this
  // Decides a connect: 0 or an errno. Unset: ECONNREFUSED.
  std::function<int(Socket& socket)> on_connect;
  // Answers ioctl requests on sockets; unset: -1 with ENOTTY.
  std::function<int(unsigned long request, void* arg)> on_socket_ioctl;

  pid_t process_id = 4242;
  std::set<pid_t> live;  // other processes still running
  struct sysinfo info {};
  int sysinfo_errno = 0;
  std::function<void(unsigned seconds)> on_sleep;

  // Fault injection: asked before every call with the call's name and path
  // (or the socket's address); a non-zero errno makes that call fail.
  std::function<int(const std::string& op, const std::string& path)> fault;
  // Short transfers: asked before every read and write that would move count
  // bytes ("read"/"write", the path or the socket's address); the answer, if
  // smaller, is what the call moves.
  std::function<size_t(const std::string& op, const std::string& path, size_t count)> cut;

  // Sys.
  int open(const char* path, int flags, mode_t mode = 0) override;
  ssize_t read(int fd, void* buf, size_t n) override;
  ssize_t write(int fd, const void* buf, size_t n) override;
  off_t seek(int fd, off_t offset) override;
  int fsync(int fd) override;
  int ftruncate(int fd, off_t length) override;
  int ioctl(int fd, unsigned long request, void* arg) override;
  int close(int fd) override;
  int stat(const char* path, struct stat* st) override;
  int openat(int dir, const char* name, int flags, mode_t mode = 0) override;
  int fstat(int fd, struct stat* st) override;
  int fstatat(int dir, const char* name, struct stat* st, int flags) override;
  int mkdirat(int dir, const char* name, mode_t mode) override;
  int unlinkat(int dir, const char* name, int flags) override;
  int renameat(int from_dir, const char* from, int to_dir, const char* to) override;
  int flock(int fd, int operation) override;
  Dir opendir(const char* path) override;
  Dir fdopendir(int fd) override;
  bool readdir(Dir dir, Entry* entry) override;
  void closedir(Dir dir) override;
  int mkdir(const char* path, mode_t mode) override;
  int rmdir(const char* path) override;
  int unlink(const char* path) override;
  int shell(const char* command) override;
  int spawn(const char* const* argv, bool quiet_stdout, int cwd = -1, int file = -1) override;
  int shell_to_end(const char* command) override;
  void sleep(unsigned seconds) override;
  time_t time() override;
  int sysinfo(struct sysinfo* info) override;
  pid_t pid() override;
  bool alive(pid_t pid) override;
  void default_stop_signals() override;
  int socket(int domain, int type, int protocol) override;
  int setsockopt(int fd, int level, int name, const void* value, socklen_t len) override;
  int connect(int fd, const struct sockaddr* addr, socklen_t len) override;
  int set_nonblock(int fd) override;
  void out(const char* text, size_t n) override;
  void err(const char* text, size_t n) override;

  // Descriptors and folder handles still open: a job must leave none behind.
  size_t open_handles() const;

 private:
  struct Open {
    std::string path;  // resolved; empty for sockets
    int flags = 0;
    size_t offset = 0;
    int socket = -1;   // index into sockets
    bool locked = false;  // holds an flock
  };
  struct Listing {
    std::string path;
    std::vector<std::string> names;
    size_t next = 0;
    std::string current;
    int fd = -1;  // the descriptor it took over, closed with it
  };

  int fail(const std::string& op, const std::string& path);
  int lstat(const char* path, struct stat* st);        // the entry itself
  int rename(const char* from, const char* to);        // files, links and nodes; no folders
  // The status of a program that hangs, stopped at the bound.
  int stopped(const std::string& what);
  std::string resolve(const std::string& path, int* err, bool follow_last = true) const;
  unsigned long dev_of(const std::string& real) const;  // of a resolved path
  void fill(const std::string& real, const Node& n, struct stat* st) const;
  Node& make(const std::string& path, Node::Kind kind);
  Open* find(int fd);
  // The path name reaches from the folder open as dir; empty with errno set
  // when dir is no open folder.
  std::string at(int dir, const char* name);
  Dir listing_of(const std::string& real);
  int relative(const char* op, int dir, const char* name, const std::function<int(const std::string&)>& call);
  bool asked_ = false;  // the fault hook has had its say on the call under way
  void relabel(const std::map<std::string, std::string>& moves);

  std::map<std::string, Node> nodes_;
  std::map<int, Open> open_;
  std::vector<std::unique_ptr<Listing>> listings_;
  int next_fd_ = 3;
  int spawn_cwd_ = -1;  // the working folder of the program on_spawn runs
  int spawn_file_ = -1;  // the file it was handed as descriptor 3
  unsigned long next_ino_ = 100;
};

}  // namespace box::test
