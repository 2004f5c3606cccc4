#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

// Hands out small reusable numeric handles (timer numbers, service registrations): always the
// lowest free one, so handles stay dense. Belongs to one owner; not thread-safe.
class HandleProvider
{
public:
    using Handle = std::uint64_t;

    // Returns the lowest free handle and marks it used; the first handle is 0.
    Handle Acquire();

    // Frees a handle in use. Throws InvalidArgumentException "Non existing handle: <handle>"
    // when the handle was never issued or is already free.
    void Invalidate(Handle handle);

    // Frees the handle and returns true when it is in use; otherwise returns false.
    bool TryInvalidate(Handle handle);

    // Whether the handle was issued and is in use.
    bool IsValid(Handle handle) const;

private:
    static constexpr Handle FreeSlot = ~Handle(0);

    // One slot per handle ever issued: its own index while in use, FreeSlot while free.
    std::vector<Handle> slots_;
    std::priority_queue<Handle, std::vector<Handle>, std::greater<Handle>> freeHandles_;
};
