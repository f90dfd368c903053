// The read throughput probe: how far and how fast a node or a file reads, and the memory beside it.
#pragma once

#include <cstdint>
#include <sys/sysinfo.h>

#include "boxtool/shared.h"

namespace box::flash {

inline constexpr int kProbeDump = 1;   // dump the start of each chunk
inline constexpr int kProbeOnce = 2;   // stop after the first chunk
inline constexpr int kProbeStats = 4;  // opening, chunk and closing lines

// The system-information record of the latest call.
extern struct sysinfo sys_info;

// The chunk size the probe uses: argv[2] (when args has one) overrides
// length: a positive number is the size, a negative one asks for nearly all
// of the free RAM, 0 or a word keeps length.
uint32_t probe_length(uint32_t length, const char* arg, unsigned long freeram);

// Reads path in chunks of length bytes (0: 1024) until the end, or once with
// kProbeOnce; prints "len:" when args holds argv[2]. Always returns 0.
int32_t read_mtd_part(Sys& sys, const char* path, uint32_t length, int flags, const Args* args);

// Reads a file in 1 KiB pieces, printing the running count; returns the total.
int64_t read_file(Sys& sys, const char* path);

void probe_flash_job(Sys& sys, const Args& args);  // -5
void read_file_job(Sys& sys, const Args& args);    // -6
void probe_disk_job(Sys& sys, const Args& args);   // -7

}  // namespace box::flash
