// The mount table reconciler: partitions, mounts, unused folders, releases,
// test reads and partition-table re-reads, one pass at a time.
#include "boxtool/storage/reconcile.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "boxtool/storage/blockdev.h"

namespace box::storage {

MountEntry table[kTableEntries];

namespace {

using std::string_view;

// The free entry always stays behind the recorded partitions.
constexpr size_t kMostPartitions = kTableEntries - 1;
// A listed partition mounted on a path too long for mnt: it is mounted, but
// the pass cannot name its folder. No folder name is part of this text, and it
// has no "sb/" that could hand usbmount a folder.
constexpr string_view kUnnamedMount = "/";
// A disk whose partitions follow it in the table.
constexpr string_view kCovered = "+";

// One piece of a line as LineReader hands it out, without its line feed.
struct Piece {
  string_view text;
  bool cut;  // the line goes on in the next piece: a field at its end may be cut
};

Piece piece_of(const char* line, size_t limit) {
  const string_view text(line);
  if (!text.empty() && text.back() == '\n') return {head(text, text.size() - 1), false};
  return {text, text.size() + 1 == limit};
}

// Copies text into a field only whole.
template <size_t N>
bool set(char (&field)[N], string_view text) {
  if (text.size() >= N) return false;
  std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
  return true;
}

// /proc/mounts writes a blank, tab, line feed or backslash of a device or
// mount path as a backslash and three octal digits, and no other character
// so: a folder "my disk" is listed as "my\040disk", "a\b" as "a\134b". Any
// other backslash is left as it stands (from "\000" a NUL would cut the name).
struct Escape {
  char code[4];
  char c;
};
constexpr Escape kEscapes[] = {{"040", ' '}, {"011", '\t'}, {"012", '\n'}, {"134", '\\'}};

// The field as it really is, written into out (room for text.size() bytes: a
// decoded field is never longer).
string_view decode(string_view text, char* out) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    out[n] = text[i];
    if (text[i] == '\\') {
      const string_view code(text.data() + i + 1, i + 4 <= text.size() ? 3 : 0);
      for (const Escape& e : kEscapes) {
        if (code == e.code) {
          out[n] = e.c;
          i += 3;
          break;
        }
      }
    }
    ++n;
  }
  return string_view(out, n);
}

bool used(const MountEntry& e) { return e.part[0] != '\0'; }
bool mounted(const MountEntry& e) { return e.mnt[0] != '\0'; }
bool blank(const MountEntry& e) { return !used(e) && !mounted(e); }

size_t free_entry() {
  size_t i = 0;
  while (i < kMostPartitions && used(table[i])) ++i;
  return i;
}

// The name a piece of /proc/partitions lists: the text after its first "sd".
bool listed_name(const Piece& piece, string_view* name) {
  const size_t sd = piece.text.find("sd");
  if (sd == string_view::npos) return false;
  *name = piece.text;
  name->remove_prefix(sd + 2);
  return true;
}

// What the table says of the partitions the kernel lists.
enum class Listed {
  kAll,      // each is recorded: a partition not in the table is gone
  kSome,     // the list was read whole, but some of it is not in the table
  kUnknown,  // the list could not be opened or read to its end
};

// Records the partitions the kernel lists. Some can't be recorded whole: a
// name too long for part, a name cut by the line reader, those beyond the 49
// the table holds.
Listed read_partitions(Sys& sys) {
  Fd fd(sys, sys.open("/proc/partitions", O_RDONLY));
  if (!fd.ok()) return Listed::kUnknown;
  LineReader lines(sys, fd.get());
  char line[512];
  size_t next = 0;
  bool all = true;
  while (lines.next(line, sizeof line)) {
    const Piece piece = piece_of(line, sizeof line);
    string_view name;
    if (!listed_name(piece, &name)) continue;
    if (piece.cut) {  // the name runs to the end of the piece: it may be cut
      all = false;
      continue;
    }
    if (name.empty()) continue;
    if (next == kMostPartitions || !set(table[next].part, name)) {
      all = false;
      continue;
    }
    ++next;
  }
  if (lines.failed()) return Listed::kUnknown;
  return all ? Listed::kAll : Listed::kSome;
}

