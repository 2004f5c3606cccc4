#include "MetaStore/MetaStoreCache/CacheAccessor.h"

#include "Actors/ActorHost.h"
#include "Actors/PromiseMessage.h"
#include "Actors/ResumableActor.h"
#include "Actors/ResumableActorHostBase.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Profile/ProfileScope.h"
#include "MetaStore/Common/Iterators/StageNullIterator.h"
#include "MetaStore/Common/MetaStoreStage.h"
#include "MetaStore/Common/StageIndexControl.h"
#include "MetaStore/Common/StageRecordStamp.h"
#include "MetaStore/MetaStoreCache/AccessTimeCache.h"
#include "MetaStore/MetaStoreCache/CacheRecords.h"
#include "MetaStore/MetaStoreCache/CacheRegistry.h"
#include "MetaStore/MetaStoreCache/CacheTimeManager.h"
#include "MetaStore/MetaStoreCache/LiveState.h"
#include "MetaStore/MetaStoreCache/StaleCachedRanges.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <utility>

namespace {

// Every operation below shares one profiler per name, measured only while profiling is on.
#define CACHE_ACCESSOR_PROFILE(name)                                                               \
    static ProfileSite ztAccessorSite("CacheAccessor::" name);                                     \
    const ProfileScope ztAccessorScope(ztAccessorSite)

// Counts a read as a hit or a miss on every way out, failures included, but never after the
// cache closed: the counters then belong to an accessor that is gone or about to be. (A
// std::function holding the same cost an allocation on every read.)
class ReadCount
{
public:
    ReadCount(CachePerformanceCounters& counters, std::shared_ptr<LiveState> liveness) noexcept
        : counters(counters)
        , liveness(std::move(liveness))
    {}
    ReadCount(const ReadCount&) = delete;
    ReadCount& operator=(const ReadCount&) = delete;
    ~ReadCount()
    {
        if (liveness && !liveness->IsLive())
        {
            return;
        }
        ++(miss ? counters.misses : counters.hits);
    }

    bool miss = false;

private:
    CachePerformanceCounters& counters;
    const std::shared_ptr<LiveState> liveness;
};

// An unlimited query over the range, started now.
StageQuery QueryOver(const BoxedRange& range)
{
    return StageQuery(range);
}

} // namespace

CacheAccessor::CacheAccessor(const Setup& setup)
    : logger(setup.parent->GetPocoLogger().name() + ".Accessor")
    , registry(setup.registry)
    , staleRanges(setup.staleRanges)
    , timeManager(setup.timeManager)
    , store(MetaStoreStage::FindStage<StageAccessor>(setup.nextStage))
    , recordStamp(StageRecordStamp::FindFor(setup.nextStage))
    , indexControl(setup.indexControl)
    , alive(setup.alive)
    , accessTimes(setup.accessTimes)
{
    storeRoad.Set(store);
    CachePrefetchManager::Setup managerSetup;
    managerSetup.parentLogger = setup.parent;
    managerSetup.registry = setup.registry;
    managerSetup.indexStage = setup.indexControl;
    managerSetup.localStore = setup.localStore;
    managerSetup.dirtyData = setup.dirtyData;
    managerSetup.timeManager = setup.timeManager;
    managerSetup.topAccessor = setup.topAccessor;
    managerSetup.barrier = setup.barrier;
    managerSetup.batchSize = CachePrefetchManager::DefaultBatchSize;
    managerSetup.alive = setup.alive;
    managerSetup.frontendTimeoutMs = CachePrefetchManager::DefaultFrontendTimeoutMs;
    prefetchManager = std::make_unique<CachePrefetchManager>(managerSetup);
}

CacheAccessor::~CacheAccessor() = default;

bool CacheAccessor::IsLive() const
{
    return !alive || alive->IsLive();
}

// A read through an iterator of the stage below: a record was met when the iterator is valid.
template <typename Iterator>
class CacheAccessor::IteratorRead
{
public:
    using Result = std::unique_ptr<Iterator>;

