// A fake device for unit tests: an in-memory file system with device nodes,
// folders and links, a fake clock, recorded programs and sockets.
#include "tests/fake_sys.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace box::test {
namespace {

// Plays the operating system for unit tests, with files, links, devices, sockets, programs and the
// clock held in memory. Paths map to nodes in one sorted map, and descriptors map to open entries
// that hold a path or a socket index, so a call goes from descriptor to path to node. A typical
// call logs its line, asks the test's fault hook, then acts on the node or sets errno and returns
// -1. Calls relative to a folder descriptor build a full path and hand it to the plain call, with
// the hook asked just once.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// The root already ends in a slash, so it gets none added: "/" and "a" give "/a", while "/a" and
// "b" give "/a/b".
std::string join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// A path directly under the root, or one with no slash at all, has the root as its parent. The
// root is its own parent, so ".." at the top stays there.
std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

int fail_with(int err) {
  errno = err;
  return -1;
}

}  // namespace

FakeSys::FakeSys() {
  // The root has to exist from the start, since walks up a path end there and make only fills in
  // folders below it.
  nodes_["/"].kind = Node::kFolder;
  nodes_["/"].ino = 2;
  info.uptime = 1234;
  // With mem_unit 1 the amounts are plain bytes: 64u << 20 is 67108864, or 64 MiB.
  info.totalram = 64u << 20;
  info.freeram = 30u << 20;
  info.mem_unit = 1;
}

FakeSys::Node& FakeSys::make(const std::string& path, Node::Kind kind) {
  std::string cur = "/";
  const std::vector<std::string> parts = split(path);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    cur = join(cur, parts[i]);
    // The lookup adds a blank node when the folder is missing. Inode 0 tells such a node from one
    // already set up, which is left alone.
    Node& folder = nodes_[cur];
    if (folder.ino == 0) {
      folder.kind = Node::kFolder;
      folder.ino = next_ino_++;
    }
  }
  Node& n = nodes_[join(cur, parts.empty() ? "" : parts.back())];
  // Replaces whatever stood at the path and gives it a new inode, so limits and errors set on the
  // earlier node are gone as well.
  n = Node{};
  n.kind = kind;
  n.ino = next_ino_++;
  return n;
}

FakeSys::Node& FakeSys::file(const std::string& path, const std::string& data) {
  Node& n = make(path, Node::kFile);
  n.data = data;
  return n;
}

FakeSys::Node& FakeSys::folder(const std::string& path) { return make(path, Node::kFolder); }

FakeSys::Node& FakeSys::device(const std::string& path, const std::string& data) {
  Node& n = make(path, Node::kDevice);
  n.data = data;
  return n;
}

// The target is kept as the node's data without being checked, so a link may point nowhere or form
// a loop; resolve reads it on each walk.
FakeSys::Node& FakeSys::link(const std::string& path, const std::string& target) {
  Node& n = make(path, Node::kLink);
  n.data = target;
  return n;
}

FakeSys::Node& FakeSys::fifo(const std::string& path) { return make(path, Node::kFifo); }

bool FakeSys::exists(const std::string& path) const { return nodes_.count(path) != 0; }

// Looks the path up as written, without following links. The pointer goes stale when the node is
// removed or when relabel rebuilds the map.
FakeSys::Node* FakeSys::node(const std::string& path) {
  auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : &it->second;
}

std::string FakeSys::content(const std::string& path) const {
  auto it = nodes_.find(path);
  return it == nodes_.end() ? std::string() : it->second.data;
}

// Gives the path after following links, even when its last component doesn't exist. An empty
// string means the walk itself failed, not that the file is missing.
std::string FakeSys::where(const std::string& path) const {
  int err = 0;
  const std::string real = resolve(path, &err);
  return err ? std::string() : real;
}

std::vector<std::string> FakeSys::calls(const std::string& op) const {
  std::vector<std::string> out;
  for (const std::string& line : log) {
    // The operation must match as a whole word: "open" finds "open /a" but not "opendir /a".
    if (line.compare(0, op.size(), op) == 0 && (line.size() == op.size() || line[op.size()] == ' ')) {
      out.push_back(line);
    }
  }
  return out;
}

// A listing made from a descriptor counts twice, once in each table, until closedir clears both.
size_t FakeSys::open_handles() const {
  size_t n = open_.size();
  for (const auto& l : listings_) n += l != nullptr;
  return n;
}

// Asks the fault hook whether this call is to fail. 0 means carry on; otherwise errno is set and
// the result is -1, which callers test as true. While asked_ is set the hook is skipped, because
// relative has already consulted it for the same call.
int FakeSys::fail(const std::string& op, const std::string& path) {
  if (!fault || asked_) return 0;
  const int err = fault(op, path);
  if (err == 0) return 0;
  if (record) log.push_back(op + " " + path + " -> " + std::strerror(err));
  errno = err;
  return -1;
}

