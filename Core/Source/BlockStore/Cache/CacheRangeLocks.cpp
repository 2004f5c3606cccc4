/*
 * Each method builds its guard on one of two separate lock tables, and that choice alone decides
 * which requests can hold each other up. Both tables are created with the same actor context.
 */
#include "BlockStore/Cache/CacheRangeLocks.h"

#include "Common/Profile/ProfileScope.h"

namespace BlockStore {

CacheRangeLocks::CacheRangeLocks(Actor* context)
    : frontend(context)
    , backend(context)
{}

AwaitableBlockRangeGuard CacheRangeLocks::LockFrontend(const ExtendedObjectId& id,
                                                       const BlockInterval& range)
{
    PROFILE_FUNCTION();
    return AwaitableBlockRangeGuard(frontend, id, range);
}

AwaitableBlockRangeGuard CacheRangeLocks::LockBackend(const ExtendedObjectId& id,
                                                      const BlockInterval& range)
{
    PROFILE_FUNCTION();
    return AwaitableBlockRangeGuard(backend, id, range);
}

} // namespace BlockStore
