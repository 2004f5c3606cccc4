#pragma once

#include "BlockStore/Cache/Interfaces/BlockInterval.h"
#include "Common/FileId/FileId.h"

#include <list>

namespace BlockStore {

// What the local block cache actor sends to itself while it processes invalidations. Every
// implementation keeps the operations in this order.
class CacheInternal
{
public:
    virtual ~CacheInternal() = default;

    // The block intervals of the file whose cached versions differ from the store below. Throws
    // CacheStoppedException "Cache stopping." while the cache does not serve.
    virtual std::list<BlockInterval> GetInvalidationIntervals(const INodeId& id) = 0;
    // Runs the cache's processing of its persisted invalidations.
    virtual void ProcessInvalidations() = 0;
};

} // namespace BlockStore
