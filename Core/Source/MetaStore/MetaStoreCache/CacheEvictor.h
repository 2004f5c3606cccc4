#pragma once

#include "Common/Log/Logger.h"
#include "MetaStore/Common/BoxedKey.h"
#include "MetaStore/Common/BoxedRange.h"
#include "MetaStore/Common/StageEvictionControl.h"
#include "MetaStore/MetaStoreCache/CacheTimeManager.h"
#include "MetaStore/MetaStoreCache/EvictionObserversManager.h"
#include "MetaStore/MetaStoreCache/StaleCachedRanges.h"
#include "MetaStore/MetaStoreCache/StaleTimeMarker.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <utility>
#include <vector>

class AccessTimeCache;
class CacheEvictorControl;
class CacheRegistry;
class EvictionLimitCheckerBase;
class MetaStoreDirtyData;
class MetaStoreUpdater;
class MetaStoreUpdates;
class StageAccessor;
class StageIndexControl;
class StageIterator;
class StageStoreSize;

// The evictor's figures, in this order.
struct EvictionStatistics
{
    std::uint64_t evictedRanges = 0;
    std::uint64_t evictedKeys = 0;
    // Milliseconds, summed over all passes.
    std::uint64_t evictionTimeMs = 0;
    // MarkAllStale calls.
    std::uint64_t staleMarks = 0;
    std::uint64_t sizeLimit = 0;
    std::uint64_t currentSize = 0;
    std::uint64_t cacheTime = 0;
    std::uint64_t pinnedRanges = 0;
    std::uint64_t cachedRanges = 0;
};

enum class EvictionUrgency
{
    None,
    Normal,
    High,
};

// Keeps the metadata cache within its size limit and removes what the hub declared stale. Cached
// ranges are deleted whole, oldest cache time first, along the eviction index that it registers
// with the index stage, in batches committed through the stage below the cache. It never deletes
// a range of which one key holds a change the hub does not have yet, never a hard-pinned range,
// and a soft-pinned range only when it is stale. It also keeps the cache's logical clock and the
// stale-time marker.
//
// It never blocks and runs on the actor that hosts the cache: work for later is posted through
// CacheEvictorControl::ScheduleEviction and reaches EvictMetadata. A step that evicted nothing
// (every candidate dirty, pinned, locked or recently used) backs off: the next step waits 50 ms,
// then twice as long each time up to 5 s, instead of spinning the actor; a step that evicts, a
// commit, SetEvictAll(true) or Start (new settings) ends the back-off.
class CacheEvictor : public Logger, public CacheTimeManager, public StaleCachedRanges
{
public:
    // None of the collaborators is owned; all must outlive the evictor. cacheAccessor is kept for
    // the owner only. dirtyData may be null (nothing counts as dirty then).
    CacheEvictor(const Logger& cacheLogger, CacheRegistry& registry, StageAccessor* cacheAccessor,
                 StageAccessor* lowerAccessor, MetaStoreUpdater* lowerUpdater,
                 StageStoreSize* storeSize, CacheEvictorControl& control,
                 MetaStoreDirtyData* dirtyData, AccessTimeCache& accessTimes);
    ~CacheEvictor() override;

    CacheEvictor(const CacheEvictor&) = delete;
    CacheEvictor& operator=(const CacheEvictor&) = delete;

    // --- CacheTimeManager ---
    std::uint64_t NextCacheTime() override;
    std::uint64_t GetCacheTime() const override { return cacheTime; }
    void LockCacheTime(std::uint64_t time) override { lockedTimes.insert(time); }
    void UnlockCacheTime(std::uint64_t time) override { lockedTimes.erase(time); }
    bool HasStaleMetadata() const override { return staleTime.IsSet(); }

    // --- StaleCachedRanges ---
    // Sets the marker to the time before the current one (persisted) and, when started, reports
    // the invalidation and schedules a step. Errors of the marker's write reach the caller.
    void MarkAllStale() override;
    bool IsStale(const BoxedRange& range) const override;

    // --- Control, called by the cache stage ---
    // Loads the stale-time marker, sets the clock after the newest indexed time (and after the
    // marker) and registers the eviction index. indexControl may be null: there is no index to
    // walk then. Errors reach the caller.
    void RegisterEvictionIndex(StageIndexControl* indexControl);
    // After every application of the settings: starts evicting, reports a pending stale state,
    // ends the back-off and schedules a step when one is due.
    void Start();
    void Stop() { started = false; }
    bool IsStarted() const { return started; }
    // Every read and commit that passes the cache.
    void MarkActivity() { idle = false; }
    // After every commit through the cache; evicts at once on every 100th commit that finds the
    // cache over its limit or stale. Errors are logged, never thrown.
    void OnCommit();

