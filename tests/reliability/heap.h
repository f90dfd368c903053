// The bytes a test process holds on its heap, for tests that a loop gives
// back everything it takes.
#pragma once

#include <cstddef>

namespace box::test {

// Bytes handed out by malloc (and operator new) and not yet freed.
size_t heap_in_use();

// Makes the next request of exactly size bytes fail with ENOMEM, as it does
// for a program at its address-space limit; 0 takes that back. Returns false
// where the sanitizer's allocator serves the requests and none can be made
// to fail.
bool refuse_next_request_of(size_t size);
// Whether the refused request has come.
bool refusal_taken();

}  // namespace box::test
