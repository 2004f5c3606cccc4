/*
 * Serves reads and writes of a metadata store through a cache of key ranges. A read goes to the
 * accessor, which can fetch, or straight to the lower stage when its key is not cacheable,
 * fetching is ruled out or the client is offline. Writes pass through PrepareUpdates, which sees
 * to the ranges they need, and then CommitUpdates, which leaves out hub values for cacheable keys
 * that are neither cached nor held as write-only. Init finds the lower stages; Open then builds
 * registry, evictor and accessor, in that order, and most other methods rely on them.
 */
#include "MetaStore/MetaStoreCache/MetaStoreCache.h"

#include "Actors/ActorHost.h"
#include "Actors/Barrier.h"
#include "Actors/ExternalQuery.h"
#include "Actors/MethodCallMessage.h"
#include "Actors/ResumableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Profile/ProfileScope.h"
#include "DevSupport/DebugPointManager.h"
#include "MetaStore/Common/ClientMetaStoreInternal.h"
#include "MetaStore/Common/Iterators/StagePersistentIterator.h"
#include "MetaStore/Common/MetaStoreDirtyData.h"
#include "MetaStore/Common/MetaStoreEvictionControl.h"
#include "MetaStore/Common/MetaStoreUpdates.h"
#include "MetaStore/Common/ModuleLogger.h"
#include "MetaStore/Common/Settings.h"
#include "MetaStore/Common/StageGCControl.h"
#include "MetaStore/Common/StageIndexControl.h"
#include "MetaStore/Common/StageStoreSize.h"
#include "MetaStore/MetaStoreCache/CacheAccessor.h"
#include "MetaStore/MetaStoreCache/CacheEvictor.h"
#include "MetaStore/MetaStoreCache/CacheRecordMemory.h"
#include "MetaStore/MetaStoreCache/CacheRecords.h"
#include "MetaStore/MetaStoreCache/CacheRegistry.h"
#include "MetaStore/MetaStoreCache/LiveState.h"
#include "MetaStore/MetaStoreCache/LruAccessTimeCache.h"
#include "MetaStore/MetaStoreCache/MetaStoreCacheSettings.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>
#include <utility>

namespace {

bool Overlaps(const BoxedRange& left, const BoxedRange& right)
{
    return !(left.end < right.begin || left.begin > right.end);
}

bool Contains(const BoxedRange& range, const ConstBoxedKey& key)
{
    return range.begin <= key && key <= range.end;
}

} // namespace

// The flag made here gives Close something to mark even if Open never ran; Open replaces it.
MetaStoreCache::MetaStoreCache(const Logger& storeLogger, SyncStore* storeLink,
                               std::shared_ptr<Settings> settings,
                               std::vector<BoxedRange> writeOnlyRanges)
    : MetaStoreStage(storeLogger, "Cache", 0)
    , storeLink(storeLink)
    , settings(std::move(settings))
    , writeOnlyRanges(std::move(writeOnlyRanges))
    , liveState(std::make_shared<LiveState>())
{
    if (IsEnabled(LogLevel::Debug))
    {
        // Named through this because the parameter of the same name has been moved from.
        for (const BoxedRange& range : this->writeOnlyRanges)
        {
            Log(LogLevel::Debug, "Registering write-only range: ", range);
        }
    }
}

MetaStoreCache::~MetaStoreCache() = default;

const std::vector<Config::SettingDefinition>& MetaStoreCache::GetMetaStoreCacheSettings()
{
    // The leading :: picks the free function; without it this member would call itself without
    // end.
    return ::GetMetaStoreCacheSettings();
}

// --- Phases ---

void MetaStoreCache::Init()
{
    MetaStoreStage::Init();
    lowerAccessor = FindLowerStage<StageAccessor>();
    lowerRoad.Set(lowerAccessor);
    lowerUpdater = FindLowerStage<MetaStoreUpdater>();
    lowerConfigObserver = FindLowerStage<StageConfigObserver>();
    // Without a current actor no barrier is made. The accessor then gets a null barrier, and
    // AwaitPendingRequests returns at once.
    if (ResumableActor* actor = TryCurrentActor())
    {
        requestBarrier = std::make_unique<Barrier>(actor);
    }
}

