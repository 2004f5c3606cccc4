#pragma once

// The metadata cache's own upkeep, for the synchronising stage and the hosting actor.
class MetaStoreCacheInternal
{
public:
    virtual ~MetaStoreCacheInternal() = default;

    // Marks every cached range stale.
    virtual void MarkAllStale() = 0;
    // Returns when every fetch started so far has finished.
    virtual void AwaitPendingRequests() = 0;
    // Writes the recorded access times of cached ranges.
    virtual void FlushAccessTimes() = 0;
};