    IteratorRead(CacheAccessor& accessor, GetIteratorFn<Iterator> open,
                 GetIteratorFn<Iterator> openKey)
        : accessor(accessor)
        , open(open)
        , openKey(openKey)
    {}

    // `onMet` runs when the read met a record, before the iterator is handed up.
    template <typename OnMet>
    Result Read(const StageQuery& query, OnMet&& onMet)
    {
        return ReadWith(open, query, onMet);
    }
    // Read of a single key that the cache takes for a hit when it finds it.
    template <typename OnMet>
    Result ReadKey(const StageQuery& query, OnMet&& onMet)
    {
        return ReadWith(openKey, query, onMet);
    }

    static bool Met(const Result& iterator) { return iterator->IsValid(); }

    static Result Nothing()
    {
        if constexpr (std::is_same_v<Iterator, StageIterator>)
        {
            return StageNullIterator::CreateIterator();
        }
        else
        {
            return StageNullIterator::CreateReverseIterator();
        }
    }

private:
    template <typename OnMet>
    Result ReadWith(GetIteratorFn<Iterator> how, const StageQuery& query, OnMet& onMet)
    {
        Result iterator = (accessor.*how)(query);
        if (iterator->IsValid())
        {
            onMet();
        }
        return iterator;
    }

    CacheAccessor& accessor;
    GetIteratorFn<Iterator> open;
    GetIteratorFn<Iterator> openKey;
};

// A read of the first wanted record in place through the stage below.
class CacheAccessor::FirstRecordRead
{
public:
    using Result = FirstRecordReadResult;

    FirstRecordRead(const CacheAccessor& accessor, const StageRecordChooser& choose)
        : accessor(accessor)
        , choose(choose)
    {}

    template <typename OnMet>
    Result Read(const StageQuery& query, OnMet&& onMet)
    {
        return ReadFirstThen(accessor.storeRoad, *accessor.store, query, choose,
                             [&onMet](const Result& result) {
                                 if (result.met)
                                 {
                                     onMet();
                                 }
                             });
    }

    template <typename OnMet>
    Result ReadKey(const StageQuery& query, OnMet&& onMet)
    {
        return Read(query, onMet);
    }

    static bool Met(const Result& result) { return result.met; }
    static Result Nothing() { return Result{}; }

private:
    const CacheAccessor& accessor;
    const StageRecordChooser& choose;
};

std::unique_ptr<StageIterator> CacheAccessor::GetIterator(const StageQuery& query)
{
    CACHE_ACCESSOR_PROFILE("GetIterator");
    IteratorRead<StageIterator> reader(*this, &CacheAccessor::GetStoreIterator,
                                       &CacheAccessor::GetStoreKeyIterator);
    return ReadCached(reader, query);
}

std::unique_ptr<StageReverseIterator> CacheAccessor::GetReverseIterator(const StageQuery& query)
{
    CACHE_ACCESSOR_PROFILE("GetReverseIterator");
    IteratorRead<StageReverseIterator> reader(*this, &CacheAccessor::GetStoreReverseIterator,
                                              &CacheAccessor::GetStoreReverseIterator);
    return ReadCached(reader, query);
}

bool CacheAccessor::FindFirst(const StageQuery& query, const StageRecordChooser& choose)
{
    CACHE_ACCESSOR_PROFILE("FindFirst");
    FirstRecordRead reader(*this, choose);
    return ReadCached(reader, query).taken;
}

std::unique_ptr<StageIterator> CacheAccessor::GetStoreIterator(const StageQuery& query)
{
    return store->GetIterator(query);
}

