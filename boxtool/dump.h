// dump_h: the hex dump with a character column that the diagnostics print.
#pragma once

#include <cstdint>

#include "boxtool/sys.h"

namespace box {

// Prints [start, end) under a header line. An absent end is start + length,
// or start + 32 when length is 0 too. flags: 1 a line feed before the header,
// 2 one after the dump. stride: 0 shows the bytes one after another; otherwise
// the distance between the first bytes of successive lines.
void dump_h(Sys& sys, const char* name, const void* start, const void* end, int32_t length,
            uint8_t flags, int32_t stride);

}  // namespace box
