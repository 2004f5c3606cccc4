#pragma once

#include "ConfigManager/SettingDefinition.h"
#include "MetaStore/Common/BoxedRange.h"
#include "MetaStore/Common/MetaStoreCacheInternal.h"
#include "MetaStore/Common/MetaStoreCachePerformance.h"
#include "MetaStore/Common/MetaStorePinType.h"
#include "MetaStore/Common/MetaStoreRangeUpdater.h"
#include "MetaStore/Common/MetaStoreStage.h"
#include "MetaStore/Common/MetaStoreUpdater.h"
#include "MetaStore/Common/RemoteStageStoredProc.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/Common/StageCacheControl.h"
#include "MetaStore/Common/StageConfigObserver.h"
#include "MetaStore/Common/StageEvictionControl.h"
#include "MetaStore/Common/StageFirstRecordFinder.h"
#include "MetaStore/Common/StagePrefetchControl.h"
#include "MetaStore/Common/StageRangeFetch.h"
#include "MetaStore/Common/SyncStoreClient.h"
#include "MetaStore/MetaStoreCache/CacheEvictorControl.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

class Barrier;
class CacheAccessor;
class CacheEvictor;
class CacheRegistry;
class LiveState;
class LruAccessTimeCache;
class MetaStoreUpdates;
class Settings;
class SyncStore;

// A pin of a range the registry does not hold ("Pin range not found.").
class PinRangeNotFoundException : public std::runtime_error
{
public:
    PinRangeNotFoundException()
        : std::runtime_error("Pin range not found.")
    {}
};

// The stage of the client's metadata store that makes the local store a size-bounded cache of the
// hub's metadata. Reads of the cacheable key spaces (App, SnapView) pass its accessor, which
// fetches what is not cached yet; offline, or without a hub link, they go straight to the stages
// below. Before a local write it has the ranges of the written keys fetched (online) or registers
// them as cached (offline); of the hub's update sets it commits only keys it caches. It owns the
// range registry, the access-time LRU, the evictor and the accessor, and posts its periodic work
// (access-time flushes, eviction steps, stale-metadata notices) to the actor hosting the store.
//
// Runs on that actor's fiber, one call at a time, without locks. Calls that wait for the hub
// suspend the fiber; a Close (and a new Open) may run meanwhile, which is why its helpers test
// the liveness flag after every suspension.
class MetaStoreCache : public MetaStoreStage,
                       public StageAccessor,
                       public StageFirstRecordFinder,
                       public MetaStoreUpdater,
                       public MetaStoreRangeUpdater,
                       public SyncStoreClient,
                       public MetaStoreCacheInternal,
                       public MetaStoreCachePerformance,
                       public StageCacheControl,
                       public StagePrefetchControl,
                       public CacheEvictorControl,
                       public StageEvictionControl,
                       public StageConfigObserver,
                       public RemoteStageStoredProc,
                       public StageRangeFetch
{
public:
    // The debug point that makes every access-time flush take all recorded ranges and repeat
    // after 1 ms.
    static constexpr const char* FlushAllDebugPoint = "AccessTimeCacheFlushAll";
    // Access-time LRU: capacity and the share a periodic flush takes, in percent.
    static constexpr std::uint64_t AccessTimeCapacity = 2500;
    static constexpr std::uint8_t AccessTimeSharePercent = 10;
    static constexpr std::int64_t AccessTimeFlushIntervalMs = 250;

    // `storeLink` is the store's own SyncStore through which fetched data is applied; settings may
    // be null (extra checks then stay off). Logs every write-only range at debug level.
    MetaStoreCache(const Logger& storeLogger, SyncStore* storeLink,
                   std::shared_ptr<Settings> settings, std::vector<BoxedRange> writeOnlyRanges);
    ~MetaStoreCache() override;

    // MetaStoreStage. Init finds the lower stages and, on an actor's task, makes the request
    // barrier. Open builds the registry, access-time LRU and evictor once, and a new accessor and
    // liveness flag every time. Close stops the evictor, saves the registry's counts, marks the
    // liveness flag closed and stops the accessor (waiting fetches fail with cancellation).
    void Init() override;
    void Open() override;
    void Close() override;

    // StageAccessor. Throws InvalidStateException "Trying to read write-only range: <range>" for a
    // forward read touching a write-only range while "keyStore.ExtraChecks" is on.
    std::unique_ptr<StageIterator> GetIterator(const StageQuery& query) override;
    std::unique_ptr<StageReverseIterator> GetReverseIterator(const StageQuery& query) override;
    // The same choice of reader as GetIterator, with the same checks, fetches and counters; a
    // bypassed read is counted, though a visitor cannot see its mark. No copy is made: the
    // record is handed on in place.
    bool FindFirst(const StageQuery& query, const StageRecordChooser& choose) override;

    // MetaStoreUpdater. Prepare makes sure the ranges of local writes are cached; Commit commits
    // hub update sets for cached keys only, then the other sets, and reports what was committed
    // to the registry.
    void PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates) override;
    void CommitUpdates(const std::vector<MetaStoreUpdates*>& updates) override;
    void Flush() override;

    // MetaStoreRangeUpdater. PinRange throws InvalidArgumentException "Hard pin range after
    // eviction has started" for a hard pin once the evictor started, and PinRangeNotFoundException
    // for a range the registry does not hold exactly; without a hub link it does nothing.
    void UpdateRanges(const RangeUpdates& ranges, MetaStoreUpdates* updates) override;
    void PinRange(const RangeUpdate& range, MetaStoreUpdates* updates,
                  MetaStorePinType type) override;
    void UnpinRange(const RangeUpdate& range, MetaStoreUpdates* updates) override;

    // SyncStoreClient: keeps the hub link (the accessor gets it at its next Open) and passes it
    // on to the next stage below that takes one.
    void SetSyncStore(AwaitableSyncStoreAdapter* link) override;

    // MetaStoreCacheInternal.
    void MarkAllStale() override;
    void AwaitPendingRequests() override;
    // Hands the recently used ranges to the registry for new cache times and posts the next
    // flush to the hosting actor.
    void FlushAccessTimes() override;

    MetaStoreCachePerformanceInfo GetPerformance() override;

    // StageCacheControl.
    void SetOfflineMode(bool offline) override;
    void SetEvictorEnabled(bool enabled) override;
    void DropCache() override;
    std::uint64_t GetPinnedRangesCount() const override;
    // Fetches the range when a hub link exists, then passes it to the next cache-control stage.
    void FetchRange(const BoxedRange& range) override;

    // StagePrefetchControl: forwarded to the accessor.
    void RegisterRequestBuilder(StageRequestBuilder builder) override;
    void RegisterCachePrefetcher(std::unique_ptr<StageCachePrefetcher> prefetcher) override;
    std::unique_ptr<StagePrefetcherContext> GetPrefetcherContext() override;

    // CacheEvictorControl: messages to the hosting actor.
    void ScheduleEviction(std::uint64_t delayMs) override;
    void ReportStaleInvalidation() override;

    // StageEvictionControl: forwarded to the evictor.
    void SetEvictAll(bool evictAll) override;
    void EvictMetadata() override;
    std::uint32_t RegisterEvictionObserver(StageEvictionFilter filter,
                                           StageEvictionNotice notice) override;
    void DeregisterEvictionObserver(std::uint32_t id) override;

    // StageConfigObserver: applies the cache's settings (each under its own guard: a bad value is
    // logged and skipped), starts the evictor, then passes the list to the next observer below.
    void OnSettingsChanged(const Config::SettingList& settings) override;

    RemoteStageProcResult InvokeRemoteProc(const ProcParams& params) override;

    // StageRangeFetch: the accessor's fetch of every range, cached or not, online or offline.
    // Throws InvalidStateException without a hub link, as the prefetch manager does: an answer of
    // "nothing to fetch" would let a caller work on records it never saw.
    bool AwaitFetchRanges(const std::vector<BoxedRange>& ranges) override;

    // Throws InvalidArgumentException "Prefetcher frontend timeout must be greater than 0" for 0.
    void SetPrefetcherFrontendTimeout(std::uint64_t milliseconds) const;

    // How many ranges may still be evicted (the last of the performance figures): 0 up to a fill
    // of 80 % of the limit, then floor((1.8 - min(1, fill)) x cached) - pinned, never below 0.
    static std::uint64_t GetEvictableRanges(std::uint64_t storedSize, std::uint64_t sizeLimit,
                                            std::uint64_t cachedRanges, std::uint64_t pinnedRanges);

    // The cache's seven setting definitions (section "MetaStore").
    static const std::vector<Config::SettingDefinition>& GetMetaStoreCacheSettings();

    // For tests and the statistics: the helpers, null before the first Open.
    CacheRegistry* GetRegistry() const { return registry.get(); }
    CacheEvictor* GetEvictor() const { return evictor.get(); }
    CacheAccessor* GetAccessor() const { return accessor.get(); }
    bool IsOffline() const { return offline; }