// Resolves the links of a path; the last component is followed only when
// asked. Sets err for a missing or non-folder intermediate, or a loop.
std::string FakeSys::resolve(const std::string& path, int* err, bool follow_last) const {
  *err = 0;
  std::vector<std::string> parts = split(path);
  std::string cur = "/";
  int hops = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == ".") continue;
    if (parts[i] == "..") {
      // Steps back from the resolved folder, not from the text of the path, so ".." after a link
      // goes to the parent of the link's target.
      cur = parent_of(cur);
      continue;
    }
    const std::string next = join(cur, parts[i]);
    auto it = nodes_.find(next);
    if (it == nodes_.end()) {
      // A missing last component is no error here: the path comes back so that open can create the
      // file, or the caller can report ENOENT itself. The components not yet walked are appended
      // as they stand.
      if (i + 1 < parts.size()) *err = ENOENT;
      std::string rest = next;
      for (size_t j = i + 1; j < parts.size(); ++j) rest = join(rest, parts[j]);
      return rest;
    }
    if (it->second.kind == Node::kLink && (follow_last || i + 1 < parts.size())) {
      // Counted over the whole walk rather than for each link, so the 41st link followed ends it
      // and a loop can't run forever.
      if (++hops > 40) {
        *err = ELOOP;
        return next;
      }
      std::vector<std::string> target = split(it->second.data);
      // The link's target takes the place of the components walked so far, followed by those still
      // to come. If /a links to b/c, the path /a/d goes on as b/c/d from the root.
      target.insert(target.end(), parts.begin() + static_cast<long>(i) + 1, parts.end());
      // A relative target starts at the folder that holds the link, which cur still names; only an
      // absolute one goes back to the root.
      if (!it->second.data.empty() && it->second.data[0] == '/') cur = "/";
      parts = target;
      // The loop's ++i wraps this to 0, so the walk restarts at the first of the new components.
      i = static_cast<size_t>(-1);
      continue;
    }
    if (i + 1 < parts.size() && it->second.kind != Node::kFolder) {
      *err = ENOTDIR;
      return next;
    }
    cur = next;
  }
  return cur;
}

FakeSys::Open* FakeSys::find(int fd) {
  auto it = open_.find(fd);
  return it == open_.end() ? nullptr : &it->second;
}

int FakeSys::open(const char* path, int flags, mode_t) {
  if (record) log.push_back(std::string("open ") + path);
  if (record) opened_with[path] = flags;
  if (fail("open", path)) return -1;
  int err = 0;
  const std::string real = resolve(path, &err, !(flags & O_NOFOLLOW));
  if (err) return fail_with(err);
  auto it = nodes_.find(real);
  if (it != nodes_.end() && it->second.kind == Node::kLink) return fail_with(ELOOP);  // O_NOFOLLOW
  if (it != nodes_.end() && (flags & O_DIRECTORY) && it->second.kind != Node::kFolder) return fail_with(ENOTDIR);
  if (it == nodes_.end()) {
    if (!(flags & O_CREAT)) return fail_with(ENOENT);
    // A new file needs an existing folder around it; unlike make, open creates no missing parents.
    auto parent = nodes_.find(parent_of(real));
    if (parent == nodes_.end() || parent->second.kind != Node::kFolder) return fail_with(ENOENT);
    Node& n = nodes_[real];
    n.kind = Node::kFile;
    n.ino = next_ino_++;
    it = nodes_.find(real);
  } else if ((flags & O_CREAT) && (flags & O_EXCL)) {
    return fail_with(EEXIST);
  }
  Node& n = it->second;
  if (n.open_errno) return fail_with(n.open_errno);
  // A real open of a fifo could wait for its other end. The fake can't wait, so it logs the call
  // as blocking and ends it as if a signal had interrupted it.
  if (n.kind == Node::kFifo && !(flags & O_NONBLOCK)) {
    if (record) log.push_back(std::string("open ") + path + " (would block)");
    return fail_with(EINTR);
  }
  if (n.kind == Node::kFolder && (flags & O_ACCMODE) != O_RDONLY) return fail_with(EISDIR);
  if (flags & O_TRUNC) n.data.clear();
  // Numbers go up and aren't reused, so a descriptor used after its close gets EBADF instead of
  // reaching another file.
  const int fd = next_fd_++;
  // The resolved path is stored, so later calls on the descriptor need no link walk. The -1 marks
  // an entry that is not a socket.
  open_[fd] = Open{real, flags, 0, -1};
  return fd;
}