void MetaStoreCache::Open()
{
    MetaStoreStage::Open();
    // Must come before SetupAccessor, which copies this pointer into the new accessor's setup.
    liveState = std::make_shared<LiveState>();
    extraChecks = false;
    // Settings given to the constructor win over GetSettings; with neither, extraChecks stays
    // false.
    if (const Settings* tuning = settings ? settings.get() : GetSettings())
    {
        extraChecks = tuning->Get("keyStore.ExtraChecks", false).convert<bool>();
    }
    // Registry and evictor are built once and kept over later openings, whereas the accessor is
    // made anew each time because it is tied to the flag of one opening.
    if (!helpersBuilt)
    {
        SetupRegistry();
        SetupEvictor();
        helpersBuilt = true;
    }
    else
    {
        // The registry outlives a Close, whose counts now stand in the Counters record.
        registry->LoadCounters();
    }
    SetupAccessor();
    RegisterGCFilter();
}

// The null tests let Close run on a stage whose helpers were never built.
void MetaStoreCache::Close()
{
    if (evictor)
    {
        evictor->Stop();
    }
    if (registry)
    {
        registry->SaveCounters();
    }
    // Marked before the accessor is stopped, so that work resuming during or after Stop already
    // finds the flag closed.
    liveState->MarkClosed();
    if (accessor)
    {
        accessor->Stop();
    }
    MetaStoreStage::Close();
}

void MetaStoreCache::SetupRegistry()
{
    // The time callback looks up evictor only when it is called, because the evictor is built
    // after the registry and takes a reference to it. The registry must therefore not ask for a
    // time before SetupEvictor has run.
    registry = std::make_unique<CacheRegistry>(
        lowerAccessor, lowerUpdater, [this] { return evictor->NextCacheTime(); }, *this);
    accessTimes = std::make_unique<LruAccessTimeCache>(AccessTimeCapacity, AccessTimeSharePercent,
                                                       registry.get());
    // The LRU is new and empty here, so this call hands over no ranges and, inside an actor, posts
    // the next flush to the host.
    FlushAccessTimes();
}

void MetaStoreCache::SetupEvictor()
{
    // The search for the store-size and dirty-data stages starts at the top of the chain, since
    // they may sit above this one.
    MetaStoreStage* top = GetTopStage();
    evictor = std::make_unique<CacheEvictor>(*this, *registry, this, lowerAccessor, lowerUpdater,
                                             FindStage<StageStoreSize>(top), *this,
                                             FindStage<MetaStoreDirtyData>(top), *accessTimes);
    evictor->RegisterEvictionIndex(FindLowerStage<StageIndexControl>());
}

// The accessor receives raw pointers to the registry, evictor, barrier and access times, so these
// must outlive it. The evictor fills two roles, time manager and source of stale ranges.
void MetaStoreCache::SetupAccessor()
{
    MetaStoreStage* top = GetTopStage();
    CacheAccessor::Setup setup;
    setup.parent = this;
    setup.localStore = storeLink;
    setup.dirtyData = FindStage<MetaStoreDirtyData>(top);
    setup.nextStage = GetNextStage();
    setup.registry = registry.get();
    setup.timeManager = evictor.get();
    setup.staleRanges = evictor.get();
    setup.indexControl = FindStage<StageIndexControl>(top);
    setup.alive = liveState;
    setup.topAccessor = FindStage<StageAccessor>(top);
    setup.settings = settings;
    setup.barrier = requestBarrier.get();
    setup.accessTimes = accessTimes.get();
    // The old accessor goes first: its prefetch manager was closed with the stage.
    accessor.reset();
    accessor = std::make_unique<CacheAccessor>(setup);
    // A new accessor knows nothing of earlier calls, so the mode and hub link remembered by this
    // stage are handed over again.
    accessor->SetOfflineMode(offline);
    if (hubLink != nullptr)
    {
        accessor->SetSyncStore(hubLink);
    }
}

