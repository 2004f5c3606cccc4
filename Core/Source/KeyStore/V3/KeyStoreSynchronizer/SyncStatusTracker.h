#pragma once

#include "Actors/ActorRef.h"
#include "Common/FileSpace/VersionVector.h"

#include <cstdint>

namespace V3 {

// Turns the synchroniser's passes into one number, the sync status: a percentage from 0 to 100
// that only grows during a sync cycle, 100 meaning in sync. An incremental cycle climbs through
// the windows 0-80, 80-96 and 96-100, each filled in proportion to how much of the hub's count
// (the sum of its sync time's counters, our own node's left out) we hold; a full sync replaces
// the window by one computed from its target. Every result is kept within [window start, 100].
// Writes "Current sync status: " and the status to the default logger at trace level. Used on
// the synchroniser's fiber only.
class SyncStatusTracker
{
public:
    // `remoteStore`: the hub side, an actor serving KeyStoreUpdater.
    SyncStatusTracker(std::int32_t nodeId, ActorRef remoteStore);

    // After each full-sync pass, with the update time that came with the pass's data and the
    // full sync's limit. The first pass of a window asks the hub's sync time (an awaited call
    // that suspends the calling actor's fiber). REQUIRES: runs on an actor's task.
    void OnFullSyncPass(const VersionVector& updateTime, const VersionVector& limit);
    // After each incremental pass; nothing while a full sync is active.
    void OnIncrementalPass(bool fullSyncActive, const VersionVector& ourSyncTime,
                           const VersionVector& hubSyncTime);
    // After each step of the synchroniser's loop.
    void OnSyncStep(bool moreWork, bool fullSyncActive, bool passWasFullSync,
                    const VersionVector& ourSyncTime, const VersionVector& hubSyncTime);
    // Status 0 and the window cleared.
    void Reset();

    std::int32_t GetWindowStart() const { return windowStart; }
    std::int32_t GetWindowEnd() const { return windowEnd; }

    // Read and set by the synchroniser directly: it reports `status` and sets `needsInit` at the
    // start of every sync loop.
    std::int32_t status = 0;
    bool needsInit = true;

private:
    // Count of a vector without our node's entry.
    std::uint64_t CountOthers(const VersionVector& vector) const;
    void OpenIncrementalWindow(const VersionVector& ours, const VersionVector& hub);
    void StartNewCycle(const VersionVector& ours, const VersionVector& hub);
    void OpenFullSyncWindow(const VersionVector& target, const VersionVector& hubSyncTime);
    void ClearWindow();
    void ClearWindowWhenDone();
    void UpdateIncremental(const VersionVector& ours);
    void UpdateFullSync(const VersionVector& ours);
    // Raises the status to the point `count` reaches in the window.
    void UpdateStatus(std::uint64_t count);
    void LogStatus() const;

    std::int32_t nodeId;
    std::int32_t windowStart = 0;
    std::int32_t windowEnd = 0;
    std::uint64_t baseCount = 0;
    std::uint64_t totalCount = 0;
    VersionVector fullSyncTarget;
    ActorRef remoteStore;
};

} // namespace V3