ssize_t FakeSys::read(int fd, void* buf, size_t n) {
  Open* o = find(fd);
  if (o == nullptr) return fail_with(EBADF);
  if (o->socket >= 0) {
    Socket& s = sockets[static_cast<size_t>(o->socket)];
    if (record) log.push_back("read " + s.address + " " + std::to_string(n));
    if (fail("read", s.address)) return -1;
    // An empty reply means end of stream only when eof is set; otherwise it reads like a
    // nonblocking socket with no data yet.
    if (s.reply.empty()) return s.eof ? 0 : fail_with(EAGAIN);
    size_t count = std::min(n, s.reply.size());
    // The hook can only shorten the transfer, since the smaller count wins.
    if (cut) count = std::min(count, cut("read", s.address, count));
    std::memcpy(buf, s.reply.data(), count);
    s.reply.erase(0, count);
    return static_cast<ssize_t>(count);
  }
  if (record) log.push_back("read " + o->path + " " + std::to_string(n));
  if (fail("read", o->path)) return -1;
  auto it = nodes_.find(o->path);
  // The entry finds its node by path, so a file removed while it is open gives EIO here.
  if (it == nodes_.end()) return fail_with(EIO);
  Node& node = it->second;
  if (node.kind == Node::kFolder) return fail_with(EISDIR);
  if (node.read_errno) return fail_with(node.read_errno);
  // An offset at or past the end reads 0 bytes. With 10 bytes of data, offset 8 and n 4, the count
  // is 2, and the limits below may cut it further.
  size_t count = o->offset < node.data.size() ? std::min(n, node.data.size() - o->offset) : 0;
  if (node.read_limit >= 0) count = std::min(count, static_cast<size_t>(node.read_limit));
  if (cut) count = std::min(count, cut("read", o->path, count));
  std::memcpy(buf, node.data.data() + o->offset, count);
  o->offset += count;
  return static_cast<ssize_t>(count);
}

ssize_t FakeSys::write(int fd, const void* buf, size_t n) {
  Open* o = find(fd);
  if (o == nullptr) return fail_with(EBADF);
  if (o->socket >= 0) {
    Socket& s = sockets[static_cast<size_t>(o->socket)];
    if (record) log.push_back("write " + s.address + " " + std::to_string(n));
    if (fail("write", s.address)) return -1;
    if (!s.connected) return fail_with(ENOTCONN);
    const size_t count = cut ? std::min(n, cut("write", s.address, n)) : n;
    s.sent.append(static_cast<const char*>(buf), count);
    return static_cast<ssize_t>(count);
  }
  if (record) log.push_back("write " + o->path + " " + std::to_string(n));
  if (fail("write", o->path)) return -1;
  if ((o->flags & O_ACCMODE) == O_RDONLY) return fail_with(EBADF);
  auto it = nodes_.find(o->path);
  if (it == nodes_.end()) return fail_with(EIO);
  Node& node = it->second;
  if (node.write_errno) return fail_with(node.write_errno);
  size_t count = n;
  if (node.write_limit >= 0) count = std::min(count, static_cast<size_t>(node.write_limit));
  if (cut) count = std::min(count, cut("write", o->path, count));
  // The position is set to the end at each write, so data added through another descriptor isn't
  // overwritten.
  if (o->flags & O_APPEND) o->offset = node.data.size();
  // A fixed-size node can't grow: with 10 bytes, a write of 4 at offset 8 is cut to 2, and one at
  // offset 10 fails with ENOSPC.
  if (node.fixed_size && count > 0) {
    if (o->offset >= node.data.size()) return fail_with(ENOSPC);
    count = std::min(count, node.data.size() - o->offset);
  }
  // After a seek past the end, the resize fills the gap with zero bytes.
  if (node.data.size() < o->offset + count) node.data.resize(o->offset + count);
  size_t stored = count;
  // Bytes at or past this bound are reported as written but dropped, so the loss shows only on
  // reading back. With a bound of 4, offset 2 and count 6, 2 bytes are stored, yet the offset
  // moves by 6 and the result is 6.
  if (node.stores_below >= 0) {
    const auto below = static_cast<size_t>(node.stores_below);
    stored = o->offset >= below ? 0 : std::min(count, below - o->offset);
  }
  std::memcpy(node.data.data() + o->offset, buf, stored);
  o->offset += count;
  return static_cast<ssize_t>(count);
}

off_t FakeSys::seek(int fd, off_t offset) {
  Open* o = find(fd);
  if (o == nullptr) return fail_with(EBADF);
  if (record) log.push_back("seek " + o->path + " " + std::to_string(offset));
  if (fail("seek", o->path)) return -1;
  if (offset < 0) return fail_with(EINVAL);
  if (o->socket < 0) {
    auto it = nodes_.find(o->path);
    // Only a node of fixed size refuses a position past its end; the exact end is allowed. Other
    // files accept it and grow at the next write.
    if (it != nodes_.end() && it->second.fixed_size && static_cast<size_t>(offset) > it->second.data.size()) {
      return fail_with(EINVAL);
    }
  }
  o->offset = static_cast<size_t>(offset);
  return offset;
}

int FakeSys::fsync(int fd) {
  Open* o = find(fd);
  if (o == nullptr) return fail_with(EBADF);
  if (record) log.push_back("fsync " + o->path);
  // Data is in memory as soon as it is written, so success or failure is up to the hook alone.
  return fail("fsync", o->path);
}

int FakeSys::ftruncate(int fd, off_t length) {
  Open* o = find(fd);
  if (o == nullptr) return fail_with(EBADF);
  if (record) log.push_back("ftruncate " + o->path + " " + std::to_string(length));
  if (fail("ftruncate", o->path)) return -1;
  if (o->socket >= 0 || (o->flags & O_ACCMODE) == O_RDONLY || length < 0) return fail_with(EINVAL);
  auto it = nodes_.find(o->path);
  if (it == nodes_.end()) return fail_with(EIO);
  // Cuts the data or extends it with zero bytes; the descriptor's offset stays where it was.
  it->second.data.resize(static_cast<size_t>(length));
  return 0;
}