void MetaStoreCache::RegisterGCFilter()
{
    auto* collector = FindStage<StageGCControl>(GetTopStage());
    if (collector == nullptr)
    {
        // Nothing collects garbage in this chain, so nothing can remove a write-only record.
        return;
    }
    // The filter reads writeOnlyRanges through this, so the collector must not call it once this
    // stage is gone.
    collector->RegisterGCFilter(
        [this](const ConstBoxedKey& key, const ConstBoxedValue&) { return IsWriteOnly(key); });
}

bool MetaStoreCache::IsWriteOnly(const ConstBoxedKey& key) const
{
    return std::any_of(writeOnlyRanges.begin(), writeOnlyRanges.end(),
                       [&key](const BoxedRange& range) { return Contains(range, key); });
}

// --- Reads ---

std::unique_ptr<StageIterator> MetaStoreCache::GetIterator(const StageQuery& query)
{
    std::unique_ptr<StageIterator> chosen = GetIteratorInternal(query);
    // ReturnIterator gives the caller the live iterator itself, without the copy bounded by
    // query.limits that is made below.
    if ((query.flags & StageQuery::ReturnIterator) != 0)
    {
        return chosen;
    }
    // typeid needs the object, not the pointer, to report the dynamic type, so GetIteratorInternal
    // must never give null. The match is exact: an iterator of a class derived from
    // CachedRecordIterator would be copied.
    const StageIterator& live = *chosen;
    if (typeid(live) == typeid(CachedRecordIterator))
    {
        // The accessor's own copy of an unlimited read, which owns what it shows.
        return chosen;
    }
    // A copy bounded by the query's limits, so the live iterator does not outlive this call.
    return std::make_unique<StagePersistentIterator>(*chosen, query.limits);
}

void MetaStoreCache::RefuseWriteOnlyRead(const StageQuery& query) const
{
    if (!extraChecks)
    {
        return;
    }
    for (const BoxedRange& writeOnly : writeOnlyRanges)
    {
        if (Overlaps(query.range, writeOnly))
        {
            THROW_EXCEPTION(InvalidStateException("Trying to read write-only range: " +
                                                  query.range.ToString()));
        }
    }
}

// Chooses the source of a read. A key that is not cacheable goes to the lower stage unmarked;
// NoFetch or offline goes there too, but is marked bypassed and counted; the rest goes to the
// accessor. FindFirst makes the same choice in the same order, so the two must be changed
// together.
std::unique_ptr<StageIterator> MetaStoreCache::GetIteratorInternal(const StageQuery& query)
{
    RefuseWriteOnlyRead(query);
    evictor->MarkActivity();
    // Only the begin key is tested. A query must therefore not start outside the cacheable keys
    // and run on into them, or that later part would be read without being fetched.
    if (!IsCacheableKey(query.range.begin))
    {
        return lowerAccessor->GetIterator(query);
    }
    if ((query.flags & StageQuery::NoFetch) != 0 || !IsOnline())
    {
        std::unique_ptr<StageIterator> iterator = lowerAccessor->GetIterator(query);
        iterator->SetBypassed(true);
        // Kept apart from the accessor's own hits; GetPerformance adds the two together.
        ++bypassReads;
        return iterator;
    }
    return accessor->GetIterator(query);
}

bool MetaStoreCache::FindFirst(const StageQuery& query, const StageRecordChooser& choose)
{
    RefuseWriteOnlyRead(query);
    evictor->MarkActivity();
    if (!IsCacheableKey(query.range.begin))
    {
        return lowerRoad.FindFirst(*lowerAccessor, query, choose);
    }
    if ((query.flags & StageQuery::NoFetch) != 0 || !IsOnline())
    {
        // The same bypass as in GetIteratorInternal. The read is counted through the callback, and
        // only the taken flag goes back to the caller.
        return ReadFirstThen(lowerRoad, *lowerAccessor, query, choose,
                             [this](const FirstRecordReadResult&) { ++bypassReads; })
            .taken;
    }
    return accessor->FindFirst(query, choose);
}

// Online, every reverse query goes to the accessor, whatever its key or flags. Offline, it reads
// the lower stage and is marked bypassed, but is not added to bypassReads.
std::unique_ptr<StageReverseIterator> MetaStoreCache::GetReverseIterator(const StageQuery& query)
{
    evictor->MarkActivity();
    if (!IsOnline())
    {
        std::unique_ptr<StageReverseIterator> iterator = lowerAccessor->GetReverseIterator(query);
        iterator->SetBypassed(true);
        return iterator;
    }
    return accessor->GetReverseIterator(query);
}