std::unique_ptr<StageIterator> CacheAccessor::GetStoreKeyIterator(const StageQuery& query)
{
    constexpr std::uint8_t plainFlags =
        StageQuery::NoPrefetchNotification | StageQuery::FreshAnswer;
    const ConstBoxedKey& key = query.range.begin;
    const bool plainRead = recordStamp != nullptr && query.snapshotId == StageQuery::LiveSnapshot &&
                           (query.flags & ~plainFlags) == 0 && query.resumeKey.IsEmpty() &&
                           query.limits.maxKeys == IteratorLimits::Unlimited &&
                           query.limits.maxSize == IteratorLimits::Unlimited &&
                           PointBytesOf(query.range).has_value();
    const std::optional<std::uint64_t> stamp =
        plainRead ? recordStamp->GetRecordStamp(key) : std::nullopt;
    if (!stamp)
    {
        return store->GetIterator(query);
    }
    if (std::shared_ptr<const StagePersistentIterator> kept = keptRecords.Find(key, *stamp))
    {
        return std::make_unique<CachedRecordIterator>(std::move(kept));
    }
    // A stamped key is a stored record, which the stages below show as their store holds it: the
    // copy the cache stage hands up is taken of it in place, without an iterator of theirs. A
    // damaged record goes the iterator's way, so that it fails where and as it always did.
    std::shared_ptr<const StagePersistentIterator> answer;
    bool damaged = false;
    storeRoad.FindFirst(
        *store, query, [&](const ConstBoxedKey& found, const ConstBoxedValue& value) {
            if (found.IsBad() || !found.HasKey() || value.IsBad())
            {
                damaged = true;
            }
            else
            {
                answer = std::make_shared<const StagePersistentIterator>(found, value);
            }
            return true;
        });
    if (damaged)
    {
        return store->GetIterator(query);
    }
    if (!answer)
    {
        return StageNullIterator::CreateIterator();
    }
    if (answer->GetTotalSize() <= CacheRecordMemory::LargestRecord)
    {
        keptRecords.Keep(key, *stamp, answer);
    }
    return std::make_unique<CachedRecordIterator>(std::move(answer));
}

std::unique_ptr<StageReverseIterator>
CacheAccessor::GetStoreReverseIterator(const StageQuery& query)
{
    return store->GetReverseIterator(query);
}

template <typename Reader>
typename Reader::Result CacheAccessor::ReadCached(Reader& reader, const StageQuery& query)
{
    CACHE_ACCESSOR_PROFILE("ReadCached");
    const auto nothingMore = [] {};
    const BoxedRange& range = query.range;
    if (staleRanges->IsStale(range))
    {
        if (logger.IsEnabled(LogLevel::Trace))
        {
            logger.Log(LogLevel::Trace, "Refreshing stale data ", range);
        }
        // A refresh is neither a hit nor a miss.
        return FetchThenRead(reader, query);
    }

    ReadCount count(performance, alive);
    bool& miss = count.miss;

    if (indexControl->IsIndexedRange(range))
    {
        // Index entries are built locally and never fetched as a plain range: any entry at all
        // means the index holds the range.
        typename Reader::Result result = reader.Read(query, nothingMore);
        if (Reader::Met(result))
        {
            return result;
        }
    }
    else if (range.IsSingleKey())
    {
        {
            typename Reader::Result result = reader.ReadKey(query, [&] { TouchKey(query); });
            if (Reader::Met(result))
            {
                return result;
            }
        }
        if (TouchRangeIfCached(range))
        {
            // The registered range holds every key of its span: the key does not exist.
            return Reader::Nothing();
        }
    }
    else if (TouchRangeIfCached(range))
    {
        return reader.Read(query, nothingMore);
    }

    miss = true;
    if (logger.IsEnabled(LogLevel::Trace))
    {
        logger.Log(LogLevel::Trace, "Cache miss ", range);
    }
    return FetchThenRead(reader, query);
}

template <typename Reader>
typename Reader::Result CacheAccessor::FetchThenRead(Reader& reader, const StageQuery& query)
{
    const std::shared_ptr<LiveState> liveness = alive;
    const bool fetched = AwaitFetchRange(query);
    if (liveness && !liveness->IsLive())
    {
        // The stage closed while the fetch was awaited and may have replaced this accessor by
        // now: nothing of it may be touched any more.
        THROW_EXCEPTION(OperationCancelledException("Operation cancelled"));
    }
    return fetched ? reader.Read(query, [] {}) : Reader::Nothing();
}