int FakeSys::ioctl(int fd, unsigned long request, void* arg) {
  Open* o = find(fd);
  if (o == nullptr) return fail_with(EBADF);
  char req[32];
  std::snprintf(req, sizeof req, "0x%lx", request);
  if (o->socket >= 0) {
    if (record) log.push_back(std::string("ioctl socket ") + req);
    if (fail("ioctl", "socket")) return -1;
    return on_socket_ioctl ? on_socket_ioctl(request, arg) : fail_with(ENOTTY);
  }
  if (record) log.push_back("ioctl " + o->path + " " + req);
  if (fail("ioctl", o->path)) return -1;
  auto it = nodes_.find(o->path);
  // A node without an ioctl handler answers as a device that doesn't know the request.
  if (it == nodes_.end() || !it->second.ioctl) return fail_with(ENOTTY);
  return it->second.ioctl(request, arg);
}

int FakeSys::close(int fd) {
  Open* o = find(fd);
  if (o == nullptr) return fail_with(EBADF);
  // Copied now because the erase below destroys the entry that o points to, and the hook still
  // needs the name after that.
  const std::string what = o->socket >= 0 ? sockets[static_cast<size_t>(o->socket)].address : o->path;
  if (record) log.push_back("close " + what);
  // Without a record, a closed socket leaves nothing behind (long soaks).
  if (!record && o->socket >= 0 && static_cast<size_t>(o->socket) + 1 == sockets.size()) sockets.pop_back();
  open_.erase(fd);  // the descriptor is gone even when close reports an error
  return fail("close", what);
}

int FakeSys::stat(const char* path, struct stat* st) {
  if (record) log.push_back(std::string("stat ") + path);
  if (fail("stat", path)) return -1;
  int err = 0;
  const std::string real = resolve(path, &err);
  if (err) return fail_with(err);
  auto it = nodes_.find(real);
  if (it == nodes_.end()) return fail_with(ENOENT);
  fill(real, it->second, st);
  return 0;
}

int FakeSys::lstat(const char* path, struct stat* st) {
  if (record) log.push_back(std::string("lstat ") + path);
  if (fail("lstat", path)) return -1;
  int err = 0;
  // The last component isn't followed, so a link reports on itself, while links earlier in the
  // path are followed as usual.
  const std::string real = resolve(path, &err, false);
  if (err) return fail_with(err);
  auto it = nodes_.find(real);
  if (it == nodes_.end()) return fail_with(ENOENT);
  fill(real, it->second, st);
  return 0;
}

// A node with no device number of its own takes that of the nearest folder above that has one, so
// setting dev on a folder covers what lies below it. If none is found up to the root, the number
// is 1.
unsigned long FakeSys::dev_of(const std::string& real) const {
  for (std::string p = real;; p = parent_of(p)) {
    auto it = nodes_.find(p);
    if (it != nodes_.end() && it->second.dev != 0) return it->second.dev;
    if (p == "/") return 1;
  }
}

void FakeSys::fill(const std::string& real, const Node& n, struct stat* st) const {
  *st = {};
  st->st_mode = n.kind == Node::kFolder   ? S_IFDIR | 0777
                : n.kind == Node::kDevice ? S_IFBLK | 0660
                : n.kind == Node::kLink   ? S_IFLNK | 0777
                : n.kind == Node::kFifo   ? S_IFIFO | 0666
                                          : S_IFREG | 0666;
  // For a link the data is its target, so the size is the target's length, as lstat gives it.
  st->st_size = static_cast<off_t>(n.data.size());
  st->st_ino = n.ino;
  st->st_dev = dev_of(real);
}

std::string FakeSys::at(int dir, const char* name) {
  // An absolute name ignores the descriptor, and AT_FDCWD stands for the root. An empty result
  // from this method means failure, with errno set.
  if (name[0] == '/' || dir == AT_FDCWD) return name[0] == '/' ? name : join("/", name);
  Open* o = find(dir);
  if (o == nullptr || o->socket >= 0) {
    errno = EBADF;
    return "";
  }
  auto it = nodes_.find(o->path);
  if (it == nodes_.end() || it->second.kind != Node::kFolder) {
    errno = ENOTDIR;
    return "";
  }
  return join(o->path, name);
}

// A call relative to a descriptor: the fault hook is asked first, with the
// path the call names; whatever it changed (an exchange()), the call then
// goes from the folder the descriptor stands for now, as the kernel's does.
int FakeSys::relative(const char* op, int dir, const char* name, const std::function<int(const std::string&)>& call) {
  std::string path = at(dir, name);
  if (path.empty()) return -1;
  // Marks where this call's log line belongs. The hook may log lines of its own and fail adds one
  // for the error; on failure the call's line is inserted ahead of them. When the call goes on,
  // the plain method logs it instead.
  const size_t mark = log.size();
  if (fail(op, path)) {
    if (record) log.insert(log.begin() + static_cast<long>(mark), std::string(op) + " " + path);
    return -1;
  }
  path = at(dir, name);
  if (path.empty()) return -1;
  // Keeps the plain call from asking the hook a second time about the same operation.
  asked_ = true;
  const int rc = call(path);
  asked_ = false;
  return rc;
}

