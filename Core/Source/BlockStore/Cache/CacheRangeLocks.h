#pragma once

#include "BlockStore/Cache/Interfaces/AwaitableBlockRangeGuard.h"
#include "BlockStore/Common/BlockRangeLocks.h"

class Actor;

namespace BlockStore {

// The cache's two independent lock tables. The frontend table serialises the requests that use or
// change cached content (reads, writes, truncates, invalidations, unpinning); the backend table
// serialises changes of cached content against the write-back of the same blocks. A frontend
// lock never waits for a backend lock or the other way round. Whoever needs both takes the
// frontend lock first and releases in reverse order. Rebuilt with every open of the cache; used
// only on the cache actor's fiber.
class CacheRangeLocks
{
public:
    // `context` is the cache actor, whose fibers wait for the locks.
    explicit CacheRangeLocks(Actor* context);

    // Both wait (suspending the fiber) while an overlapping range of the same object is locked
    // in their table. Throw what the wait throws.
    AwaitableBlockRangeGuard LockFrontend(const ExtendedObjectId& id, const BlockInterval& range);
    AwaitableBlockRangeGuard LockBackend(const ExtendedObjectId& id, const BlockInterval& range);

    const BlockRangeLocks& GetFrontendTable() const { return frontend; }
    const BlockRangeLocks& GetBackendTable() const { return backend; }

private:
    BlockRangeLocks frontend;
    BlockRangeLocks backend;
};

} // namespace BlockStore
