// Block-device operations on lists of device nodes: partition-table re-reads
// and test reads, and the diagnostic switches built on them.
#pragma once

#include <cstdint>

#include "boxtool/shared.h"

namespace box::storage {

inline constexpr uint8_t kReadTest = 0;
inline constexpr uint8_t kReread = 1;

inline constexpr uint32_t kOnlyFirst = 1;  // process only the first path
inline constexpr uint32_t kDumpBlock = 2;  // dump a block read in full

// Walks a list of device paths separated by single blanks. Returns the result
// for the last device that could be opened (the re-read's ioctl result, or
// the bytes read), or -1 when none could be opened. flags >> 8 is the stride
// of the dump.
int32_t op_sd(Sys& sys, const char* list, uint8_t mode, uint32_t flags, int32_t size);

// The largest test read: the block is a fixed buffer.
inline constexpr int32_t kMostTestRead = 4096;

// What one test read says of a medium: result as op_sd gives it for that one
// node (the bytes read, or -1), and whether it says anything at all: a node
// that could not be opened or read for want of memory, descriptors or the
// like (not the medium's doing) decides nothing.
struct TestRead {
  int32_t result;
  bool decided;
};
TestRead test_read(Sys& sys, const char* path, int32_t size);

// Has the kernel re-read one disk's partition table: -1 when the node can't
// be opened, otherwise the ioctl's result.
int32_t read_sd_part(Sys& sys, const char* path);

void test_read_job(Sys& sys, const Args& args);    // -2
void reread_all_job(Sys& sys, const Args& args);   // -3.1
void reread_sda_job(Sys& sys, const Args& args);   // -4
void reread_disk_job(Sys& sys, const Args& args);  // -a

}  // namespace box::storage