int FakeSys::openat(int dir, const char* name, int flags, mode_t mode) {
  return relative("open", dir, name, [&](const std::string& path) { return open(path.c_str(), flags, mode); });
}

int FakeSys::fstat(int fd, struct stat* st) {
  Open* o = find(fd);
  if (o == nullptr || o->socket >= 0) return fail_with(EBADF);
  if (record) log.push_back("fstat " + o->path);
  if (fail("fstat", o->path)) return -1;
  o = find(fd);  // the hook may have moved it
  auto it = nodes_.find(o->path);
  if (it == nodes_.end()) return fail_with(EIO);  // not on this fake
  fill(o->path, it->second, st);
  return 0;
}

int FakeSys::fstatat(int dir, const char* name, struct stat* st, int flags) {
  const bool follow = !(flags & AT_SYMLINK_NOFOLLOW);
  // The flag decides whether the hook and the log see "stat" or "lstat", so a fault set for one
  // name doesn't touch the other.
  return relative(follow ? "stat" : "lstat", dir, name,
                  [&](const std::string& path) { return follow ? stat(path.c_str(), st) : lstat(path.c_str(), st); });
}

int FakeSys::mkdirat(int dir, const char* name, mode_t mode) {
  return relative("mkdir", dir, name, [&](const std::string& path) { return mkdir(path.c_str(), mode); });
}

int FakeSys::unlinkat(int dir, const char* name, int flags) {
  const bool folder = flags & AT_REMOVEDIR;
  return relative(folder ? "rmdir" : "unlink", dir, name,
                  [&](const std::string& path) { return folder ? rmdir(path.c_str()) : unlink(path.c_str()); });
}

int FakeSys::renameat(int from_dir, const char* from, int to_dir, const char* to) {
  // The hook is asked about the source only. The destination is worked out inside the callback,
  // after the hook ran, so it too follows a folder that the hook moved.
  return relative("rename", from_dir, from, [&](const std::string& a) {
    const std::string b = at(to_dir, to);
    return b.empty() ? -1 : rename(a.c_str(), b.c_str());
  });
}

int FakeSys::flock(int fd, int operation) {
  Open* o = find(fd);
  if (o == nullptr || o->socket >= 0) return fail_with(EBADF);
  // LOCK_NB is masked off before comparing, as the fake answers at once either way.
  const char* what = (operation & ~LOCK_NB) == LOCK_UN ? "un" : (operation & ~LOCK_NB) == LOCK_EX ? "ex" : "sh";
  if (record) log.push_back("flock " + o->path + " " + what);
  if (fail("flock", o->path)) return -1;
  // A descriptor that already holds the lock may take it again. The lock lives in the open entry,
  // so closing the descriptor releases it.
  if ((operation & ~LOCK_NB) == LOCK_EX && !o->locked && locked(o->path)) {
    // Another descriptor holds it: on the box this waits for its release,
    // which a single-threaded fake can't; it says so instead.
    if (record) log.push_back("flock " + o->path + " (held)");
    return fail_with(EWOULDBLOCK);
  }
  o->locked = (operation & ~LOCK_NB) == LOCK_EX;
  return 0;
}

bool FakeSys::locked(const std::string& path) const {
  for (const auto& [fd, o] : open_) {
    if (o.locked && o.path == path) return true;
  }
  return false;
}

std::string FakeSys::path_of(int fd) const {
  auto it = open_.find(fd);
  return it == open_.end() ? std::string() : it->second.path;
}

std::string FakeSys::arg_path(const std::string& arg) const {
  // While a spawned program runs, this name leads to the file handed to it. Otherwise spawn_file_
  // is -1 and the name is treated as an ordinary path.
  if (arg == "/proc/self/fd/3" && spawn_file_ >= 0) return path_of(spawn_file_);
  const std::string cwd = path_of(spawn_cwd_);
  // A relative argument starts at the child's working folder, or at the root when none was given.
  return arg.empty() || arg[0] == '/' ? arg : join(cwd.empty() ? "/" : cwd, arg);
}

// Renames every path at or below each key to the same path below its value,
// all at once: nodes, descriptors and listings alike.
void FakeSys::relabel(const std::map<std::string, std::string>& moves) {
  auto moved = [&moves](const std::string& path) {
    for (const auto& [from, to] : moves) {
      if (path == from) return to;
      // The slash in the comparison keeps siblings out: moving /a to /b turns /a/x into /b/x but
      // leaves /ab alone.
      if (path.compare(0, from.size() + 1, from + "/") == 0) return to + path.substr(from.size());
    }
    return path;
  };
  // Built as a new map, because a swap done in place would overwrite one side before it was moved.
  // Pointers and references to nodes taken earlier are not to be used after this.
  std::map<std::string, Node> nodes;
  for (auto& [path, n] : nodes_) nodes[moved(path)] = std::move(n);
  nodes_ = std::move(nodes);
  for (auto& [fd, o] : open_) {
    if (o.socket < 0) o.path = moved(o.path);
  }
  for (auto& l : listings_) {
    if (l != nullptr) l->path = moved(l->path);
  }
}