void CacheAccessor::SetSyncStore(AwaitableSyncStoreAdapter* link)
{
    prefetchManager->SetSyncStore(link);
}

RemoteStageProcResult CacheAccessor::InvokeRemoteProc(const ProcParams& params)
{
    CACHE_ACCESSOR_PROFILE("InvokeRemoteProc");
    const std::uint64_t cacheTime = timeManager->NextCacheTime();
    const ResponseFuture future = prefetchManager->InvokeRemoteProc(params);
    return AwaitFuture(future, cacheTime);
}

bool CacheAccessor::IsRangeCached(const BoxedRange& range) const
{
    CACHE_ACCESSOR_PROFILE("IsRangeCached");
    return registry->IsRangeCached(range);
}

bool CacheAccessor::IsKeyCached(const ConstBoxedKey& key) const
{
    return IsRangeCached(BoxedRange::ForKey(key));
}

bool CacheAccessor::TouchRangeIfCached(const BoxedRange& range) const
{
    CACHE_ACCESSOR_PROFILE("TouchRangeIfCached");
    // Only a range that is touched is copied out of the record; the touch runs once the read of
    // the registry is over.
    std::optional<BoxedRange> touched;
    const bool cached = registry->VisitCachedRange(
        range, [&touched](const ConstBoxedKey& begin, const ConstBoxedKey& end, PinState pinState) {
            if (pinState == PinState::NotPinned && IsCacheableKey(begin))
            {
                touched.emplace();
                touched->begin = begin;
                touched->end = end;
            }
        });
    if (touched)
    {
        accessTimes->Touch(*touched);
    }
    return cached;
}

void CacheAccessor::TouchKey(const StageQuery& query) const
{
    if (IsCacheableKey(query.range.begin))
    {
        accessTimes->Touch(query.range);
    }
}

bool CacheAccessor::AwaitFetchRange(const StageQuery& query)
{
    CACHE_ACCESSOR_PROFILE("AwaitFetchRange");
    const std::uint64_t cacheTime = timeManager->NextCacheTime();
    const ResponseFuture future = prefetchManager->FetchRange(query, cacheTime);
    if (!future)
    {
        return false;
    }
    AwaitFuture(future, cacheTime);
    return true;
}

void CacheAccessor::FetchRange(const BoxedRange& range)
{
    AwaitFetchRange(QueryOver(range));
}

CacheAccessor::Response CacheAccessor::AwaitFuture(const ResponseFuture& future,
                                                   std::uint64_t cacheTime)
{
    timeManager->LockCacheTime(cacheTime);
    // The accessor itself may be gone when a closed cache's wait resumes: the stage destroys it at
    // its next Open. The copied liveness flag tells; only a live cache's accessor is touched.
    const std::shared_ptr<LiveState> liveness = alive;
    CacheTimeManager* const times = timeManager;
    const ScopedAction unlock([liveness, times, cacheTime] {
        if (!liveness || liveness->IsLive())
        {
            times->UnlockCacheTime(cacheTime);
        }
    });
    return CurrentActor()->Await(future);
}

void CacheAccessor::EnsureRangesFetched(const std::vector<StageQuery>& queries)
{
    CACHE_ACCESSOR_PROFILE("EnsureRangesFetched");
    AwaitFetches(queries, true);
}

bool CacheAccessor::AwaitFetchRanges(const std::vector<BoxedRange>& ranges)
{
    CACHE_ACCESSOR_PROFILE("AwaitFetchRanges");
    std::vector<StageQuery> queries;
    queries.reserve(ranges.size());
    for (const BoxedRange& range : ranges)
    {
        queries.push_back(QueryOver(range));
        queries.back().flags |= StageQuery::FreshAnswer;
    }
    return AwaitFetches(queries, false);
}

