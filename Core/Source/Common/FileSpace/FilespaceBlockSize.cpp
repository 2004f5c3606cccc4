/*
 * Keeps one process-wide atomic number, where the release store in Set pairs with the acquire load
 * in Get: a reader that sees a new size also sees what the setting thread wrote before it.
 */
#include "Common/FileSpace/FilespaceBlockSize.h"

#include <atomic>

namespace FilespaceBlockSizeLocal {
std::atomic<std::uint64_t> published{0};
} // namespace FilespaceBlockSizeLocal

namespace FilespaceBlockSize {

std::uint64_t Get()
{
    return FilespaceBlockSizeLocal::published.load(std::memory_order_acquire);
}

void Set(std::uint64_t size)
{
    FilespaceBlockSizeLocal::published.store(size, std::memory_order_release);
}

} // namespace FilespaceBlockSize
