// The mount table reconciler: one pass of check_mnt matches the partitions the
// kernel lists with the mounts it holds under the mount root, and the -3 loop.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "boxtool/shared.h"

namespace box::storage {

// One folder per mounted partition, named after it: /var/tmp/usb/sda1.
inline constexpr const char* kMountRoot = "/var/tmp/usb";
// While the mounting side keeps this file, passes leave everything alone.
inline constexpr const char* kMountingFlag = "/var/tmp/mounting";
// A folder path under the mount root: whole for any name a folder can have.
inline constexpr size_t kFolderPathSize = sizeof "/var/tmp/usb/" + NAME_MAX;

// A partition or disk the kernel lists, and where it is mounted.
struct MountEntry {
  char part[10];  // the kernel's name after "sd": "a" for sda, "a1" for sda1
  char mnt[50];   // the mount path from /proc/mounts, as the folder is named; empty: not mounted
};
static_assert(sizeof(MountEntry) == 60, "two fixed text fields");

// The partitions of one pass in the kernel's order: at most 49, then the free
// entry, which may hold the mount path of a partition the kernel no longer
// lists. Every pass empties it first.
inline constexpr size_t kTableEntries = 50;
extern MountEntry table[kTableEntries];

// 1 when the path exists (links followed), otherwise 0.
int isFileExist(Sys& sys, const char* path);

// One pass: records partitions and mounts, removes unused empty folders under
// the mount root, has usbmount release mounts whose medium is gone or fails a
// read test of size bytes, and re-reads the partition tables of disks with
// something unmounted and of the letters a to f that the kernel does not list.
// Returns 1 when the flag file stopped the pass, otherwise the re-read's result.
int32_t check_mnt(Sys& sys, int32_t size);

// The re-read list of the table as a pass leaves it: "/dev/sdX " per disk.
// Returns its length; list is always terminated.
size_t reread_list(char* list, size_t size);

// The -3 loop: a pass with a 128-byte read test every 5 seconds, forever.
inline constexpr int32_t kReadTestSize = 128;
inline constexpr unsigned kPassSeconds = 5;
int32_t check_mnt_cycle(Sys& sys);
[[noreturn]] void check_mnt_job(Sys& sys, const Args& args);

}  // namespace box::storage
