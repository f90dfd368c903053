// dump_h: the hex dump with a character column that the diagnostics print.
#include "boxtool/dump.h"

#include <cstdio>
#include <cstring>

#include "boxtool/shared.h"

namespace box {

void dump_h(Sys& sys, const char* name, const void* start, const void* end, int32_t length,
            uint8_t flags, int32_t stride) {
  if (start == nullptr) return;
  if (flags & 1) print(sys, "\n");

  const auto* first = static_cast<const unsigned char*>(start);
  uintptr_t from = reinterpret_cast<uintptr_t>(start);
  uintptr_t to = end != nullptr ? reinterpret_cast<uintptr_t>(end)
                                : from + static_cast<uintptr_t>(static_cast<intptr_t>(length != 0 ? length : 32));
  print(sys, "dump %s %p-%p len:%u flag:%u\n", name != nullptr ? name : "", start,
        reinterpret_cast<const void*>(to), static_cast<unsigned>(length), static_cast<unsigned>(flags));

  // Walk by offset rather than by address so that no skip can wrap the address
  // around. A stride below 16 would move backwards and never end: show such
  // ranges one byte after another.
  const uint64_t span = to > from ? to - from : 0;
  const uint64_t skip = stride >= 16 ? static_cast<uint64_t>(stride - 16) : 0;

  char column[17] = {};
  unsigned used = 0;  // characters in the column
  char line[160];  // the longest line, an unfinished one with its padding, is 105
  size_t n = 0;       // bytes of line not yet printed
  uint64_t offset = 0;
  while (offset < span) {
    const unsigned char byte = first[offset];
    column[used++] = byte >= 0x20 && byte <= 0x7e ? static_cast<char>(byte) : '.';
    column[used] = '\0';
    const uint32_t shown = static_cast<uint32_t>(offset);
    const unsigned p = shown % 16;
    if (p == 0) {
      n += static_cast<size_t>(std::snprintf(line + n, sizeof line - n, "%p:%08X(%010u) %02X ",
                                             static_cast<const void*>(first + offset), shown, shown, byte));
    } else if (p == 15) {
      n += static_cast<size_t>(std::snprintf(line + n, sizeof line - n, "%02X %s\n", byte, column));
      sys.out(line, n);
      n = 0;
      used = 0;
      column[0] = '\0';
      offset += skip;
    } else {
      const char sep = p == 3 || p == 11 ? '-' : p == 7 ? ':' : ' ';
      n += static_cast<size_t>(std::snprintf(line + n, sizeof line - n, "%02X%c", byte, sep));
    }
    offset += 1;
  }
  const unsigned r = static_cast<uint32_t>(offset) % 16;
  if (r != 0) {
    for (unsigned i = r; i < 16; ++i) n += static_cast<size_t>(std::snprintf(line + n, sizeof line - n, "   "));
  }
  n += static_cast<size_t>(std::snprintf(line + n, sizeof line - n, "%s", column));
  if (n > 0) sys.out(line, n);
  if (flags & 2) print(sys, "\n");
}

}  // namespace box
