#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define ZT_ANNOTATE_FIBER_SWITCHES 1
#endif

// Tells the address sanitizer, in builds that use it, which stack the thread runs on across a
// fiber switch; without this it mistakes a throw on a fiber stack for a stack overflow. Compiles
// to nothing in other builds.
struct FiberStackBounds
{
    const void* bottom = nullptr;
    std::size_t size = 0;
};

// Call right before switching to a fiber that runs on `target`; returns what the matching
// FinishFiberSwitch on this stack needs.
inline void* StartFiberSwitch([[maybe_unused]] const FiberStackBounds& target)
{
#if defined(ZT_ANNOTATE_FIBER_SWITCHES)
    void* fakeStack = nullptr;
    __sanitizer_start_switch_fiber(&fakeStack, target.bottom, target.size);
    return fakeStack;
#else
    return nullptr;
#endif
}

// Call right after arriving on a stack (with what StartFiberSwitch returned before this stack was
// left, or null on a fiber's first entry); returns the bounds of the stack that was left.
inline FiberStackBounds FinishFiberSwitch([[maybe_unused]] void* fakeStack)
{
    FiberStackBounds from;
#if defined(ZT_ANNOTATE_FIBER_SWITCHES)
    __sanitizer_finish_switch_fiber(fakeStack, &from.bottom, &from.size);
#endif
    return from;
}

// Clears what the sanitizer remembers of the frames of an earlier fiber on a stack about to be
// reused.
inline void ForgetFiberStackUse([[maybe_unused]] const void* bottom,
                                [[maybe_unused]] std::size_t size)
{
#if defined(ZT_ANNOTATE_FIBER_SWITCHES)
    __asan_unpoison_memory_region(bottom, size);
#endif
}
