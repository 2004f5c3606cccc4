#pragma once

#include <cstddef>
#include <new>

// Heap blocks for the small objects every actor call makes and drops by the thousand a second:
// messages (Message's own operator new) and the shared states of futures (MessageBlockAllocator).
// Each thread keeps the blocks released on it, by size class, for its next allocations of the
// same class, up to a bound per class; what is over the bound, and every block above
// MessageBlocks::LargestBlock bytes, goes to the global operator new and delete. Calls in flight
// rise and fall in waves (a proxy with a thousand out allocates a thousand of each, then frees
// them as the answers come), which the allocator's own per-thread caches of a few blocks a size do
// not cover. A block may be released on any thread; it then serves that thread. Builds with the
// address sanitizer keep no blocks, so that it still sees every use after release.
namespace MessageBlocks {

// Blocks up to this size are kept; larger ones always come from the global operator new.
inline constexpr std::size_t LargestBlock = 512;

// A block of at least `size` bytes, aligned as the global operator new aligns. Throws
// std::bad_alloc when no memory can be had.
void* Allocate(std::size_t size);

// Gives back a block that Allocate returned for `size` bytes (the same size). Never throws.
void Release(void* block, std::size_t size) noexcept;

// How many blocks the calling thread keeps now, over every class: for tests.
std::size_t KeptOnThisThread() noexcept;

} // namespace MessageBlocks

// A standard allocator over MessageBlocks, for std::allocate_shared of the objects a call shares
// (a future's state): the control block and the object come from one kept block.
template <typename T>
class MessageBlockAllocator
{
public:
    using value_type = T;

    MessageBlockAllocator() noexcept = default;
    template <typename U>
    MessageBlockAllocator(const MessageBlockAllocator<U>&) noexcept
    {}

    T* allocate(std::size_t count)
    {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                      "kept blocks have the global operator new's alignment");
        if (count > static_cast<std::size_t>(-1) / sizeof(T))
        {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(MessageBlocks::Allocate(count * sizeof(T)));
    }

    void deallocate(T* block, std::size_t count) noexcept
    {
        MessageBlocks::Release(block, count * sizeof(T));
    }

    template <typename U>
    bool operator==(const MessageBlockAllocator<U>&) const noexcept
    {
        return true;
    }
};