bool CacheAccessor::AwaitFetches(const std::vector<StageQuery>& queries, bool skipCached)
{
    std::uint64_t firstTime = 0;
    const std::shared_ptr<LiveState> liveness = alive;
    CacheTimeManager* const times = timeManager;
    const ScopedAction unlock([liveness, times, &firstTime] {
        if (firstTime != 0 && (!liveness || liveness->IsLive()))
        {
            times->UnlockCacheTime(firstTime);
        }
    });

    // Every fetch in flight holds a parked call in the hub link, each on a stack of its own, until
    // the hub answers: a batch of tens of thousands of keys with all of its fetches in flight ran
    // the process out of memory mappings. So only a bounded number is in flight, and once one has
    // failed nothing more is sent, since the first failure in query order decides anyway.
    FutureList pending;
    std::vector<ResponseFuture> futures;
    bool failed = false;
    bool closed = false;
    const auto awaitOne = [&pending, &failed, &closed, &liveness] {
        CurrentActor()->GetHost()->AsResumableHost()->AwaitAny(
            std::make_unique<FutureList>(pending));
        // Other messages ran meanwhile; after the cache's close this accessor may be gone.
        closed = liveness && !liveness->IsLive();
        const auto delivered = std::partition(
            pending.begin(), pending.end(), [](const std::shared_ptr<FutureMessage>& future) {
                return !future->IsReady() || !future->IsDelivered();
            });
        failed = failed || std::any_of(delivered, pending.end(),
                                       [](const std::shared_ptr<FutureMessage>& future) {
                                           return future->HasException();
                                       });
        pending.erase(delivered, pending.end());
    };
    for (const StageQuery& query : queries)
    {
        if (failed || closed)
        {
            break;
        }
        if (skipCached && TouchRangeIfCached(query.range))
        {
            continue;
        }
        const std::uint64_t cacheTime = timeManager->NextCacheTime();
        ResponseFuture future = prefetchManager->FetchRange(query, cacheTime);
        if (!future)
        {
            THROW_EXCEPTION(AssertionFailedException("Fetching is not allowed for this query: " +
                                                     query.range.ToString()));
        }
        if (firstTime == 0)
        {
            timeManager->LockCacheTime(cacheTime);
            firstTime = cacheTime;
        }
        if (!future->IsReady() || !future->IsDelivered())
        {
            pending.push_back(future);
        }
        else
        {
            failed = future->HasException();
        }
        futures.push_back(std::move(future));
        while (!closed && pending.size() >= MaxFetchesInFlight)
        {
            awaitOne();
        }
    }
    if (!pending.empty())
    {
        CurrentActor()->GetHost()->AsResumableHost()->AwaitAll(
            std::make_unique<FutureList>(std::move(pending)));
    }
    bool conflicts = false;
    for (const ResponseFuture& future : futures)
    {
        // The first failure in query order decides.
        conflicts = future->Get().conflicts || conflicts;
    }
    if (closed)
    {
        THROW_EXCEPTION(OperationCancelledException("Operation cancelled"));
    }
    return conflicts;
}

CachePerformanceCounters CacheAccessor::GetPerformance()
{
    performance.fetcher = prefetchManager->GetCounters();
    return performance;
}

void CacheAccessor::RegisterRequestBuilder(StageRequestBuilder builder)
{
    prefetchManager->RegisterRequestBuilder(std::move(builder));
}

void CacheAccessor::RegisterCachePrefetcher(std::unique_ptr<StageCachePrefetcher> prefetcher)
{
    prefetchManager->RegisterCachePrefetcher(std::move(prefetcher));
}

std::unique_ptr<StagePrefetcherContext> CacheAccessor::CreatePrefetcherContext()
{
    return prefetchManager->GetPrefetcherContext();
}

void CacheAccessor::SetOfflineMode(bool offline)
{
    prefetchManager->SetOnline(!offline);
}

void CacheAccessor::SetPrefetcherBatchSize(std::uint64_t bytes)
{
    prefetchManager->SetBatchSize(bytes);
}

void CacheAccessor::SetPrefetcherFrontendTimeout(std::uint64_t milliseconds)
{
    prefetchManager->SetFrontendTimeout(static_cast<std::int64_t>(milliseconds));
}

void CacheAccessor::Stop()
{
    prefetchManager->Close();
}
