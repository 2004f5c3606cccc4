#pragma once

#include "BlockStore/Cache/Interfaces/BlockInterval.h"
#include "BlockStore/Common/BlockRangeLocks.h"
#include "BlockStore/Common/ExtendedObjectId.h"

namespace BlockStore {

// A block-range lock of the local block cache, held from construction until destruction. Taking
// and releasing it are logged at debug level on the default logger. Movable, not copyable; a
// moved-from guard holds nothing.
class AwaitableBlockRangeGuard
{
public:
    // Waits (suspending the calling fiber) until `range` of `id` can be locked in `table`, then
    // holds it. An empty range locks nothing and never waits. Throws what the wait throws; no
    // lock is held then.
    AwaitableBlockRangeGuard(BlockRangeLocks& table, const ExtendedObjectId& id,
                             const BlockInterval& range);

    AwaitableBlockRangeGuard(AwaitableBlockRangeGuard&&) noexcept = default;
    AwaitableBlockRangeGuard& operator=(AwaitableBlockRangeGuard&&) noexcept = default;
    AwaitableBlockRangeGuard(const AwaitableBlockRangeGuard&) = delete;
    AwaitableBlockRangeGuard& operator=(const AwaitableBlockRangeGuard&) = delete;

    // Releases the range, waking every call waiting for it. Never throws.
    ~AwaitableBlockRangeGuard();

    const ExtendedObjectId& GetId() const { return lock.GetId(); }
    const BlockInterval& GetRange() const { return lock.GetBlocks(); }

private:
    BlockRangeLocks::Guard lock;
};

} // namespace BlockStore
