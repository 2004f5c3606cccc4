#pragma once

#include <cstdint>

// Heap allocations through the global operator new, counted per thread and, while asked for, over
// the whole process. A binary that links the AllocationCounter object library carries the counting
// operator new and delete (AllocationCounter.cpp) in place of the library's: they allocate with
// malloc and release with free, as the library's do. Fibers of actors run on the thread that runs
// their dispatcher, so a test that runs its actors on its own thread counts their allocations on
// that thread; work spread over a thread pool needs the process-wide count.
namespace ActorsTest {

// The number of operator new calls made on the calling thread so far.
std::uint64_t AllocationsOnThisThread();

// While on, every thread's operator new calls are also added to one process-wide total (a shared
// counter, which slows allocations that run in parallel: off while timing). Off at first.
void CountAllThreads(bool on);

// The process-wide total: operator new calls made while CountAllThreads was on.
std::uint64_t AllocationsOnAllThreads();

} // namespace ActorsTest