// --- Writes ---

void MetaStoreCache::PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates)
{
    PROFILE_FUNCTION();
    // Only local and conflict-resolution sets have their ranges seen to here; sets of RemoteTime
    // origin are sifted in CommitUpdates. The lower updater is called after the loop, so
    // CacheRange records added to a set offline are prepared along with it.
    for (MetaStoreUpdates* updateSet : updates)
    {
        const auto origin = updateSet->GetOrigin();
        if (origin == MetaStoreUpdates::UpdateOrigin::Local ||
            origin == MetaStoreUpdates::UpdateOrigin::ConflictResolution)
        {
            EnsureRangesCached(updateSet);
        }
    }
    lowerUpdater->PrepareUpdates(updates);
}

// Online, asks the accessor to fetch a range for each written key that lacks one, and waits for
// it. Offline, nothing can be fetched, so ranges are registered in the update set itself and are
// committed together with the data.
void MetaStoreCache::EnsureRangesCached(MetaStoreUpdates* updates)
{
    PROFILE_FUNCTION();
    // Ranges this very set registers count as cached already. Their bounds view the set's own
    // keys, which stay in place while the set is read here; every create registers one.
    std::vector<std::pair<ConstBoxedKey, ConstBoxedKey>> ownRanges;
    for (const MetaStoreUpdate& update : *updates)
    {
        if (update.key.GetSpace() == KeySpaces::CacheRange)
        {
            ownRanges.push_back(ParseCacheRangeKeyViews(update.key));
        }
    }
    // False for write-only keys, for keys that are not cacheable and for keys inside a range this
    // set registers, ends included. If the set registers a..f, a write to c or f needs nothing
    // more, while a write to g does.
    const auto needsRange = [&](const MetaStoreUpdate& update) {
        if (IsWriteOnly(update.key))
        {
            const Logger& moduleLogger = GetMetaStoreCommonLogger();
            if (moduleLogger.IsEnabled(LogLevel::Debug))
            {
                // Values may hold file names and wrapped keys: only their length is logged.
                moduleLogger.Log(LogLevel::Debug, "Detected write-only update for ",
                                 update.ToBriefString());
            }
            return false;
        }
        if (!IsCacheableKey(update.key))
        {
            return false;
        }
        return std::none_of(ownRanges.begin(), ownRanges.end(), [&](const auto& range) {
            return range.first <= update.key && update.key <= range.second;
        });
    };

    if (IsOnline())
    {
        std::vector<StageQuery> queries;
        for (const MetaStoreUpdate& update : *updates)
        {
            // A delete starts no fetch, though the offline loop below does count it. needsRange
            // stands first, so write-only deletes are logged as well.
            if (needsRange(update) && update.kind != MetaStoreUpdate::UpdateKind::Delete)
            {
                queries.emplace_back(BoxedRange::ForKey(update.key));
            }
        }
        // A copy of the pointer, because the fetch can suspend this call. If the store were closed
        // and opened again meanwhile, the member would point to a fresh flag that reads live, and
        // the stale write would go on.
        const std::shared_ptr<LiveState> liveness = liveState;
        accessor->EnsureRangesFetched(queries);
        if (!liveness->IsLive())
        {
            // The store closed while the fetches were awaited: the write must not go on into it.
            THROW_EXCEPTION(OperationCancelledException("Operation cancelled"));
        }
        return;
    }
    // One key in need is enough, as RegisterOfflineRanges handles the whole set at once. The
    // return must follow directly: the registry adds records to the very set this loop is walking.
    for (const MetaStoreUpdate& update : *updates)
    {
        if (needsRange(update))
        {
            RegisterOfflineRanges(updates);
            return;
        }
    }
}

