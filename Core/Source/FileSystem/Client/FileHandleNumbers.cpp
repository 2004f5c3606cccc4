/*
 * Numbers the process's file handles from one atomic counter.
 */
#include "FileSystem/Client/FileHandleNumbers.h"

#include <atomic>

std::uint64_t NextFileHandleNumber()
{
    static std::atomic<std::uint64_t> counter{1};
    // fetch_add returns the old value, so the first caller gets 1.
    return counter.fetch_add(1, std::memory_order_relaxed);
}
