#pragma once

#include "Actors/TaggedLockFreeStack.h"
#include "Common/FileSpace/FilespaceBlockSize.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// The process-wide pool of block buffer memory. One allocation holds the 1024-byte aux area
// followed by a data area of the block data size in force when it was made; freed allocations go
// onto a lock-free list and are reused instead of being returned to the heap. The block data size
// is the filespace's block size: set when the filespace starts, 0 before that and after Drain.
//
// Each allocation records its own data capacity, so an allocation freed after a Drain and reused
// under a larger block data size is never handed out: Allocate gives only allocations at least as
// large as the data size in force.
//
// An allocation may also carry a front room: bytes just before its aux area that a later stage
// may fill with what precedes the block in its final form (an uploaded object's header), so that
// the block is not copied behind it. Such allocations have their own free list, so that plain
// requests never take (and waste) their room. Thread-safe.
class BlockBufferPool
{
public:
    // The process's pool, created on first use.
    static BlockBufferPool& Instance();

    // The pool's block data size: the filespace's published block size.
    std::uint64_t GetDataSize() const { return FilespaceBlockSize::Get(); }
    // Set by the filespace start before any block is made; publishes it process-wide.
    void SetDataSize(std::uint64_t size) { FilespaceBlockSize::Set(size); }

    // Memory for aux area plus data area (at least the data size in force): a free allocation
    // when one fits, else a new one from the heap, whose pages are mapped in one call before it
    // is handed out (not faulted in one by one by its first write). Counts it as in use; every
    // 2000th outstanding allocation logs the warning "Too many buffers allocated: " and the count.
    // Throws std::bad_alloc.
    char* Allocate();
    // As Allocate, with at least `frontRoom` bytes before the returned pointer's aux area: the
    // aux area starts at the returned pointer + GetFrontRoom(it).
    char* AllocateWithRoom(std::size_t frontRoom);

    // Puts an allocation made by Allocate back onto the free list. Never frees heap memory.
    void Release(char* allocation);

    // Deletes every free allocation and sets the data size to 0 (the filespace stop).
    void Drain();

    // The data capacity of an allocation made by Allocate.
    static std::uint64_t GetCapacity(const char* allocation);
    // The front room of an allocation: 0 for one made by Allocate.
    static std::uint64_t GetFrontRoom(const char* allocation);

    // Allocations handed out and not yet released.
    std::int32_t GetInUseCount() const { return inUseCount.load(std::memory_order_relaxed); }
    // Allocations held in the free list.
    std::int32_t GetFreeCount() const { return freeCount.load(std::memory_order_relaxed); }

    BlockBufferPool(const BlockBufferPool&) = delete;
    BlockBufferPool& operator=(const BlockBufferPool&) = delete;
    ~BlockBufferPool();

private:
    BlockBufferPool();

    // Pops free allocations until one is at least `minimumCapacity` large; deletes smaller ones.
    // Pops free allocations of `list` until one is at least `minimumCapacity` large with at least
    // `minimumRoom` front room; deletes the others.
    char* PopFitting(TaggedLockFreeStack<char>& list, std::uint64_t minimumCapacity,
                     std::uint64_t minimumRoom);
    char* Take(TaggedLockFreeStack<char>& list, std::size_t frontRoom);

    std::atomic<std::int32_t> inUseCount{0};
    std::atomic<std::int32_t> freeCount{0};
    TaggedLockFreeStack<char> freeList;
    TaggedLockFreeStack<char> roomFreeList;
};
