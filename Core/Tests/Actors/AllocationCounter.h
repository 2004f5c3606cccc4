#pragma once

#include <cstdint>

// Heap allocations through the global operator new, counted per thread. The actor tests' binary
// carries the counting operator new and delete (AllocationCounter.cpp) in place of the library's:
// they allocate with malloc and release with free, as the library's do. Fibers of actors run on the thread that runs their dispatcher, so a test that
// runs its actors on its own thread counts their allocations too.
namespace ActorsTest {

// The number of operator new calls made on the calling thread so far.
std::uint64_t AllocationsOnThisThread();

} // namespace ActorsTest