// Whether the kernel lists the partition name, from a fresh reading of the
// list. Only a list read whole can say no; a name cut by the line reader
// may be this one when it is its start.
bool lists(Sys& sys, string_view name) {
  Fd fd(sys, sys.open("/proc/partitions", O_RDONLY));
  if (!fd.ok()) return true;
  LineReader lines(sys, fd.get());
  char line[512];
  while (lines.next(line, sizeof line)) {
    const Piece piece = piece_of(line, sizeof line);
    string_view listed;
    if (!listed_name(piece, &listed)) continue;
    if (piece.cut ? begins_with(name, listed) : name == listed) return true;
  }
  return lines.failed();
}

// Records where each partition is mounted; a mount of a partition the kernel
// no longer lists goes to the free entry, the last one of them winning.
//
// A partition the table does not hold is not gone for that: the kernel may
// list it beyond the 49 the table holds (a hub of card readers, a disk of
// many partitions) or under a name too long for part. Taking such a mount for
// a pulled medium's would have usbmount release a medium in use; leaving all
// of them alone would keep every pulled medium mounted, its folder held, for
// as long as the list stays that long. So when the list was read whole but
// the table holds only part of it, the name of a mount the table does not
// know is looked up in a fresh reading of the list, and the mount is taken
// for a pulled medium's only when that reading, whole, does not list it: one
// reading per such mount and pass, and only on a box whose list does not fit.
// A list the pass could not read whole says nothing of what is gone: no mount
// of a partition missing from it is released.
void read_mounts(Sys& sys, Listed listed) {
  Fd fd(sys, sys.open("/proc/mounts", O_RDONLY));
  if (!fd.ok()) return;
  LineReader lines(sys, fd.get());
  char line[512];
  // The device and path as they really are; room for a whole piece.
  char name_text[sizeof line];
  char path_text[sizeof line];
  while (lines.next(line, sizeof line)) {
    const Piece piece = piece_of(line, sizeof line);
    const size_t at = piece.text.find("/dev/sd");
    if (at == string_view::npos) continue;
    string_view rest = piece.text;
    rest.remove_prefix(at + 7);
    const size_t gap = rest.find(' ');
    // Without a blank there is no mount path here, and a name that runs to
    // the end of a cut piece may itself be cut.
    if (gap == string_view::npos) continue;
    const string_view name = decode(head(rest, gap), name_text);
    string_view field = rest;
    field.remove_prefix(gap + 1);
    const size_t end = field.find(' ');
    const bool whole = end != string_view::npos || !piece.cut;
    const string_view path = decode(head(field, end), path_text);
    if (path.empty()) continue;

    const size_t free = free_entry();
    size_t i = 0;
    while (i < free && name != table[i].part) ++i;
    MountEntry& e = table[i];
    if (i < free) {
      if (!whole || !set(e.mnt, path)) set(e.mnt, kUnnamedMount);
      continue;
    }
    // The kernel no longer lists this partition: its medium is gone. Unless
    // the pass can't tell (above), and unless its folder can't be named
    // whole: such a mount is left alone.
    if (listed == Listed::kUnknown || !whole || path.size() >= sizeof e.mnt) continue;
    if (listed == Listed::kSome && lists(sys, name)) continue;
    set(e.mnt, path);
  }
}