void MetaStoreCache::RegisterOfflineRanges(MetaStoreUpdates* updates)
{
    // Views of the set's own keys: the registry adds CacheRange records only, which leaves the
    // cacheable updates and their keys where they are.
    std::vector<ConstBoxedKey> keys;
    // Takes every cacheable key of the set, not just the one that made needsRange answer true.
    for (const MetaStoreUpdate& update : *updates)
    {
        if (IsCacheableKey(update.key))
        {
            keys.push_back(update.key);
        }
    }
    // All ranges registered for this set share one new cache time.
    registry->RegisterKeys(keys, *updates, evictor->NextCacheTime());
}

void MetaStoreCache::CommitUpdates(const std::vector<MetaStoreUpdates*>& updates)
{
    PROFILE_FUNCTION();
    // Hub sets are committed one by one as they are met, the others together in a single call
    // afterwards. For the input Local, RemoteTime, Local, the RemoteTime set is committed first
    // and then both Local sets at once.
    std::vector<MetaStoreUpdates*> others;
    for (MetaStoreUpdates* updateSet : updates)
    {
        if (updateSet->GetOrigin() == MetaStoreUpdates::UpdateOrigin::RemoteTime)
        {
            FilterHubUpdates(updateSet);
        }
        else
        {
            others.push_back(updateSet);
        }
    }
    if (!others.empty())
    {
        // Made before the lower commit and alive to the end of the block, so it also spans
        // OnUpdatesCommitted and OnCommit. If the lower commit throws, those calls are skipped and
        // the guard's destructor still runs.
        const CacheRegistry::CommitGuard guard(*registry, others);
        lowerUpdater->CommitUpdates(others);
        registry->OnUpdatesCommitted(others);
        evictor->MarkActivity();
        evictor->OnCommit();
    }
}

// Moves the updates worth storing into a set of their own, commits that set and merges it back. Of
// three updates, to a cached key, to a cacheable key that is not cached and to a write-only key
// already held, the first and third are committed.
void MetaStoreCache::FilterHubUpdates(MetaStoreUpdates* updates)
{
    MetaStoreUpdates cached(updates->GetOrigin());
    // MoveTo takes the update out and returns the position to go on from, so the loop steps
    // forward itself only when an update stays. The reference update must not be used after the
    // move.
    for (auto position = updates->begin(); position != updates->end();)
    {
        const MetaStoreUpdate& update = *position;
        // A write-only key is written without fetching its range, so it is never cached. Once
        // this client holds one, the hub's value must replace it: dropped, ours would stay dirty
        // and every push would send it again, to be refused again for ever.
        const bool heldWriteOnly = update.previous.has_value() && IsWriteOnly(update.key);
        if (!IsCacheableKey(update.key) || accessor->IsKeyCached(update.key) || heldWriteOnly)
        {
            position = updates->MoveTo(position, cached);
        }
        else
        {
            ++position;
        }
    }
    if (cached.IsEmpty())
    {
        if (IsEnabled(LogLevel::Trace))
        {
            Log(LogLevel::Trace, "No cached keys in the ", updates->Size(), " updates. Skipping.");
        }
        // The set is left empty here, whereas after a commit the updates that were passed over are
        // still in it beside those merged back.
        updates->ClearUpdates();
        return;
    }
    // Committed alone, then put back: the set leaves as it came, whatever the commit did.
    const ScopedAction restore([&cached, updates] { updates->Merge(cached); });
    // Declared after restore and so destroyed before it: the registry's guard ends before the
    // updates move back into the caller's set, on an exception too.
    const CacheRegistry::CommitGuard guard(*registry, cached);
    lowerUpdater->CommitUpdates({&cached});
    registry->OnUpdatesCommitted(cached);
    // MarkActivity is not called on this path, so a hub commit, unlike the other commits, is not
    // reported to the evictor as activity.
    evictor->OnCommit();
}

void MetaStoreCache::Flush()
{
    lowerUpdater->Flush();
}

// --- Ranges and pins ---

void MetaStoreCache::UpdateRanges(const RangeUpdates& ranges, MetaStoreUpdates* updates)
{
    registry->UpdateRanges(ranges, *updates, evictor->NextCacheTime());
}

