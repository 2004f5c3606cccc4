#pragma once

#include "Actors/ActorRef.h"
#include "BlockStore/Cache/Interfaces/BlockInterval.h"
#include "Common/FileId/FileId.h"

namespace BlockStore {

// Invalidation of cached blocks along the block-store chain: a stage that learns that a file's
// layout changed elsewhere tells the stage above, which it was given as its upstream target.
class BlockStoreInvalidate
{
public:
    virtual ~BlockStoreInvalidate() = default;

    // The blocks of the interval changed; `deleted` when the file's layout is gone.
    virtual void Invalidate(const FileId& fileId, BlockInterval blocks, bool deleted) = 0;
    // Replaces the upstream target of invalidations (empty: none).
    virtual void InjectDependencyActors(ActorRefWeak upstream) = 0;
    // Returns when the invalidations received before the call have been handled.
    virtual void AwaitInvalidations() = 0;
    // The same for the listed files.
    virtual void AwaitFileInvalidations(const VecINodeIds& fileIds) = 0;
};

} // namespace BlockStore
