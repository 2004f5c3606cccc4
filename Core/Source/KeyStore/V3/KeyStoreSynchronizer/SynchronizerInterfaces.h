#pragma once

#include "Common/FileSpace/VersionVector.h"

#include <cstdint>

namespace V3 {

// What the metadata services host asks of the key-store synchroniser at start and later: the
// required metadata first, then the periodic synchronisation of every key space. The operations
// keep this order.
class Synchronizer
{
public:
    virtual ~Synchronizer() = default;

    // Fetches the priority key spaces whole from the hub and applies them locally, then pulls
    // back the node's own updates that the hub holds and the local store lacks.
    virtual void SynchronizeRequiredMetadata() = 0;

    // Enables the periodic runs and plans the first; a second call only warns.
    virtual void StartSyncingAllKeyspaces() = 0;

    // Sets the reported progress and its window back to 0.
    virtual void ResetSyncProgress() = 0;
};

// The synchroniser's calls to itself: the full-sync limit kept in the local store, and the
// message that its delayed self-call carries. The operations keep this order.
class SynchronizerInternal
{
public:
    virtual ~SynchronizerInternal() = default;

    virtual void StoreFullSyncLimit(const VersionVector& limit) = 0;

    // The stored limit; the empty vector when none is stored.
    virtual VersionVector LoadFullSyncLimit() = 0;

    virtual bool IsFullSyncModeActive() = 0;

    // One run under a guard that logs its failure, then the next run planned.
    virtual void SynchronizeAndScheduleNext() = 0;
};

// The synchroniser's counters, never reset. The names are also the keys under which the
// filespace client's "perf" route prints them; times are steady-clock microseconds.
struct SynchronizerPerformanceParams
{
    // Completed waits for a hub fetch of a pull, and hub fetches of own updates.
    std::uint64_t remoteFetchUpdates = 0;
    // Successful ApplyUpdates calls on the local store.
    std::uint64_t localApplyUpdates = 0;
    // FetchUpdates calls on the local store (push).
    std::uint64_t localFetchUpdates = 0;
    // ApplyUpdates calls on the hub.
    std::uint64_t remoteApplyUpdates = 0;
    // Entries of every batch fetched from the hub.
    std::uint64_t remoteFetchedKeys = 0;
    // Sum of the results of local ApplyUpdates.
    std::uint64_t localAppliedKeys = 0;
    // Entries of every batch fetched from the local store.
    std::uint64_t localFetchedKeys = 0;
    // Sum of the results of hub ApplyUpdates.
    std::uint64_t remoteAppliedKeys = 0;
    std::uint64_t totalRemoteFetchUpdatesTime = 0;
    std::uint64_t totalLocalApplyUpdatesTime = 0;
    std::uint64_t totalLocalFetchUpdatesTime = 0;
    std::uint64_t totalRemoteApplyUpdatesTime = 0;
};

class SynchronizerPerformance
{
public:
    virtual ~SynchronizerPerformance() = default;

    // A copy of the counters.
    virtual SynchronizerPerformanceParams GetPerformance() = 0;
};

} // namespace V3