void FakeSys::exchange(const std::string& a, const std::string& b) {
  if (record) log.push_back("(exchange " + a + " " + b + ")");
  // Both directions go into one call: two moves in turn would first merge the trees and then carry
  // both to the same place.
  relabel({{a, b}, {b, a}});
}

void FakeSys::move(const std::string& from, const std::string& to) {
  if (record) log.push_back("(move " + from + " " + to + ")");
  relabel({{from, to}});
}

Sys::Dir FakeSys::fdopendir(int fd) {
  Open* o = find(fd);
  if (o == nullptr || o->socket >= 0) {
    errno = EBADF;
    return nullptr;
  }
  if (record) log.push_back("opendir " + o->path);
  if (fail("opendir", o->path)) {
    const int err = errno;
    // From here on a failure also closes the descriptor, so the caller must not use it again.
    // errno is kept aside so that the erase can't disturb it.
    open_.erase(fd);
    errno = err;
    return nullptr;
  }
  const std::string path = path_of(fd);  // where the hook left it
  auto it = nodes_.find(path);
  if (it == nodes_.end() || it->second.kind != Node::kFolder) {
    open_.erase(fd);
    errno = ENOTDIR;
    return nullptr;
  }
  Dir dir = listing_of(path);
  // The listing now owns the descriptor, and closedir closes it.
  static_cast<Listing*>(dir)->fd = fd;
  return dir;
}

Sys::Dir FakeSys::listing_of(const std::string& real) {
  auto listing = std::make_unique<Listing>();
  listing->path = real;
  listing->names = {".", ".."};
  const std::string prefix = real == "/" ? "/" : real + "/";
  // Sorted keys keep the paths below a folder together, so the scan starts at the prefix and stops
  // at the first key without it. The root's own key leaves an empty name and deeper paths still
  // contain a slash; both are passed over. Entries created later don't appear in this listing.
  for (auto c = nodes_.lower_bound(prefix); c != nodes_.end() && c->first.compare(0, prefix.size(), prefix) == 0; ++c) {
    const std::string name = c->first.substr(prefix.size());
    if (!name.empty() && name.find('/') == std::string::npos) listing->names.push_back(name);
  }
  listings_.push_back(std::move(listing));
  // The unique_ptr owns the listing, so this address stays good when the vector grows.
  return listings_.back().get();
}

Sys::Dir FakeSys::opendir(const char* path) {
  if (record) log.push_back(std::string("opendir ") + path);
  if (fail("opendir", path)) return nullptr;
  int err = 0;
  const std::string real = resolve(path, &err);
  if (err) {
    errno = err;
    return nullptr;
  }
  auto it = nodes_.find(real);
  if (it == nodes_.end() || it->second.kind != Node::kFolder) {
    errno = it == nodes_.end() ? ENOENT : ENOTDIR;
    return nullptr;
  }
  return listing_of(real);
}

bool FakeSys::readdir(Dir dir, Entry* entry) {
  auto* l = static_cast<Listing*>(dir);
  // Entries removed since the listing began are not reported, as on a disk.
  while (l->next < l->names.size()) {
    // The position moves on before the hook is asked, so an entry that fails is not tried again by
    // the next call.
    const std::string& name = l->names[l->next++];
    unsigned char type = DT_DIR;
    if (name != "." && name != "..") {
      if (fail("readdir", join(l->path, name))) return false;
      auto it = nodes_.find(join(l->path, name));
      if (it == nodes_.end()) continue;
      const Node& n = it->second;
      const int by_kind = n.kind == Node::kFile     ? DT_REG
                          : n.kind == Node::kFolder ? DT_DIR
                          : n.kind == Node::kDevice ? DT_BLK
                          : n.kind == Node::kFifo   ? DT_FIFO
                                                    : DT_LNK;
      // A nonzero dtype lets a test report a type that differs from the node's kind.
      type = n.dtype ? n.dtype : static_cast<unsigned char>(by_kind);
    }
    // The caller's name points into the listing, so it lasts until the next entry is read or the
    // listing is closed.
    l->current = name;
    entry->name = l->current.c_str();
    entry->type = type;
    return true;
  }
  // The end of the listing leaves errno alone, so a caller that clears it first can tell the end
  // from a failure.
  return false;
}

void FakeSys::closedir(Dir dir) {
  auto* l = static_cast<Listing*>(dir);
  if (record) log.push_back("closedir " + l->path);
  if (l->fd >= 0) open_.erase(l->fd);
  for (auto& p : listings_) {
    // Resetting the slot frees the listing, so l must not be read after this loop.
    if (p.get() == l) p.reset();
  }
  listings_.erase(std::remove(listings_.begin(), listings_.end(), nullptr), listings_.end());
}

