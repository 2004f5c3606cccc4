#pragma once

#include "BlockStore/Cache/Interfaces/BlockInterval.h"
#include "Common/FileId/FileId.h"

#include <list>

namespace BlockStore {

class CacheBase;

// Works out which cached blocks of a file are stale: those whose version differs from the one
// the store below the cache now holds for the block. Pages that appeared while the versions were
// fetched, and blocks the store below does not list, are not stale.
class InvalidationIntervalsRequest
{
public:
    // The stale blocks of the file's live data, joined into ascending intervals; empty without
    // asking the store below when nothing of the file is cached. Asks the store below at the
    // priority of the call being served, and cancels that query when the call is cancelled.
    // Suspends; the store's error propagates.
    std::list<BlockInterval> AwaitGet(CacheBase* cache, const FileId& fileId);
};

} // namespace BlockStore
