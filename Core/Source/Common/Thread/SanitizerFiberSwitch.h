#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define ZT_ANNOTATE_FIBER_SWITCHES 1
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define ZT_ANNOTATE_TSAN_FIBERS 1
#endif

// Tells the sanitizers, in builds that use them, which stack the thread runs on across a fiber
// switch: without this the address sanitizer mistakes a throw on a fiber stack for a stack
// overflow, and the thread sanitizer loses track of the fiber's accesses. Compiles to nothing
// in other builds.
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

// The thread sanitizer's handle of a fiber: made with each fiber stack's entry fiber, switched
// to before every jump. Null and without effect in other builds.
inline void* CreateSanitizerFiber()
{
#if defined(ZT_ANNOTATE_TSAN_FIBERS)
    return __tsan_create_fiber(0);
#else
    return nullptr;
#endif
}

inline void DestroySanitizerFiber([[maybe_unused]] void* fiber)
{
#if defined(ZT_ANNOTATE_TSAN_FIBERS)
    if (fiber != nullptr)
    {
        __tsan_destroy_fiber(fiber);
    }
#endif
}

inline void* CurrentSanitizerFiber()
{
#if defined(ZT_ANNOTATE_TSAN_FIBERS)
    return __tsan_get_current_fiber();
#else
    return nullptr;
#endif
}

inline void SwitchSanitizerFiber([[maybe_unused]] void* fiber)
{
#if defined(ZT_ANNOTATE_TSAN_FIBERS)
    __tsan_switch_to_fiber(fiber, 0);
#endif
}
