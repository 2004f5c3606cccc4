#pragma once

#include <cstddef>
#include <cstdint>

// One fiber stack: a block of Size bytes from malloc, addressed by its top (stacks grow down).
// Not copyable; the owner frees it with Free.
struct StackContext
{
    static constexpr std::uint64_t Size = 65536;

    std::uint64_t size = 0;
    void* top = nullptr;
    // The thread sanitizer's handle of the fiber running on the stack; null in other builds.
    void* sanitizerFiber = nullptr;

    // Fills the context with a new block. Throws std::bad_alloc (wrapped) when malloc fails.
    void Allocate();
    // Releases the block, if any.
    void Free() noexcept;
};
