// The bytes a test process holds on its heap: the allocator's own count, or
// the sanitizer's when its allocator stands in for the C library's.
#include "tests/reliability/heap.h"

#if defined(__SANITIZE_ADDRESS__)
#define BOX_HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BOX_HEAP_FROM_SANITIZER 1
#endif
#endif

#if defined(BOX_HEAP_FROM_SANITIZER)
// The sanitizer runtime's own count (its header does not come with every
// compiler's packages).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace box::test {

size_t heap_in_use() {
#if defined(BOX_HEAP_FROM_SANITIZER)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

}  // namespace box::test
