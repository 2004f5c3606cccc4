#pragma once

#include <cstdint>
#include <utility>

class MetaStoreUpdater;
class StageAccessor;

// The evictor's stale-time marker: cached ranges whose cache time lies below it are stale. It
// persists as the single StaleTime record (CacheRecords.h) in the stage below the cache, written
// and deleted there directly, so that it survives a restart. Errors of the lower stages pass
// through; the marker in memory changes only after its write succeeded. Used on the store actor
// only.
class StaleTimeMarker
{
public:
    // Both stages must outlive the marker.
    StaleTimeMarker(StageAccessor* store, MetaStoreUpdater* updater);

    // Takes the stored record, when there is one.
    void Load();
    // Writes the record with the time, then keeps it.
    void Set(std::uint64_t staleUntil);
    // Deletes the record when the marker is set.
    void Clear();
    // (stale-until time, whether the marker is set).
    std::pair<std::uint64_t, bool> Get() const { return {staleUntil, present}; }
    bool IsSet() const { return present; }

private:
    StageAccessor* store;
    MetaStoreUpdater* updater;
    std::uint64_t staleUntil = 0;
    bool present = false;
};