    void SetEvictorEnabled(bool enabled);
    void SetMaxCacheSize(std::uint64_t bytes) { sizeLimit = bytes; }
    void SetNonEvictableThreshold(std::uint32_t percent) { threshold = percent / 100.0; }
    void SetEvictorBatchKeys(std::uint32_t keys) { batchKeys = keys; }
    // The clock of a pass's time budget: the steady clock unless set. Tests give one they
    // control, so that where a pass stops does not depend on the machine's load.
    void SetPassClock(std::function<std::chrono::steady_clock::time_point()> clock)
    {
        passClock = std::move(clock);
    }

    // --- StageEvictionControl's share ---
    // true: every step may evict; false: the sweep restarts and ends once it has passed the
    // ranges cached before this call.
    void SetEvictAll(bool evictAll);
    // One guarded eviction step (the body of the posted message). Errors are logged, never thrown.
    void EvictMetadata();
    std::uint32_t RegisterEvictionObserver(StageEvictionFilter filter, StageEvictionNotice action)
    {
        return observers.RegisterEvictionObserver(std::move(filter), std::move(action));
    }
    // Throws InvalidArgumentException "Invalid registration id" for an id not registered.
    void DeregisterEvictionObserver(std::uint32_t id) { observers.DeregisterEvictionObserver(id); }

    // Deletes every unpinned range, enabled or not, started or not. Errors reach the caller.
    // Without a registered eviction index nothing is deleted, here or by a step.
    void EvictAllMetadata();

    EvictionStatistics GetStatistics() const;

    // The delay of the back-off in milliseconds; 0 while there is none.
    std::uint64_t GetBackOffMs() const { return backOffMs; }

private:
    EvictionUrgency GetUrgency() const;
    // Current size / size limit, logged at trace level.
    double GetRatio() const;
    void ScheduleIfNeeded();
    // Whether commits and posted steps may evict: started, and evicting all or the cursor not yet
    // past the bound of SetEvictAll(false).
    bool IsGateOpen() const;
    // The cache time of the cursor's entry; 1 when the cursor is empty.
    std::uint64_t GetCursorTime() const;

    void TryEvictMetadata();
    void DoEvictMetadata();
    void EvictNextFloatingRanges(EvictionLimitCheckerBase& checker);
    void EvictStaleRanges(EvictionLimitCheckerBase& checker);
    void EvictRanges(EvictionLimitCheckerBase& checker, StageIterator& index);
    // EvictRanges, then moveCursor, which also runs when the pass fails.
    void EvictRangesThenMove(EvictionLimitCheckerBase& checker, StageIterator& index,
                             const std::function<void()>& moveCursor);
    bool IsRecentlyUsedRange(const ConstBoxedKey& indexKey) const;
    bool CollectRange(const ConstBoxedKey& indexKey, MetaStoreUpdates& batch,
                      std::vector<BoxedRange>& ranges);
    void FlushEvictions(MetaStoreUpdates& batch, std::vector<BoxedRange>& ranges);
    // The newest cache time of an index range, read backwards; 1 when it holds no entry.
    std::uint64_t GetLastIndexedTime(const BoxedRange& indexRange) const;
    // After a step that ran a pass: ends the back-off when the pass made progress, else starts or
    // doubles it.
    void UpdateBackOff(bool progressed);

    CacheRegistry& registry;
    // The cache stage's own accessor, kept for its owner; the evictor reads through the stage
    // below, so nothing here reads it (Clang says so when its unit loads a precompiled header).
    [[maybe_unused]] StageAccessor* cacheAccessor;
    StageAccessor* lowerAccessor;
    MetaStoreUpdater* lowerUpdater;
    StageStoreSize* storeSize;
    CacheEvictorControl& control;
    MetaStoreDirtyData* dirtyData;
    AccessTimeCache& accessTimes;

    std::uint64_t cacheTime = 1;
    std::uint64_t sizeLimit = 107374182400;
    double threshold = 0.9;
    StaleTimeMarker staleTime;
    std::uint64_t evictedRanges = 0;
    std::uint64_t evictedKeys = 0;
    std::uint64_t evictionTimeMs = 0;
    std::uint64_t staleMarks = 0;
    std::uint64_t highUrgencyCommits = 0;
    std::uint32_t batchKeys = 256;
    std::function<std::chrono::steady_clock::time_point()> passClock;
    bool scheduled = false;
    bool evictAll = true;
    bool enabled = true;
    bool idle = true;
    bool started = false;
    BoxedKey cursor;
    // Where the stale sweep goes on: the first entry not handled yet in the floating index, or in
    // the soft-pinned one once the floating one is done; none to start that index at its
    // beginning.
    BoxedKey staleCursor;
    bool staleSweepInSoftPins = false;
    std::uint64_t boundTime = 0;
    EvictionObserversManager observers;
    std::set<std::uint64_t> lockedTimes;
    std::uint64_t backOffMs = 0;
    // Set when a step ran a pass, and when that pass deleted a range or cleared the stale-time
    // marker.
    bool passRan = false;
    bool passProgressed = false;
    bool indexRegistered = false;
};