int FakeSys::mkdir(const char* path, mode_t) {
  if (record) log.push_back(std::string("mkdir ") + path);
  if (fail("mkdir", path)) return -1;
  int err = 0;
  // Only the parent's links are followed. A link at the new name itself counts as existing and
  // gives EEXIST, even when it points nowhere.
  const std::string real = resolve(parent_of(path), &err);
  if (err) return fail_with(err);
  auto parent = nodes_.find(real);
  if (parent == nodes_.end()) return fail_with(ENOENT);
  if (parent->second.kind != Node::kFolder) return fail_with(ENOTDIR);
  const std::string target = join(real, split(path).empty() ? "" : split(path).back());
  if (nodes_.count(target)) return fail_with(EEXIST);
  Node& n = nodes_[target];
  n.kind = Node::kFolder;
  n.ino = next_ino_++;
  return 0;
}

int FakeSys::rmdir(const char* path) {
  if (record) log.push_back(std::string("rmdir ") + path);
  if (fail("rmdir", path)) return -1;
  auto it = nodes_.find(path);
  if (it == nodes_.end()) return fail_with(ENOENT);
  if (it->second.kind != Node::kFolder) return fail_with(ENOTDIR);
  if (it->second.busy) return fail_with(EBUSY);
  const std::string prefix = std::string(path) + "/";
  // Keys are sorted, so if anything lies below the folder, the first key not less than the prefix
  // is such a path and one lookup is enough.
  auto child = nodes_.lower_bound(prefix);
  if (child != nodes_.end() && child->first.compare(0, prefix.size(), prefix) == 0) return fail_with(ENOTEMPTY);
  nodes_.erase(it);
  return 0;
}

int FakeSys::unlink(const char* path) {
  if (record) log.push_back(std::string("unlink ") + path);
  if (fail("unlink", path)) return -1;
  int err = 0;
  const std::string real = resolve(parent_of(path), &err);
  if (err) return fail_with(err);
  // The last component isn't followed, so unlinking a link removes the link and leaves its target.
  auto it = nodes_.find(join(real, split(path).empty() ? "" : split(path).back()));
  if (it == nodes_.end()) return fail_with(ENOENT);
  if (it->second.kind == Node::kFolder) return fail_with(EISDIR);
  nodes_.erase(it);
  return 0;
}

int FakeSys::rename(const char* from, const char* to) {
  if (record) log.push_back(std::string("rename ") + from + " " + to);
  if (fail("rename", from)) return -1;
  int err = 0;
  const std::string from_parent = resolve(parent_of(from), &err);
  if (err) return fail_with(err);
  const std::string to_parent = resolve(parent_of(to), &err);
  if (err) return fail_with(err);
  auto src = nodes_.find(join(from_parent, split(from).empty() ? "" : split(from).back()));
  if (src == nodes_.end()) return fail_with(ENOENT);
  auto parent = nodes_.find(to_parent);
  if (parent == nodes_.end()) return fail_with(ENOENT);
  if (parent->second.kind != Node::kFolder) return fail_with(ENOTDIR);
  const std::string target = join(to_parent, split(to).empty() ? "" : split(to).back());
  if (src->second.kind == Node::kFolder) return fail_with(EXDEV);  // the fake moves no folders
  // Renaming a file to its own path succeeds without change, before the node is taken out of the
  // map.
  if (target == src->first) return 0;
  auto dst = nodes_.find(target);
  if (dst != nodes_.end() && dst->second.kind == Node::kFolder) return fail_with(EISDIR);
  // The node is moved out before its key goes, and keeps its inode and contents under the new
  // path. Assigning it there replaces a file already present.
  Node moved = std::move(src->second);
  nodes_.erase(src);
  nodes_[target] = std::move(moved);
  return 0;
}

int FakeSys::stopped(const std::string& what) {
  // The clock jumps ahead by the whole bound, as if the caller had waited that long for the
  // program.
  clock += kProgramBound;
  if (record) log.push_back("(" + what + " stopped after " + std::to_string(kProgramBound) + " s)");
  return SIGTERM;  // the wait status of a child ended by that signal
}

int FakeSys::shell(const char* command) {
  if (record) log.push_back(std::string("shell ") + command);
  if (record) shelled.push_back(command);
  if (fail("shell", command)) return -1;
  // A hanging command doesn't reach on_shell; it uses up the time bound and ends as if killed.
  if (hanging.count(command)) return stopped(command);
  return on_shell ? on_shell(command) : 0;
}

// Unlike shell, this sets no time bound: a hanging command is noted in the log, then answered by
// on_shell, and the clock isn't advanced here.
int FakeSys::shell_to_end(const char* command) {
  if (record) log.push_back(std::string("shell ") + command);
  if (record) shelled.push_back(command);
  if (fail("shell", command)) return -1;
  if (hanging.count(command) && record) log.push_back(std::string("(") + command + " waited for till its end)");
  return on_shell ? on_shell(command) : 0;
}

