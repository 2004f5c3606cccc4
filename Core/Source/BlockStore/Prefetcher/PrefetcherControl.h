#pragma once

#include "Actors/ActorRef.h"
#include "BlockStore/Prefetcher/PrefetcherInfo.h"
#include "BlockStore/Prefetcher/PrefetcherPerformance.h"

#include <cstdint>

namespace BlockStore {

// The switches and statistics of the file store's prefetching stage, served by the file-store
// actor, which forwards each call to the stage. Prefetching is on while both the user switch and
// the data cache's flag are on; a repeated value of either switch does nothing.
class PrefetcherControl
{
public:
    virtual ~PrefetcherControl() = default;

    virtual PrefetcherInfo GetPrefetcherInfo() = 0;
    // The user switch (REST "on" and "off", the file system at mount and unmount).
    virtual void SetPrefetchEnabled(bool enabled) = 0;
    // Whether prefetching is on, as GetPrefetcherInfo's state.
    virtual bool IsPrefetching() = 0;
    // Whether the local data cache below accepts prefetched data; follows the data cache's
    // enabled events.
    virtual void SetDataCacheEnabled(bool enabled) = 0;
    // The file-system actor asked for directory contents and parents; empty: none.
    virtual void SetFileSystemActor(ActorRef fileSystem) = 0;
    // The statistics while prefetching is on, else all zeros.
    virtual PrefetcherPerformance GetPrefetcherPerformance() = 0;
    // The limit of outstanding prefetch reads: the object-store scheduler's GET window, 0 while
    // the object store is unreachable.
    virtual void SetMaxPrefetchRequests(std::uint32_t count) = 0;
};

} // namespace BlockStore
