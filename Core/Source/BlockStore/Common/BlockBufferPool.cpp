#include "BlockStore/Common/BlockBufferPool.h"

#include "Common/Log/Logger.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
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

// Maps the pages wholly inside the memory at `base` in one call. A new allocation is mostly
// memory the process never touched, and its first write would fault each 4 KiB page in on its
// own: 64 faults for a 256 KiB block, which took more time than encrypting its bytes while the
// memory cache grew to its size; the kernel maps the same pages in one call in about half that.
// Nothing changes for pages already there; a kernel without the call maps them as before.
void MapPages(char* base, std::size_t bytes)
{
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t first = (address + page - 1) / page * page;
    const std::uintptr_t end = (address + bytes) / page * page;
    if (end > first)
    {
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
    }
}

// The header holds the data capacity, then the front room; the room lies between the header and
// the aux area.
char* NewAllocation(std::uint64_t capacity, std::uint64_t room)
{
    const std::size_t bytes = HeaderSize + room + AuxSize + capacity;
    auto* base = static_cast<char*>(::operator new(bytes, Alignment));
    MapPages(base, bytes);
    std::memcpy(base, &capacity, sizeof(capacity));
    std::memcpy(base + sizeof(capacity), &room, sizeof(room));
    return base + HeaderSize;
}

void DeleteAllocation(char* allocation)
{
    ::operator delete(allocation - HeaderSize, Alignment);
}

// A room of whole cache lines keeps the aux and data areas aligned.
std::uint64_t AlignedRoom(std::size_t room)
{
    return (room + HeaderSize - 1) / HeaderSize * HeaderSize;
}

} // namespace BlockBufferPoolLocal

BlockBufferPool& BlockBufferPool::Instance()
{
    static BlockBufferPool pool;
    return pool;
}

BlockBufferPool::BlockBufferPool()
    : freeList(BlockBufferPoolLocal::PreallocatedNodes)
    , roomFreeList(BlockBufferPoolLocal::PreallocatedNodes)
{}

BlockBufferPool::~BlockBufferPool()
{
    for (TaggedLockFreeStack<char>* list : {&freeList, &roomFreeList})
    {
        while (char* allocation = list->Pop())
        {
            BlockBufferPoolLocal::DeleteAllocation(allocation);
        }
    }
}

std::uint64_t BlockBufferPool::GetCapacity(const char* allocation)
{
    std::uint64_t capacity = 0;
    std::memcpy(&capacity, allocation - BlockBufferPoolLocal::HeaderSize, sizeof(capacity));
    return capacity;
}

std::uint64_t BlockBufferPool::GetFrontRoom(const char* allocation)
{
    std::uint64_t room = 0;
    std::memcpy(&room, allocation - BlockBufferPoolLocal::HeaderSize + sizeof(std::uint64_t),
                sizeof(room));
    return room;
}

char* BlockBufferPool::PopFitting(TaggedLockFreeStack<char>& list, std::uint64_t minimumCapacity,
                                  std::uint64_t minimumRoom)
{
    while (char* allocation = list.Pop())
    {
        freeCount.fetch_sub(1, std::memory_order_relaxed);
        if (GetCapacity(allocation) >= minimumCapacity && GetFrontRoom(allocation) >= minimumRoom)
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
    return Take(freeList, 0);
}

char* BlockBufferPool::AllocateWithRoom(std::size_t frontRoom)
{
    return Take(roomFreeList, BlockBufferPoolLocal::AlignedRoom(frontRoom));
}

char* BlockBufferPool::Take(TaggedLockFreeStack<char>& list, std::size_t frontRoom)
{
    const std::uint64_t size = GetDataSize();
    char* allocation = PopFitting(list, size, frontRoom);
    if (allocation == nullptr)
    {
        allocation = BlockBufferPoolLocal::NewAllocation(size, frontRoom);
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
    (GetFrontRoom(allocation) == 0 ? freeList : roomFreeList).Push(allocation);
    inUseCount.fetch_sub(1, std::memory_order_relaxed);
}

void BlockBufferPool::Drain()
{
    for (TaggedLockFreeStack<char>* list : {&freeList, &roomFreeList})
    {
        while (char* allocation = list->Pop())
        {
            freeCount.fetch_sub(1, std::memory_order_relaxed);
            BlockBufferPoolLocal::DeleteAllocation(allocation);
        }
    }
    SetDataSize(0);
}
