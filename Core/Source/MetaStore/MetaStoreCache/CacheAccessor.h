#pragma once

#include "Common/Log/Logger.h"
#include "MetaStore/Common/RemoteStageStoredProc.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/Common/StageCachePrefetcher.h"
#include "MetaStore/Common/StageFirstRecordFinder.h"
#include "MetaStore/Common/StagePrefetcherContext.h"
#include "MetaStore/Common/StageRequestBuilder.h"
#include "MetaStore/Common/SyncStoreClient.h"
#include "MetaStore/MetaStoreCache/CachePrefetchManager.h"
#include "MetaStore/MetaStoreCache/CacheRecordMemory.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class AccessTimeCache;
class Barrier;
class CacheRegistry;
class CacheTimeManager;
class LiveState;
class MetaStoreDirtyData;
class MetaStoreStage;
class Settings;
class StageIndexControl;
class StageRecordStamp;
class StaleCachedRanges;
class SyncStore;

// The prefetch manager's thirteen counters in its order, then the reads decided as hits and as
// misses. Hits and misses only grow, from the accessor's construction.
struct CachePerformanceCounters
{
    CachePrefetchCounters fetcher;
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
};

// The read side of the metadata cache stage. For every read it decides whether the stage below
// the cache can answer at once (a hit), whether the range must be fetched again first because it
// is stale, or whether it is a miss to be fetched from the hub; fetches go through the prefetch
// manager it owns, which writes the fetched data into the local store, and the read is then served
// from there. While it waits for the hub the fetch's cache time is locked, so the evictor leaves
// the range alone; the lock is released on every way out while the cache is live.
//
// Runs on the fiber of the actor hosting the store; waits suspend the fiber, never the thread, and
// other messages (the stage's Close among them) may run meanwhile: work that resumes after the
// stage closed leaves the time manager and the counters alone.
class CacheAccessor : public StageAccessor, public RemoteStageStoredProc, public SyncStoreClient
{
public:
    // The most fetches EnsureRangesFetched and AwaitFetchRanges keep in flight at once. The
    // client's hub link passes only a few requests at a time to the hub (five) and holds the rest,
    // each on a parked stack, so a bound well above that costs no speed.
    static constexpr std::size_t MaxFetchesInFlight = 64;

    // What the cache stage hands over at each Open. Pointers are not owned and must outlive the
    // accessor; the registry, evictor and access-time cache exist already.
    struct Setup
    {
        const Logger* parent = nullptr;          // the cache stage's logger
        SyncStore* localStore = nullptr;         // applies fetched data (passed on)
        MetaStoreDirtyData* dirtyData = nullptr; // the synchroniser (passed on)
        MetaStoreStage* nextStage = nullptr;     // the stage below the cache
        CacheRegistry* registry = nullptr;
        CacheTimeManager* timeManager = nullptr;  // the evictor
        StaleCachedRanges* staleRanges = nullptr; // the evictor
        StageIndexControl* indexControl = nullptr;
        std::shared_ptr<LiveState> alive;
        StageAccessor* topAccessor = nullptr; // the chain's topmost accessor (passed on)
        std::shared_ptr<Settings> settings;   // not used by the accessor
        Barrier* barrier = nullptr;           // the stage's request barrier; may be null
        AccessTimeCache* accessTimes = nullptr;
    };

    // Finds the stage that answers reads below the cache and creates the prefetch manager with the
    // defaults of "PrefetcherBatchSize" and "PrefetcherFrontendTimeout".
    explicit CacheAccessor(const Setup& setup);
    ~CacheAccessor() override;

    CacheAccessor(const CacheAccessor&) = delete;
    CacheAccessor& operator=(const CacheAccessor&) = delete;

    // Serves the read from the stage below, fetching the range from the hub first when it is stale
    // or missing. A read whose fetch the prefetch manager does not send gets an empty iterator.
    // Throws what the fetch throws (hub errors, time-outs, cancellation at close).
    std::unique_ptr<StageIterator> GetIterator(const StageQuery& query) override;
    std::unique_ptr<StageReverseIterator> GetReverseIterator(const StageQuery& query) override;
    // GetIterator's road for the first wanted record: the same decision, fetches, access-time
    // touches and hit and miss counts, the records of the stage below handed to `choose` in place.
    bool FindFirst(const StageQuery& query, const StageRecordChooser& choose);

    // Hands the hub link to the prefetch manager.
    void SetSyncStore(AwaitableSyncStoreAdapter* link) override;

    // Runs a stored procedure on the hub under a new, locked cache time and returns its answer.
    RemoteStageProcResult InvokeRemoteProc(const ProcParams& params) override;

