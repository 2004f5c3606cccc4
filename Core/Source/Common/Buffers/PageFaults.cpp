/*
 * Narrows the range to whole pages and asks the kernel to populate them.
 */
#include "Common/Buffers/PageFaults.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

void FaultInPages(char* begin, std::size_t size)
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, begin 5000 and size 10000 give 8192 to 12288.
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(begin) + size) / page * page;
    if (end > first)
    {
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
    }
}
