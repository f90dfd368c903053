// The settings regions of the first flash partition and their copies to and from the backup.
#include "boxtool/flash/regions.h"

#include <linux/fs.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace box::flash {
namespace {

// One region's bytes, held for the length of the job.
class Buffer {
 public:
  explicit Buffer(size_t size) : data_(std::malloc(size != 0 ? size : 1)) {}
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { std::free(data_); }
  void* get() const { return data_; }

 private:
  void* data_;
};

// The whole region in one read. A short read would leave part of the buffer
// unread, and those bytes must never reach the flash.
bool read_whole(Sys& sys, int fd, void* buf, size_t size) {
  const ssize_t got = sys.read(fd, buf, size);
  return got >= 0 && static_cast<size_t>(got) == size;
}

// The whole region, and on the flash before it is called done: the MTD block
// driver keeps written blocks in its cache until a sync. One write normally
// takes it all; when the driver takes only part, the rest follows at once, so
// the region is not left half old and half new.
bool write_whole(Sys& sys, int fd, const void* buf, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(buf);
  for (size_t done = 0; done < size;) {
    const ssize_t put = sys.write(fd, bytes + done, size - done);
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return sys.fsync(fd) == 0;
}

// Whether the partition behind fd holds, at offset, the size bytes of buf. A
// write and its sync can both succeed on a device that kept only part of
// them (a loop device over a full file system, a flash that fails to program):
// only reading them back tells. The block device's cache is dropped first, or
// the read would be answered by the pages just written; a device without one
// refuses the request, which changes nothing. The read goes through a small
// fixed buffer, a piece at a time.
bool holds(Sys& sys, int fd, off_t offset, const void* buf, size_t size) {
  sys.ioctl(fd, BLKFLSBUF, nullptr);
  if (sys.seek(fd, offset) == -1) return false;
  const auto* bytes = static_cast<const unsigned char*>(buf);
  unsigned char piece[512];
  for (size_t done = 0; done < size;) {
    const ssize_t got = sys.read(fd, piece, std::min(sizeof piece, size - done));
    if (got <= 0 || std::memcmp(piece, bytes + done, static_cast<size_t>(got)) != 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// Whether the partition behind fd takes size bytes at offset; fd is left at
// offset. A partition is a block device of a fixed size: the kernel writes up
// to its end and refuses the rest, which would leave a region that crosses
// the end half old and half new. It refuses a seek past the end as well, so
// the region's end is sought before a byte is written.
bool takes(Sys& sys, int fd, off_t offset, size_t size) {
  return sys.seek(fd, offset + static_cast<off_t>(size)) != -1 && sys.seek(fd, offset) != -1;
}

off_t backup_offset(uint32_t start) { return static_cast<off_t>(static_cast<uint32_t>(start - kRegionsBase)); }

}  // namespace

void partition2backup(Sys& sys, uint32_t start, uint32_t end, const char* name) {
  const size_t size = static_cast<uint32_t>(end - start);
  Fd part(sys, sys.open(kFirstPartition, O_RDONLY | O_NONBLOCK));
  if (!part.ok()) return print(sys, "%s:Open mtdblock0 error.\n", name);
  Fd backup(sys, sys.open(kBackupPartition, O_RDWR));
  if (!backup.ok()) return print(sys, "%s:Open mtdblock2 error.\n", name);
  if (sys.seek(part.get(), static_cast<off_t>(start)) == -1) return print(sys, "%s:lseek error\n", name);
  Buffer buf(size);
  if (buf.get() == nullptr || !read_whole(sys, part.get(), buf.get(), size)) {
    return print(sys, "%s:read error.\n", name);
  }
  // The hw copy belongs at offset 0, where a fresh descriptor already stands.
  if (std::strstr(name, "def2backup") != nullptr || std::strstr(name, "cur2backup") != nullptr) {
    if (sys.seek(backup.get(), backup_offset(start)) == -1) return print(sys, "%s:lseek error\n", name);
  }
  if (!takes(sys, backup.get(), backup_offset(start), size) || !write_whole(sys, backup.get(), buf.get(), size) ||
      !holds(sys, backup.get(), backup_offset(start), buf.get(), size)) {
    return print(sys, "%s:wr error.\n", name);
  }
  backup.close();
  part.close();
  print(sys, "%s:Write to backup partition successful.\n\n", name);
}

void backup2partition(Sys& sys, uint32_t start, uint32_t end, const char* name) {
  const size_t size = static_cast<uint32_t>(end - start);
  Fd part(sys, sys.open(kFirstPartition, O_RDWR));
  if (!part.ok()) return print(sys, "%s:Open mtdblock0 error.\n", name);
  Fd backup(sys, sys.open(kBackupPartition, O_RDONLY | O_NONBLOCK));
  if (!backup.ok()) return print(sys, "%s:Open mtdblock2 error.\n", name);
  if (sys.seek(part.get(), static_cast<off_t>(start)) == -1) return print(sys, "%s:lseek error\n", name);
  if (std::strstr(name, "backup2def") != nullptr || std::strstr(name, "backup2cur") != nullptr) {
    if (sys.seek(backup.get(), backup_offset(start)) == -1) return print(sys, "%s:lseek2 error\n", name);
  }
  Buffer buf(size);
  if (buf.get() == nullptr || !read_whole(sys, backup.get(), buf.get(), size)) {
    return print(sys, "%s:read BACKUP error.\n", name);
  }
  if (!takes(sys, part.get(), static_cast<off_t>(start), size) || !write_whole(sys, part.get(), buf.get(), size) ||
      !holds(sys, part.get(), static_cast<off_t>(start), buf.get(), size)) {
    return print(sys, "%s:wr Partition error.\n", name);
  }
  backup.close();
  part.close();
  print(sys, "%s:Write partition successful.\n\n", name);
}

}  // namespace box::flash
