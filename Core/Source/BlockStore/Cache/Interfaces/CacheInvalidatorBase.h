#pragma once

#include "Common/FileId/FileId.h"

namespace BlockStore {

// The invalidations of cached files after remote changes. Every implementation keeps the
// operations in this order.
class CacheInvalidatorBase
{
public:
    virtual ~CacheInvalidatorBase() = default;

    // Persists an invalidation of the file and asks for it to be processed.
    virtual void AddInvalidation(const FileId& id) = 0;
    // One processing run over the persisted invalidations.
    virtual void ProcessPersistedInvalidations() = 0;
    // Does the pending invalidations of the given files now and waits for them.
    virtual void AwaitFileInvalidations(const VecINodeIds& ids) = 0;
};

} // namespace BlockStore