int FakeSys::spawn(const char* const* argv, bool quiet_stdout, int in, int file) {
  std::vector<std::string> args;
  std::string line = "spawn";
  for (const char* const* a = argv; *a != nullptr; ++a) {
    args.push_back(*a);
    line += " ";
    line += *a;
  }
  if (quiet_stdout) line += " >/dev/null";
  // The child changes into the folder the descriptor stands for when it
  // starts, which is after anything that happened before this call.
  const size_t at_line = log.size();
  const int failed = fail("spawn", args.empty() ? "" : args[0]);
  const std::string folder = path_of(in);
  const std::string handed = path_of(file);
  if (in >= 0) line += " in " + folder;
  if (file >= 0) line += " with " + handed;
  if (record) log.insert(log.begin() + static_cast<long>(at_line), line);  // before what fail logged
  if (record) spawned.push_back(args);
  if (record) spawned_in.push_back(folder);
  if (record) spawned_file.push_back(handed);
  if (failed) return -1;
  // A descriptor that was given but stands for no path, being closed or a socket, fails the spawn.
  // The attempt has already been logged and recorded by then.
  if ((in >= 0 && folder.empty()) || (file >= 0 && handed.empty())) return fail_with(EBADF);
  if (!args.empty() && hanging.count(args[0])) return stopped(args[0]);
  // Set only while on_spawn runs, so that arg_path can work out what the child's arguments refer
  // to. Both go back to -1 afterwards.
  spawn_cwd_ = in;
  spawn_file_ = file;
  const int status = on_spawn ? on_spawn(args) : 0;
  spawn_cwd_ = -1;
  spawn_file_ = -1;
  return status;
}

void FakeSys::sleep(unsigned seconds) {
  if (record) log.push_back("sleep " + std::to_string(seconds));
  // Time moves before the hook runs, so on_sleep sees the clock as it stands after waking.
  clock += seconds;
  if (on_sleep) on_sleep(seconds);
}

time_t FakeSys::time() { return clock; }

int FakeSys::sysinfo(struct sysinfo* out_info) {
  if (record) log.push_back("sysinfo");
  if (fail("sysinfo", "")) return -1;
  if (sysinfo_errno) return fail_with(sysinfo_errno);
  *out_info = info;
  return 0;
}

pid_t FakeSys::pid() {
  if (record) log.push_back("pid");
  return process_id;
}

bool FakeSys::alive(pid_t pid) {
  if (record) log.push_back("alive " + std::to_string(pid));
  // The fake's own process counts as alive without being listed in live.
  return pid == process_id || live.count(pid) != 0;
}

void FakeSys::default_stop_signals() {
  if (record) log.push_back("default_stop_signals");
}

int FakeSys::socket(int domain, int type, int protocol) {
  if (record) log.push_back("socket");
  if (fail("socket", "")) return -1;
  if (socket_errno) return fail_with(socket_errno);
  Socket s;
  s.domain = domain;
  s.type = type;
  s.protocol = protocol;
  sockets.push_back(s);
  const int fd = next_fd_++;
  // The entry has no path, only the index of its socket. Open entries rely on that index, so close
  // drops a socket only from the end of the list.
  open_[fd] = Open{"", O_RDWR, 0, static_cast<int>(sockets.size() - 1)};
  return fd;
}

int FakeSys::setsockopt(int fd, int level, int name, const void* value, socklen_t len) {
  Open* o = find(fd);
  if (o == nullptr || o->socket < 0) return fail_with(EBADF);
  if (fail("setsockopt", sockets[static_cast<size_t>(o->socket)].address)) return -1;
  // Each option is noted as level:name:length, and its raw value bytes go to the same index in
  // option_values.
  sockets[static_cast<size_t>(o->socket)].options.push_back(std::to_string(level) + ":" + std::to_string(name) + ":" +
                                                            std::to_string(len));
  sockets[static_cast<size_t>(o->socket)].option_values.emplace_back(static_cast<const char*>(value), len);
  return 0;
}

int FakeSys::connect(int fd, const struct sockaddr* addr, socklen_t len) {
  Open* o = find(fd);
  if (o == nullptr || o->socket < 0) return fail_with(EBADF);
  Socket& s = sockets[static_cast<size_t>(o->socket)];
  // The port arrives in network byte order, hence ntohs. The resulting address:port text names the
  // socket in later log lines and hook calls; for another family or a short length it stays as it
  // was.
  if (addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    s.address = std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (record) log.push_back("connect " + s.address);
  if (fail("connect", s.address)) return -1;
  // With no handler set the connection is refused. The connected flag is set only on success, and
  // write fails with ENOTCONN without it.
  const int err = on_connect ? on_connect(s) : ECONNREFUSED;
  if (err) return fail_with(err);
  s.connected = true;
  return 0;
}

int FakeSys::set_nonblock(int fd) {
  Open* o = find(fd);
  if (o == nullptr || o->socket < 0) return fail_with(EBADF);
  if (record) log.push_back("nonblock " + sockets[static_cast<size_t>(o->socket)].address);
  if (fail("nonblock", sockets[static_cast<size_t>(o->socket)].address)) return -1;
  // The flag is only noted; read answers the same with or without it.
  sockets[static_cast<size_t>(o->socket)].nonblocking = true;
  return 0;
}

// Appends by length, so the text needs no terminator and may contain zero bytes.
void FakeSys::out(const char* text, size_t n) { output.append(text, n); }

void FakeSys::err(const char* text, size_t n) { errors.append(text, n); }

}  // namespace box::test
