// The bytes a test process holds on its heap, for tests that a loop gives
// back everything it takes.
#pragma once

#include <cstddef>

namespace box::test {

// Bytes handed out by malloc (and operator new) and not yet freed.
size_t heap_in_use();

}  // namespace box::test
