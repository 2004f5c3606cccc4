#pragma once

#include <cstddef>

// Sets every byte of [pointer, pointer + length) to 0 with byte-wide stores that the compiler
// may not remove, also when the memory is freed right after. Use it for buffers that held
// secrets. REQUIRES: the range is writable (length 0 allows a null pointer). Thread-safe.
void WipeMemory(void* pointer, std::size_t length);
