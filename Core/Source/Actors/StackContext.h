#pragma once

#include <cstddef>
#include <cstdint>

// One fiber stack: Size usable bytes, addressed by its top (stacks grow down), mapped right above
// a GuardSize() inaccessible guard page so that an overflow faults rather than corrupting memory
// below. `top - size` is the usable bottom; the guard is not counted in `size`. Not copyable; the
// owner frees it with Free.
struct StackContext
{
    static constexpr std::uint64_t Size = 65536;

    std::uint64_t size = 0;
    void* top = nullptr;
    // The thread sanitizer's handle of the fiber running on the stack; null in other builds.
    void* sanitizerFiber = nullptr;

    // The size of the guard page below each stack: one memory page.
    static std::size_t GuardSize() noexcept;

    // Fills the context with a newly mapped stack and its guard page. Throws std::bad_alloc
    // (wrapped) when the memory cannot be mapped or the guard cannot be protected.
    void Allocate();
    // Unmaps the stack and its guard page, if any.
    void Free() noexcept;
};