private:
    std::unique_ptr<StageIterator> GetIteratorInternal(const StageQuery& query);
    // The write-only check of a forward read, while "keyStore.ExtraChecks" is on.
    void RefuseWriteOnlyRead(const StageQuery& query) const;
    void EnsureRangesCached(MetaStoreUpdates* updates);
    void RegisterOfflineRanges(MetaStoreUpdates* updates);
    void FilterHubUpdates(MetaStoreUpdates* updates);
    void ApplySettings(const Config::SettingList& settings);
    void SetupRegistry();
    void SetupEvictor();
    void SetupAccessor();
    void RegisterGCFilter();
    bool IsOnline() const { return !offline && hubLink != nullptr; }
    bool IsWriteOnly(const ConstBoxedKey& key) const;
    // Posts a call of the hosting actor's interface to that actor after the delay, at the
    // priority of the call being handled.
    template <typename Method>
    void PostToHost(Method method, std::int64_t delayMs) const;

    bool extraChecks = false;
    SyncStore* storeLink;
    AwaitableSyncStoreAdapter* hubLink = nullptr;
    StageAccessor* lowerAccessor = nullptr;
    LowerFirstRecordRoad lowerRoad;
    MetaStoreUpdater* lowerUpdater = nullptr;
    StageConfigObserver* lowerConfigObserver = nullptr;
    std::unique_ptr<CacheRegistry> registry;
    std::unique_ptr<CacheEvictor> evictor;
    std::unique_ptr<CacheAccessor> accessor;
    std::shared_ptr<Settings> settings;
    bool offline = false;
    bool helpersBuilt = false;
    std::vector<BoxedRange> writeOnlyRanges;
    std::shared_ptr<LiveState> liveState;
    std::uint64_t bypassReads = 0;
    std::unique_ptr<Barrier> requestBarrier;
    std::unique_ptr<LruAccessTimeCache> accessTimes;
};