void MetaStoreCache::PinRange(const RangeUpdate& range, MetaStoreUpdates* updates,
                              MetaStorePinType type)
{
    // ApplySettings starts the evictor at its end, so hard pins have to be placed before settings
    // are first applied.
    if (type == MetaStorePinType::HardPin && evictor->IsStarted())
    {
        THROW_EXCEPTION(InvalidArgumentException("Hard pin range after eviction has started"),
                        range.range.ToString());
    }
    // Without a hub link the range stays unpinned and no error is raised; the hard-pin test above
    // has been made even so.
    if (hubLink == nullptr)
    {
        return;
    }
    if (!registry->PinRange(range, *updates, type))
    {
        THROW_EXCEPTION(PinRangeNotFoundException());
    }
}

void MetaStoreCache::UnpinRange(const RangeUpdate& range, MetaStoreUpdates* updates)
{
    registry->UnpinRange(range, *updates);
}

// --- Hub link, upkeep and controls ---

void MetaStoreCache::SetSyncStore(AwaitableSyncStoreAdapter* link)
{
    // Remembered for SetupAccessor, so a link set before Open reaches the accessor built there.
    // While it is null, PinRange does nothing further and FetchRange passes over the accessor.
    hubLink = link;
    if (auto* next = FindLowerStage<SyncStoreClient>())
    {
        next->SetSyncStore(link);
    }
}

void MetaStoreCache::MarkAllStale()
{
    evictor->MarkAllStale();
}

void MetaStoreCache::AwaitPendingRequests()
{
    if (requestBarrier)
    {
        requestBarrier->Await();
    }
}

void MetaStoreCache::FlushAccessTimes()
{
    // The debug condition takes entries up to the full capacity instead of a share and shortens
    // the wait to 1 ms. It is 1 and not 0 because PostToHost sends a delay of 0 at once, with no
    // pause between flushes.
    const bool all = IsDebugConditionSet(FlushAllDebugPoint);
    registry->UpdateRecentlyUsedFloatingRanges(all ? accessTimes->TakeAllRecentlyUsed()
                                                   : accessTimes->TakeRecentlyUsed());
    PostToHost(&ClientMetaStoreInternal::FlushAccessTimes, all ? 1 : AccessTimeFlushIntervalMs);
}

// Queues the method as a message to the actor running this code, at the priority it has now,
// instead of calling it. No result is awaited, so the caller learns nothing of a failure.
template <typename Method>
void MetaStoreCache::PostToHost(Method method, std::int64_t delayMs) const
{
    // Outside an actor (a store opened directly) there is no host to post to.
    ResumableActor* host = TryCurrentActor();
    if (host == nullptr)
    {
        return;
    }
    auto call = MakeMethodCall(method);
    call->SetPriority(host->GetCurrentPriority());
    auto message = std::make_unique<ExternalQuery<void>>(std::move(call));
    if (delayMs <= 0)
    {
        host->GetSelf().lock()->Tell(std::move(message), host->GetHost());
    }
    else
    {
        host->SendDelayed(delayMs, host->GetSelf().lock(), std::move(message));
    }
}

MetaStoreCachePerformanceInfo MetaStoreCache::GetPerformance()
{
    const CachePerformanceCounters counters = accessor->GetPerformance();
    const EvictionStatistics eviction = evictor->GetStatistics();
    const CachePrefetchCounters& fetcher = counters.fetcher;
    // Values are copied without conversion, so units differ: fetch and apply times come from
    // microsecond counters, the eviction time from a millisecond one.
    MetaStoreCachePerformanceInfo info;
    info.totalCacheFetches = fetcher.clientResponses;
    info.totalFailedCacheFetches = fetcher.clientRequestsFailed;
    info.totalCacheFetchTime = fetcher.clientRequestMicros;
    info.totalCachePrefetches = fetcher.prefetchResponses;
    info.totalFailedCachePrefetches = fetcher.prefetchRequestsFailed;
    info.totalCachePrefetchTime = fetcher.prefetchRequestMicros;
    info.totalCacheFetchedRanges = fetcher.clientDataSetsApplied;
    info.totalCachePrefetchedRanges = fetcher.prefetchDataSetsApplied;
    info.totalCacheFetchedRangesTime = fetcher.clientApplyMicros;
    info.totalCachePrefetchedRangesTime = fetcher.prefetchApplyMicros;
    info.totalCacheFetchedKeys = fetcher.clientKeysApplied;
    info.totalCachePrefetchedKeys = fetcher.prefetchKeysApplied;
    info.totalCacheHits = counters.hits + bypassReads;
    info.totalEvictedRanges = eviction.evictedRanges;
    info.totalEvictedKeys = eviction.evictedKeys;
    info.totalEvictionTime = eviction.evictionTimeMs;
    info.totalStaleMetaEvictions = eviction.staleMarks;
    info.maxCacheSize = eviction.sizeLimit;
    info.currentCacheSize = eviction.currentSize;
    info.cacheTime = eviction.cacheTime;
    info.pinnedRangesCount = eviction.pinnedRanges;
    info.totalRangesCount = eviction.cachedRanges;
    // The ranges pinned now are already subtracted, so this is the room left beyond them. It is
    // also 0 while the store fills no more than 80 percent of its limit.
    info.pinnedRangesLimit =
        GetEvictableRanges(eviction.currentSize, eviction.sizeLimit,
                           registry->GetCachedRangesCount(), registry->GetPinnedRangesCount());
    return info;
}