    bool IsRangeCached(const BoxedRange& range) const;
    bool IsKeyCached(const ConstBoxedKey& key) const;
    // Whether a registered range contains the range; when it does, is unpinned and begins with a
    // cacheable key, records the use of that registered range in the access-time cache.
    bool TouchRangeIfCached(const BoxedRange& range) const;

    // Fetches the query's range under a new, locked cache time and waits for it. False when the
    // prefetch manager sends nothing for it. Throws what the fetch throws.
    bool AwaitFetchRange(const StageQuery& query);
    // AwaitFetchRange of an unlimited query over the range; the result is dropped.
    void FetchRange(const BoxedRange& range);

    // Fetches every query whose range is not cached, in query order with at most
    // MaxFetchesInFlight in flight, and waits for all of them; only the first fetch's time is
    // locked (later ones are newer). Once a fetch has failed nothing more is sent. Throws
    // AssertionFailedException "Fetching is not allowed for this query: <range>" when one is not
    // sent (fetches already sent are not waited for), otherwise the failure of the first failed
    // query in order, and OperationCancelledException when the cache closed while it waited to
    // send more.
    void EnsureRangesFetched(const std::vector<StageQuery>& queries);

    // Fetches every range, cached or not, taking no answer of a request sent before the call, then
    // waits for all of them as EnsureRangesFetched does and throws as it does; returns whether
    // applying any answer met conflicts.
    bool AwaitFetchRanges(const std::vector<BoxedRange>& ranges);

    // The prefetch manager's counters as of now, and the hits and misses.
    CachePerformanceCounters GetPerformance();

    void RegisterRequestBuilder(StageRequestBuilder builder);
    void RegisterCachePrefetcher(std::unique_ptr<StageCachePrefetcher> prefetcher);
    std::unique_ptr<StagePrefetcherContext> CreatePrefetcherContext();
    void SetOfflineMode(bool offline);
    void SetPrefetcherBatchSize(std::uint64_t bytes);
    void SetPrefetcherFrontendTimeout(std::uint64_t milliseconds);
    // Closes the prefetch manager: every waiting fetch fails with cancellation.
    void Stop();

private:
    using Response = CachePrefetchManager::Response;
    using ResponseFuture = CachePrefetchManager::ResponseFuture;
    template <typename Iterator>
    using GetIteratorFn = std::unique_ptr<Iterator> (CacheAccessor::*)(const StageQuery&);
    template <typename Iterator>
    class IteratorRead;
    class FirstRecordRead;

    // The read decision of every forward and reverse read, over a reader (IteratorRead or
    // FirstRecordRead): hit, refresh of a stale range, or miss.
    template <typename Reader>
    typename Reader::Result ReadCached(Reader& reader, const StageQuery& query);
    // Fetches the query's range, then reads it from the stage below (nothing when nothing was
    // fetched). Throws OperationCancelledException when the cache closed meanwhile.
    template <typename Reader>
    typename Reader::Result FetchThenRead(Reader& reader, const StageQuery& query);
    std::unique_ptr<StageIterator> GetStoreIterator(const StageQuery& query);
    // GetStoreIterator for a hit of a single key. A live, unlimited, plain read of a key the
    // stages below stamp is answered with a copy of its record (a CachedRecordIterator): the one
    // kept from an earlier read while the stamp has not moved, else one read in place and kept.
    std::unique_ptr<StageIterator> GetStoreKeyIterator(const StageQuery& query);
    std::unique_ptr<StageReverseIterator> GetStoreReverseIterator(const StageQuery& query);
    // Records the use of a single key found locally.
    void TouchKey(const StageQuery& query) const;
    // The work of EnsureRangesFetched and AwaitFetchRanges: with skipCached, a query whose range is
    // cached is only touched. Returns whether an answer's application met conflicts.
    bool AwaitFetches(const std::vector<StageQuery>& queries, bool skipCached);
    // Locks the time, waits for the future and unlocks the time (while the cache is live).
    Response AwaitFuture(const ResponseFuture& future, std::uint64_t cacheTime);
    bool IsLive() const;

    Logger logger;
    CacheRegistry* registry;
    StaleCachedRanges* staleRanges;
    CacheTimeManager* timeManager;
    StageAccessor* store;
    LowerFirstRecordRoad storeRoad;
    const StageRecordStamp* recordStamp;
    CacheRecordMemory keptRecords;
    std::unique_ptr<CachePrefetchManager> prefetchManager;
    StageIndexControl* indexControl;
    CachePerformanceCounters performance;
    std::shared_ptr<LiveState> alive;
    AccessTimeCache* accessTimes;
};
