#include "Support/Allocations/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace AllocationCounterLocal {

thread_local std::uint64_t allocations = 0;
// The flag is read by every allocation and written rarely, so its line stays shared and cheap.
std::atomic<bool> countingAll{false};
std::atomic<std::uint64_t> allThreads{0};

void* Allocate(std::size_t size)
{
    ++allocations;
    if (countingAll.load(std::memory_order_relaxed))
    {
        allThreads.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* block = std::malloc(size == 0 ? 1 : size))
    {
        return block;
    }
    throw std::bad_alloc();
}

} // namespace AllocationCounterLocal

std::uint64_t ActorsTest::AllocationsOnThisThread()
{
    return AllocationCounterLocal::allocations;
}

void ActorsTest::CountAllThreads(bool on)
{
    AllocationCounterLocal::countingAll.store(on, std::memory_order_seq_cst);
}

std::uint64_t ActorsTest::AllocationsOnAllThreads()
{
    return AllocationCounterLocal::allThreads.load(std::memory_order_seq_cst);
}

// Every plain form is replaced, deletes included, so that a sanitizer's own allocator never
// sees a block it did not hand out.
void* operator new(std::size_t size)
{
    return AllocationCounterLocal::Allocate(size);
}

void* operator new[](std::size_t size)
{
    return AllocationCounterLocal::Allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return AllocationCounterLocal::Allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return AllocationCounterLocal::Allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}
