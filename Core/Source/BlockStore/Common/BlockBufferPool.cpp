#include "BlockStore/Common/BlockBufferPool.h"

#include "Common/Log/Logger.h"

#include <cstring>
#include <new>

namespace BlockBufferPoolLocal {

// Every allocation starts with a hidden header holding its data capacity; the pointer handed out
// lies just past it. 64 bytes keep the aux and data areas cache-line aligned.
constexpr std::size_t HeaderSize = 64;
constexpr std::size_t AuxSize = 1024;
constexpr std::align_val_t Alignment{64};
// A warning for every this many outstanding allocations.
constexpr std::int32_t WarningStep = 2000;
// Stack nodes made when the pool is created.
constexpr int PreallocatedNodes = 100;

char* NewAllocation(std::uint64_t capacity)
{
    auto* base = static_cast<char*>(::operator new(HeaderSize + AuxSize + capacity, Alignment));
    std::memcpy(base, &capacity, sizeof(capacity));
    return base + HeaderSize;
}

void DeleteAllocation(char* allocation)
{
    ::operator delete(allocation - HeaderSize, Alignment);
}

} // namespace BlockBufferPoolLocal

BlockBufferPool& BlockBufferPool::Instance()
{
    static BlockBufferPool pool;
    return pool;
}

BlockBufferPool::BlockBufferPool()
    : freeList(BlockBufferPoolLocal::PreallocatedNodes)
{}

BlockBufferPool::~BlockBufferPool()
{
    while (char* allocation = freeList.Pop())
    {
        BlockBufferPoolLocal::DeleteAllocation(allocation);
    }
}

std::uint64_t BlockBufferPool::GetCapacity(const char* allocation)
{
    std::uint64_t capacity = 0;
    std::memcpy(&capacity, allocation - BlockBufferPoolLocal::HeaderSize, sizeof(capacity));
    return capacity;
}

char* BlockBufferPool::PopFitting(std::uint64_t minimumCapacity)
{
    while (char* allocation = freeList.Pop())
    {
        freeCount.fetch_sub(1, std::memory_order_relaxed);
        if (GetCapacity(allocation) >= minimumCapacity)
        {
            return allocation;
        }
        // Freed under a smaller block size (a buffer that outlived its filespace): it can never
        // hold a block of the size in force.
        BlockBufferPoolLocal::DeleteAllocation(allocation);
    }
    return nullptr;
}

char* BlockBufferPool::Allocate()
{
    const std::uint64_t size = GetDataSize();
    char* allocation = PopFitting(size);
    if (allocation == nullptr)
    {
        allocation = BlockBufferPoolLocal::NewAllocation(size);
    }
    const std::int32_t count = inUseCount.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count % BlockBufferPoolLocal::WarningStep == 0)
    {
        Logger& log = GetDefaultLogger();
        if (log.IsEnabled(LogLevel::Warning))
        {
            log.Log(LogLevel::Warning, "Too many buffers allocated: ", count);
        }
    }
    return allocation;
}

void BlockBufferPool::Release(char* allocation)
{
    freeCount.fetch_add(1, std::memory_order_relaxed);
    freeList.Push(allocation);
    inUseCount.fetch_sub(1, std::memory_order_relaxed);
}

void BlockBufferPool::Drain()
{
    while (char* allocation = freeList.Pop())
    {
        freeCount.fetch_sub(1, std::memory_order_relaxed);
        BlockBufferPoolLocal::DeleteAllocation(allocation);
    }
    SetDataSize(0);
}