// The allowed share of the cached ranges falls from nearly all, just above 80 percent full, to 80
// percent when full. With size 100 of 100, 1000 cached and 300 pinned ranges, floor(0.8 * 1000)
// gives 800 and the result is 500. The min keeps the share at 0.8 when the store is over its
// limit.
std::uint64_t MetaStoreCache::GetEvictableRanges(std::uint64_t storedSize, std::uint64_t sizeLimit,
                                                 std::uint64_t cachedRanges,
                                                 std::uint64_t pinnedRanges)
{
    const double stored = static_cast<double>(storedSize);
    const double limit = static_cast<double>(sizeLimit);
    // A size of exactly 80 with a limit of 100 still gives 0. The test for a zero limit also
    // guards the division below, since any stored size above 0 would pass the first comparison.
    if (!(stored > 0.8 * limit) || sizeLimit == 0)
    {
        return 0;
    }
    const double allowed =
        std::floor((1.8 - std::min(1.0, stored / limit)) * static_cast<double>(cachedRanges));
    const double pinned = static_cast<double>(pinnedRanges);
    // Compared before subtracting, because a negative double has no defined conversion to an
    // unsigned integer: 800 allowed and 900 pinned gives 0.
    return allowed > pinned ? static_cast<std::uint64_t>(allowed - pinned) : 0;
}

void MetaStoreCache::SetOfflineMode(bool offlineMode)
{
    // An unchanged mode returns early, so the accessor and the log hear of real changes only. A
    // change needs the accessor, so Open must have run.
    if (offlineMode == offline)
    {
        return;
    }
    offline = offlineMode;
    accessor->SetOfflineMode(offline);
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, offline ? "Switched to offline mode." : "Switched to online mode.");
    }
}

void MetaStoreCache::SetEvictorEnabled(bool enabled)
{
    evictor->SetEvictorEnabled(enabled);
}

void MetaStoreCache::DropCache()
{
    Log(LogLevel::Warning, "Dropping metastore cache...");
    // If this throws, the closing message is not logged, so a first message standing alone marks a
    // drop that did not finish.
    evictor->EvictAllMetadata();
    Log(LogLevel::Info, "Metastore cache dropped.");
}

std::uint64_t MetaStoreCache::GetPinnedRangesCount() const
{
    return registry->GetPinnedRangesCount();
}

void MetaStoreCache::FetchRange(const BoxedRange& range)
{
    // Only this stage's own fetch depends on the hub link; a cache control further down is asked
    // in either case.
    if (hubLink != nullptr)
    {
        accessor->FetchRange(range);
    }
    if (auto* next = FindLowerStage<StageCacheControl>())
    {
        next->FetchRange(range);
    }
}

void MetaStoreCache::RegisterRequestBuilder(StageRequestBuilder builder)
{
    // The builder goes to the current accessor, which the next Open replaces, so it has to be
    // registered again after reopening. The same holds for prefetchers.
    accessor->RegisterRequestBuilder(std::move(builder));
}

void MetaStoreCache::RegisterCachePrefetcher(std::unique_ptr<StageCachePrefetcher> prefetcher)
{
    accessor->RegisterCachePrefetcher(std::move(prefetcher));
}

