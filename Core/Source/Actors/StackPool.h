#pragma once

#include "Actors/StackContext.h"
#include "Actors/TaggedLockFreeStack.h"

#include <atomic>
#include <cstdint>
#include <memory>

// The process-wide pool of fiber stacks. It starts with InitialCount stacks and only grows:
// stacks return to it and are freed only when the process exits. Thread-safe and lock-free.
class StackPool
{
public:
    static constexpr std::int32_t InitialCount = 128;
    static constexpr std::int32_t WarningInterval = 2000;

    static StackPool& Instance();

    // A free stack, or a newly allocated one when none is free (every WarningInterval-th
    // allocation logs "Too many stacks allocated: <count>" at warning level).
    std::unique_ptr<StackContext> Acquire();

    // Takes a stack back for reuse.
    void Release(std::unique_ptr<StackContext> stack);

    // Stacks ever allocated.
    std::int32_t GetAllocatedCount() const { return m_allocated.load(); }

    ~StackPool();

private:
    StackPool();

    std::atomic<std::int32_t> m_allocated{0};
    TaggedLockFreeStack<StackContext> m_free;
};
