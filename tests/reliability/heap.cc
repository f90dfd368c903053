// The bytes a test process holds on its heap: counted here, request by
// request, or by the sanitizer when its allocator stands in for the C
// library's.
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

namespace box::test {
size_t heap_in_use() { return __sanitizer_get_current_allocated_bytes(); }
bool refuse_next_request_of(size_t) { return false; }
bool refusal_taken() { return false; }
}  // namespace box::test

#else

// The allocator's own figures (mallinfo2) count what a request was served
// from, not what it asked for: a chunk too small to split is handed out whole,
// so the same requests count a few bytes more or less depending on where
// earlier ones left the free chunks -- enough to make a loop that keeps nothing
// look as if it had. So this test program replaces malloc, as glibc allows, by
// a thin layer over glibc's own that counts the bytes asked for and not yet
// given back. Every block carries its base and size just below what it hands
// out.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unistd.h>

extern "C" {
void* __libc_memalign(size_t alignment, size_t size) noexcept;
void __libc_free(void* p) noexcept;
}

namespace {

struct Head {
  void* base;
  size_t size;
};
constexpr size_t kAlign = alignof(std::max_align_t);
static_assert(sizeof(Head) <= kAlign);

size_t live = 0;  // the test programs run one thread
size_t refused = 0;  // the size of the next request to fail; 0: none
bool taken = false;

// alignment: a power of two.
void* take(size_t alignment, size_t size) {
  if (refused != 0 && size == refused) {
    refused = 0;
    taken = true;
    errno = ENOMEM;
    return nullptr;
  }
  if (alignment < kAlign) alignment = kAlign;
  if (size > SIZE_MAX - alignment) {
    errno = ENOMEM;
    return nullptr;
  }
  auto* base = static_cast<unsigned char*>(__libc_memalign(alignment, size + alignment));
  if (base == nullptr) return nullptr;
  unsigned char* p = base + alignment;
  Head* head = reinterpret_cast<Head*>(p) - 1;
  head->base = base;
  head->size = size;
  live += size;
  return p;
}

Head* head_of(void* p) { return static_cast<Head*>(p) - 1; }

bool power_of_two(size_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

extern "C" {

void* malloc(size_t size) noexcept { return take(kAlign, size); }

void free(void* p) noexcept {
  if (p == nullptr) return;
  Head* head = head_of(p);
  live -= head->size;
  __libc_free(head->base);
}

void* calloc(size_t n, size_t size) noexcept {
  if (size != 0 && n > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  void* p = take(kAlign, n * size);
  if (p != nullptr) std::memset(p, 0, n * size);
  return p;
}

void* realloc(void* p, size_t size) noexcept {
  if (p == nullptr) return take(kAlign, size);
  if (size == 0) {
    free(p);
    return nullptr;
  }
  void* q = take(kAlign, size);
  if (q == nullptr) return nullptr;
  const size_t old = head_of(p)->size;
  std::memcpy(q, p, old < size ? old : size);
  free(p);
  return q;
}

void* memalign(size_t alignment, size_t size) noexcept {
  if (!power_of_two(alignment)) {
    errno = EINVAL;
    return nullptr;
  }
  return take(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  if (!power_of_two(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
  void* p = take(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t size) noexcept { return take(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size); }

void* pvalloc(size_t size) noexcept {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (size > SIZE_MAX - page) {
    errno = ENOMEM;
    return nullptr;
  }
  return take(page, (size + page - 1) / page * page);
}

size_t malloc_usable_size(void* p) noexcept { return p == nullptr ? 0 : head_of(p)->size; }

}  // extern "C"

namespace box::test {
size_t heap_in_use() { return live; }
bool refuse_next_request_of(size_t size) {
  refused = size;
  taken = false;
  return true;
}
bool refusal_taken() { return taken; }
}  // namespace box::test

#endif
