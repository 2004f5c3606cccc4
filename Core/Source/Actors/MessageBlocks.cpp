#include "Actors/MessageBlocks.h"

#include <array>
#include <cstdint>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool KeepsBlocks = false;
#else
constexpr bool KeepsBlocks = true;
#endif

constexpr std::size_t Granularity = 16;
constexpr std::size_t Classes = MessageBlocks::LargestBlock / Granularity;
// A class keeps up to 1,024 blocks (a wave of calls in flight) and at most 128 KiB: the classes a
// thread uses cost it little beside the 64 KiB fiber stack each parked call holds.
constexpr std::size_t MostBlocksPerClass = 1024;
constexpr std::size_t MostBytesPerClass = 128 * 1024;

constexpr std::size_t ClassOf(std::size_t size)
{
    return size == 0 ? 0 : (size - 1) / Granularity;
}

constexpr std::size_t ClassSize(std::size_t sizeClass)
{
    return (sizeClass + 1) * Granularity;
}

constexpr std::uint32_t BoundOf(std::size_t sizeClass)
{
    const std::size_t byBytes = MostBytesPerClass / ClassSize(sizeClass);
    return static_cast<std::uint32_t>(byBytes < MostBlocksPerClass ? byBytes : MostBlocksPerClass);
}

struct FreeBlock
{
    FreeBlock* next;
};

// Blocks released on this thread and the cache's end: a block released after the cache was
// emptied at the thread's exit (by a later thread-local's destructor) goes to the allocator.
struct ThreadBlocks
{
    std::array<FreeBlock*, Classes> heads{};
    std::array<std::uint32_t, Classes> counts{};
    bool gone = false;

    ~ThreadBlocks()
    {
        gone = true;
        for (FreeBlock*& head : heads)
        {
            while (head != nullptr)
            {
                FreeBlock* block = head;
                head = block->next;
                ::operator delete(block);
            }
        }
        counts = {};
    }
};

thread_local ThreadBlocks t_blocks;

} // namespace

void* MessageBlocks::Allocate(std::size_t size)
{
    if (!KeepsBlocks || size > LargestBlock)
    {
        return ::operator new(size);
    }
    const std::size_t sizeClass = ClassOf(size);
    ThreadBlocks& blocks = t_blocks;
    if (FreeBlock* block = blocks.heads[sizeClass])
    {
        blocks.heads[sizeClass] = block->next;
        --blocks.counts[sizeClass];
        return block;
    }
    // The whole class size: the block may serve any size of its class once released.
    return ::operator new(ClassSize(sizeClass));
}

void MessageBlocks::Release(void* block, std::size_t size) noexcept
{
    if (block == nullptr)
    {
        return;
    }
    if (!KeepsBlocks || size > LargestBlock)
    {
        ::operator delete(block);
        return;
    }
    const std::size_t sizeClass = ClassOf(size);
    ThreadBlocks& blocks = t_blocks;
    if (blocks.gone || blocks.counts[sizeClass] >= BoundOf(sizeClass))
    {
        ::operator delete(block);
        return;
    }
    auto* freeBlock = static_cast<FreeBlock*>(block);
    freeBlock->next = blocks.heads[sizeClass];
    blocks.heads[sizeClass] = freeBlock;
    ++blocks.counts[sizeClass];
}

std::size_t MessageBlocks::KeptOnThisThread() noexcept
{
    std::size_t kept = 0;
    for (const std::uint32_t count : t_blocks.counts)
    {
        kept += count;
    }
    return kept;
}