// Removes the folders under the mount root that no recorded mount path names.
// While a mount without partition is recorded, every folder stays.
void remove_unused_folders(Sys& sys) {
  Sys::Dir dir = sys.opendir(kMountRoot);
  if (dir == nullptr) return;
  const size_t free = free_entry();
  Entry entry;
  while (sys.readdir(dir, &entry)) {
    if (entry.name[0] == '.' || entry.type != DT_DIR) continue;
    size_t i = 0;
    while (i < free && std::strstr(table[i].mnt, entry.name) == nullptr) ++i;
    if (mounted(table[i])) continue;
    char path[kFolderPathSize];
    const int n = std::snprintf(path, sizeof path, "%s/%s", kMountRoot, entry.name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;
    sys.rmdir(path);  // goes only when empty and nothing is mounted on it
  }
  sys.closedir(dir);
}

// Has usbmount release the folder of a mount under the mount root; a mount
// elsewhere is not the box's to release.
void release(Sys& sys, const char* mnt) {
  const char* sb = std::strstr(mnt, "sb/");
  if (sb == nullptr) return;
  const char* const argv[] = {"usbmount", "vorlank_umount", sb + 3, nullptr};
  sys.spawn(argv, false);
}

// A card reader's disk stays when its card is taken out, and the kernel looks
// for the medium only when the disk itself is opened. A mounted partition
// keeps its disk open, and its file system keeps the partition's first page
// in the page cache, where no cache drop reaches it: the test read alone
// would be answered from memory. Opening the disk node has the kernel check
// the medium; a card that is gone leaves its partitions unreadable.
void check_medium(Sys& sys, char letter) {
  char disk[] = "/dev/sd?";
  disk[7] = letter;
  Fd fd(sys, sys.open(disk, kBlockOpenFlags));
}

void release_and_test(Sys& sys, int32_t size) {
  for (size_t i = 0; i < kTableEntries && !blank(table[i]); ++i) {
    MountEntry& e = table[i];
    if (!used(e)) {
      release(sys, e.mnt);  // the medium was pulled while mounted
      continue;
    }
    if (mounted(e)) {
      // (A disk mounted whole is opened by its read test.)
      if (e.part[1] != '\0') check_medium(sys, e.part[0]);
      // The name is stored only whole and ended (set); read no further than
      // the field all the same, so the node, sized for the whole field, is
      // never cut.
      char node[sizeof "/dev/sd" + sizeof e.part];
      std::snprintf(node, sizeof node, "/dev/sd%.*s", static_cast<int>(sizeof e.part), e.part);
      // A medium that can't give the whole block is gone or failing; a read
      // test this box had no memory or descriptor for says nothing of it,
      // and the mount stays as it is until a pass can tell.
      const TestRead test = test_read(sys, node, size);
      if (test.decided && test.result != size) {
        release(sys, e.mnt);
        e.mnt[0] = '\0';
      }
    }
    if (!mounted(e) && e.part[1] == '\0' && i < kMostPartitions &&
        std::strstr(table[i + 1].part, e.part) != nullptr) {
      set(e.mnt, kCovered);
    }
  }
}

}  // namespace

int isFileExist(Sys& sys, const char* path) {
  struct stat st;
  return sys.stat(path, &st) == 0 ? 1 : 0;
}

size_t reread_list(char* list, size_t size) {
  if (size == 0) return 0;
  size_t len = 0;
  list[0] = '\0';
  auto add = [&](char letter) {
    char path[] = "/dev/sd?";
    path[7] = letter;
    if (std::strstr(list, path) != nullptr || len + sizeof path >= size) return;
    std::memcpy(list + len, path, sizeof path - 1);
    len += sizeof path - 1;
    list[len++] = ' ';
    list[len] = '\0';
  };
  // Disks with an unmounted or unreadable partition, or with no partition.
  for (size_t i = 0; i < kTableEntries && !blank(table[i]); ++i) {
    if (used(table[i]) && !mounted(table[i])) add(table[i].part[0]);
  }
  // Disks the kernel does not list: a medium may have come.
  const size_t free = free_entry();
  for (char letter = 'a'; letter <= 'f'; ++letter) {
    size_t i = 0;
    while (i < free && table[i].part[0] != letter) ++i;
    if (i == free) add(letter);
  }
  return len;
}

int32_t check_mnt(Sys& sys, int32_t size) {
  std::memset(table, 0, sizeof table);
  if (isFileExist(sys, kMountingFlag)) return 1;
  // A flag file whose lookup failed otherwise than "not there" (no memory, an
  // interrupted call; errno is the lookup's) may well be there: the pass
  // waits for the next rather than work under the mounting side's feet.
  if (errno != ENOENT && errno != ENOTDIR) return 1;
  read_mounts(sys, read_partitions(sys));
  remove_unused_folders(sys);
  release_and_test(sys, size);
  char list[512];
  reread_list(list, sizeof list);
  return op_sd(sys, list, kReread, 0, 0);
}

int32_t check_mnt_cycle(Sys& sys) { return check_mnt(sys, kReadTestSize); }

void check_mnt_job(Sys& sys, const Args&) {
  for (;;) {
    check_mnt_cycle(sys);
    sys.sleep(kPassSeconds);
  }
}

}  // namespace box::storage