std::unique_ptr<StagePrefetcherContext> MetaStoreCache::GetPrefetcherContext()
{
    return accessor->CreatePrefetcherContext();
}

void MetaStoreCache::ScheduleEviction(std::uint64_t delayMs)
{
    // The pass is posted and does not run inside this call. Outside an actor nothing is posted, so
    // EvictMetadata must then be called directly.
    PostToHost(&MetaStoreEvictionControl::EvictMetadata, static_cast<std::int64_t>(delayMs));
}

void MetaStoreCache::ReportStaleInvalidation()
{
    PostToHost(&ClientMetaStoreInternal::NotifyStaleMetadata, 0);
}

void MetaStoreCache::SetEvictAll(bool evictAll)
{
    evictor->SetEvictAll(evictAll);
}

void MetaStoreCache::EvictMetadata()
{
    evictor->EvictMetadata();
}

std::uint32_t MetaStoreCache::RegisterEvictionObserver(StageEvictionFilter filter,
                                                       StageEvictionNotice notice)
{
    return evictor->RegisterEvictionObserver(std::move(filter), std::move(notice));
}

void MetaStoreCache::DeregisterEvictionObserver(std::uint32_t id)
{
    evictor->DeregisterEvictionObserver(id);
}

RemoteStageProcResult MetaStoreCache::InvokeRemoteProc(const ProcParams& params)
{
    return accessor->InvokeRemoteProc(params);
}

bool MetaStoreCache::AwaitFetchRanges(const std::vector<BoxedRange>& ranges)
{
    return accessor->AwaitFetchRanges(ranges);
}

// --- Settings ---

void MetaStoreCache::OnSettingsChanged(const Config::SettingList& settingList)
{
    // A setting that fails is caught and logged inside this call, so it does not keep the list
    // from the lower observer.
    ApplySettings(settingList);
    if (lowerConfigObserver != nullptr)
    {
        lowerConfigObserver->OnSettingsChanged(settingList);
    }
}

void MetaStoreCache::SetPrefetcherFrontendTimeout(std::uint64_t milliseconds) const
{
    // Refused before the accessor is touched, so the earlier timeout stays in force.
    if (milliseconds == 0)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Prefetcher frontend timeout must be greater than 0"));
    }
    accessor->SetPrefetcherFrontendTimeout(milliseconds);
}

void MetaStoreCache::ApplySettings(const Config::SettingList& settingList)
{
    for (const Config::Setting& setting : settingList)
    {
        // Matched by name alone: the same setting may arrive from any section. Each one is
        // applied under its own guard, so a bad value that slipped past its validator costs only
        // itself, never the settings after it or the evictor's start.
        try
        {
            const std::string& name = setting.name;
            // A name not listed here is passed over without a message; the lower observer gets the
            // whole list anyway. Settings are applied in list order, so of two with the same name
            // the later one stands.
            if (name == "OfflineMode")
            {
                SetOfflineMode(setting.AsBool());
            }
            else if (name == "CacheSize")
            {
                evictor->SetMaxCacheSize(setting.AsUint64());
            }
            else if (name == "EvictorEnabled")
            {
                SetEvictorEnabled(setting.AsBool());
            }
            else if (name == "EvictorBatchKeys")
            {
                evictor->SetEvictorBatchKeys(setting.AsUint32());
            }
            else if (name == "NonEvictableThreshold")
            {
                evictor->SetNonEvictableThreshold(setting.AsUint32());
            }
            else if (name == "PrefetcherBatchSize")
            {
                accessor->SetPrefetcherBatchSize(setting.AsUint64());
            }
            else if (name == "PrefetcherFrontendTimeout")
            {
                SetPrefetcherFrontendTimeout(setting.AsUint64());
            }
        }
        catch (const std::exception& error)
        {
            Log(LogLevel::Error, "Failed to apply setting ", setting.GetFullName(), ": ",
                error.what());
        }
    }
    // Comes after the loop so that the evictor starts with the new size, batch and threshold
    // values. It runs on every settings change, even for an empty list, so Start has to tolerate
    // repeated calls.
    evictor->Start();
}
