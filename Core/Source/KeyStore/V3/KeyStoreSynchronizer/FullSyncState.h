#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/FileSpace/VersionVector.h"
#include "Common/Log/Logger.h"
#include "KeyStore/V3/VersionedKeyStore/FullSyncStats.h"

#include <cstdint>
#include <string>

namespace V3 {

// "deleted keys: d, matching keys (skipped): m, locally updated keys (skipped): u".
std::string FormatFullSyncStats(const FullSyncStats& stats);

// Full-sync mode of the key-store synchroniser: once the hub has collected deletion records the
// local sync time does not cover, incremental fetches can no longer tell the client which keys
// went away, so the client re-reads the hub's keys up to a limit and reconciles its own with them.
// This holds whether the mode is active, its limit, the position reached, the hub GC time last
// seen and the statistics of the current run. The limit survives restarts in the local store.
//
// Lives on the synchroniser's actor and is called only from its tasks. Resume, UpdateHubGcTime
// and AddProgress may store or load the limit through the synchroniser's own
// SynchronizerInternal operations, awaited at the current priority: the caller's fiber
// suspends, so the synchroniser serialises its callers with its full-sync mutex.
class FullSyncState : public Logger
{
public:
    explicit FullSyncState(NodeId nodeId);

    // Once at start: reactivates a stored non-empty limit without storing it again. Throws what
    // loading throws.
    void Resume();

    // A fetch reported the hub GC time `gcTime` with the hub's current time `hubTime`. A change
    // that the local sync time does not cover starts the mode; while active, any change restarts
    // it with a fresh limit (when one results) and has the next full-sync fetch begin anew.
    void UpdateHubGcTime(const VersionVector& localSyncTime, const VersionVector& gcTime,
                         const VersionVector& hubTime);

    // After a (re)start: the full-sync fetch's bounds and GC time to the start of the limit's
    // range; otherwise nothing.
    void SetNextRange(VersionVector& start, VersionVector& end, VersionVector& gcTime);

    // Whether an answered full-sync batch must be dropped: the run restarted since it was sent,
    // or the hub collected between request and answer.
    bool ShouldIgnoreUpdates(const VersionVector& localSyncTime,
                             const VersionVector& previousGcTime, const VersionVector& gcTime,
                             const VersionVector& hubTime);

    // Adds a batch's statistics; the zero Version as `next` ends the run (the empty limit is
    // stored), any other is the position to resume from.
    void AddProgress(const Version& next, const FullSyncStats& batch);

    bool IsActive() const { return state == 1; }
    const VersionVector& GetLimit() const { return limit; }
    const Version& GetPosition() const { return position; }
    const VersionVector& GetHubGcTime() const { return hubGcTime; }
    const FullSyncStats& GetStats() const { return stats; }
    bool IsRangeResetPending() const { return rangeResetPending; }

private:
    void Start(const VersionVector& newLimit, bool persist);
    bool TryInitialize(const VersionVector& localSyncTime, const VersionVector& hubTime);
    VersionVector MakeLimit(VersionVector localSyncTime, const VersionVector& hubTime) const;
    void Finish();
    void StoreLimit() const;
    VersionVector LoadLimit() const;

    NodeId nodeId;
    VersionVector hubGcTime;
    Version position;
    FullSyncStats stats;
    std::uint32_t state = 0;
    VersionVector limit;
    bool rangeResetPending = false;
};

} // namespace V3
