/*
 * Forwards the calls of a tuple-keyed store to a chain of stages, translating ranges, filters and
 * callbacks between plain tuples and boxed keys on the way. Reads, commits and flushes use stage
 * pointers that Open looks up once, while the other stage operations search the chain at the time
 * of the call. A commit empties the caller's batch into local update sets, lets the range updater
 * add to them, then prepares, checks the keys required absent and commits. Stages are added and
 * linked before Open, and Close flushes after the stages have stopped. The counters in `stats` are
 * shared by these paths and copied out by GetPerf.
 */
#include "MetaStore/MetaStore/MetaStore.h"

#include "Actors/ExternalQuery.h"
#include "Actors/ResumableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "KeyStore/Common/KeyPresentException.h"
#include "MetaStore/Common/MetaStoreCacheInternal.h"
#include "MetaStore/Common/MetaStoreCommon.h"
#include "MetaStore/Common/MetaStoreEvictionObserver.h"
#include "MetaStore/Common/MetaStoreHashControl.h"
#include "MetaStore/Common/MetaStoreNotifierBase.h"
#include "MetaStore/Common/RemoteStageStoredProc.h"
#include "MetaStore/Common/SnapshotManagerControl.h"
#include "MetaStore/Common/StageCacheControl.h"
#include "MetaStore/Common/StageConfigObserver.h"
#include "MetaStore/Common/StageEvictionControl.h"
#include "MetaStore/Common/StageIndexControl.h"
#include "MetaStore/Common/StagePrefetchControl.h"
#include "MetaStore/Common/StageProcPerformance.h"
#include "MetaStore/Common/StageRangeFetch.h"
#include "MetaStore/Common/StageStaleMetaListener.h"
#include "MetaStore/Common/StageStoredProc.h"
#include "MetaStore/Common/StageUpgradeProcedure.h"
#include "MetaStore/Common/StageViewControl.h"
#include "MetaStore/MetaStore/AdapterExitCounters.h"
#include "MetaStore/MetaStore/CachePrefetcherContextImpl.h"
#include "MetaStore/MetaStore/MetaStoreProcHost.h"
#include "MetaStore/MetaStore/MetaStoreWriteBatch.h"
#include "MetaStore/MetaStore/StageKvGeneratorAdaptor.h"

#include <chrono>

namespace {
// Measured on the steady clock, so an adjustment of the system time cannot make the difference
// negative before it is cast to unsigned.
std::uint64_t MicrosecondsSince(std::chrono::steady_clock::time_point start)
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
}

// Adds the call's elapsed microseconds to a counter when it returns or throws.
ScopedAction TimeInto(std::uint64_t& counter)
{
    // The start time is taken when the lambda is created and the end time when the action runs, so
    // the caller must keep the result in a named variable: a discarded one would add almost
    // nothing. The counter is held by reference and must outlive the action.
    return ScopedAction([&counter, start = std::chrono::steady_clock::now()] {
        counter += MicrosecondsSince(start);
    });
}
} // namespace

MetaStore::MetaStore(const ClientMetaStoreParams& params)
    : keyStore(params.keyStore)
    , settings(params.settings)
    , readOnly(params.readOnly)
    , flushDurationLogger(60, 0.99)
    , stats(std::make_shared<MetaStoreStats>())
{
    // The thresholds are in milliseconds, the unit Flush records: a flush of 12,345,678
    // microseconds is recorded as 12345, which lies between the low and the medium threshold.
    flushDurationLogger.SetLowThreshold(10000);
    flushDurationLogger.SetMediumThreshold(20000);
    flushDurationLogger.SetHighThreshold(30000);
    flushDurationLogger.SetTexts("MetaStore flush duration went above %dms!",
                                 "MetaStore flush duration dropped below %dms!");
    flushDurationLogger.SetLogger(&GetDefaultLogger());
}

MetaStore::~MetaStore()
{
    // An exception leaving a destructor ends the process, so a failing stage or final flush is
    // logged here instead. The unlinking below then runs whether or not Close succeeded.
    try
    {
        Close();
    }
    catch (...)
    {
        const Logger& logger = GetDefaultLogger();
        if (logger.IsEnabled(LogLevel::Error))
        {
            logger.Log(LogLevel::Error, CurrentExceptionToString("Closing the metadata store: "));
        }
    }
    // Stages are held by shared pointers and may live longer than the store, so their links are
    // cut while the store and its neighbours still exist.
    for (const auto& stage : stages)
    {
        stage->Unlink();
    }
}

void MetaStore::AddStage(std::shared_ptr<MetaStoreStage> stage)
{
    if (!stage)
    {
        return;
    }
    // The list gets its copy before the pointer is moved into `topStage`; in the other order a
    // null pointer would be pushed. The front of `stages` and `topStage` are therefore the same
    // stage.
    stages.push_front(stage);
    topStage = std::move(stage);
    // Makes InvokeProc and the procedure wrappers search the chain again, since the new top stage
    // may offer an interface that a lower one answered until now. The accessor and updater
    // pointers are looked up by Open alone.
    procedureStagesFound = false;
}

void MetaStore::LinkStages()
{
    MetaStoreCommon::LinkStages(this, stages, settings.get());
    procedureStagesFound = false;
}

void MetaStore::Open()
{
    if (opened)
    {
        return;
    }
    if (!topStage)
    {
        THROW_EXCEPTION(InvalidStateException("The metadata store has no stages"));
    }
    // Both calls enter at the top stage only. The lookups come after them, so a stage that throws
    // here leaves `opened` false and the cached pointers as they were.
    topStage->Init();
    topStage->Open();
    accessor = FindStage<StageAccessor>();
    // The cast asks the accessor itself and not the whole chain: a lower stage that reads single
    // records must not answer past a higher stage that answers reads.
    firstRecordReader = dynamic_cast<StageFirstRecordReader*>(accessor);
    // Sought only when the accessor is no first record reader, so at most one of the two pointers
    // is set. With both null, VisitFirstInternal falls back to an iterator.
    firstRecordFinder =
        firstRecordReader != nullptr ? nullptr : dynamic_cast<StageFirstRecordFinder*>(accessor);
    updater = FindStage<MetaStoreUpdater>();
    rangeUpdater = FindStage<MetaStoreRangeUpdater>();
    storedProcStage = FindStage<StageStoredProc>();
    rangeFetchStage = FindStage<StageRangeFetch>();
    // Says that the search was made, not that it found something: either pointer may be null, and
    // InvokeProc checks for that.
    procedureStagesFound = true;
    opened = true;
    if (auto* snapshots = FindStage<SnapshotManagerControl>())
    {
        snapshots->LoadSnapshots();
    }
    if (auto* prefetching = FindStage<StagePrefetchControl>())
    {
        if (auto context = prefetching->GetPrefetcherContext())
        {
            // Prefetchers registered earlier hold the address of the store's context: it stays,
            // and only the stage context behind it is new.
            if (prefetcherContext)
            {
                prefetcherContext->ReplaceStageContext(std::move(context));
            }
            else
            {
                prefetcherContext =
                    std::make_unique<CachePrefetcherContextImpl>(std::move(context));
            }
        }
    }
}

void MetaStore::RegisterRequestBuilder(RequestBuilder builder)
{
    RequireStage<StagePrefetchControl>().RegisterRequestBuilder(
        MetaStoreCommon::WrapRequestBuilder(std::move(builder)));
}

void MetaStore::RegisterCachePrefetcher(std::unique_ptr<CachePrefetcher> prefetcher)
{
    StagePrefetchControl& stage = RequireStage<StagePrefetchControl>();
    // The prefetcher gets the context that exists at this moment. One registered before the first
    // successful lookup in Open is given null, and Open does not go back to hand it the context
    // made later.
    stage.RegisterCachePrefetcher(
        WrapCachePrefetcher(std::move(prefetcher), prefetcherContext.get()));
}

CachePrefetcherContext* MetaStore::GetPrefetcherContext() const
{
    return prefetcherContext.get();
}

void MetaStore::Close()
{
    // Makes a second Close harmless, such as the one the destructor makes after an explicit Close.
    if (!opened)
    {
        return;
    }
    topStage->Stop();
    topStage->Close();
    if (!readOnly)
    {
        // Comes after the stages have stopped and closed, so updates they hand down while doing so
        // are covered by this flush.
        Flush();
    }
    // Reached only when every step above succeeded. After an exception the store still counts as
    // open, and the next Close, at the latest the destructor's, starts again from Stop.
    opened = false;
}

void MetaStore::Flush()
{
    PROFILE_FUNCTION();
    const auto start = std::chrono::steady_clock::now();
    // The counters below are touched only after this returns, so a flush that throws is neither
    // counted nor timed, unlike a commit.
    RequireUpdater().Flush();
    const std::uint64_t elapsed = MicrosecondsSince(start);
    ++stats->totalMetaStoreFlushes;
    stats->totalMetaStoreFlushTime += elapsed;
    // The statistics keep microseconds while the logger takes whole milliseconds, rounded down:
    // 1,999 microseconds add 1999 to the total and are recorded as 1.
    flushDurationLogger.Record(static_cast<std::int64_t>(elapsed / 1000));
}

std::shared_ptr<TupleWriteBatch> MetaStore::CreateWriteBatch() const
{
    return std::make_shared<MetaStoreWriteBatch>();
}

TupleWriteBatchFactory MetaStore::GetWriteBatchFactory() const
{
    return [] { return std::make_shared<MetaStoreWriteBatch>(); };
}

void MetaStore::Commit(std::shared_ptr<TupleWriteBatch> batch)
{
    PROFILE_FUNCTION();
    // Counted before any work, and timed by the scoped action, so commits that fail are included
    // in both figures.
    ++stats->totalMetaStoreCommits;
    const ScopedAction timing = TimeInto(stats->totalMetaStoreCommitTime);

    // The cast is unchecked: the batch must be non-null and come from CreateWriteBatch or the
    // factory, as another type would be undefined behaviour and not an exception.
    auto& storeBatch = static_cast<MetaStoreWriteBatch&>(*batch);
    storeBatch.MarkCommitted();
    MetaStoreUpdates updates;
    // The contents are swapped out before the first step that can fail. A caller that wants to
    // retry after an exception has to fill a new batch, because this one is already empty.
    storeBatch.SwapUpdates(updates);
    RangeUpdates ranges;
    storeBatch.SwapRangeUpdates(ranges);
    std::vector<TupleRange> absent;
    storeBatch.SwapAbsentKeys(absent);

    if (!ranges.empty())
    {
        // Runs ahead of the prepare pass because the range updater may add entries to `updates`,
        // and those have to be prepared and committed together with the batch's own.
        UpdateRanges(ranges, &updates);
    }
    // Both passes receive the same pointer, so whatever the prepare pass changes in the set is
    // what the commit pass sees.
    const std::vector<MetaStoreUpdates*> sets{&updates};
    PrepareUpdates(sets);
    // After the prepare pass, which may await the hub for the ranges the batch writes, and with
    // nothing that could let another commit in before the commit pass: what is read here is what
    // the batch is applied over.
    for (const TupleRange& key : absent)
    {
        // The visitor ignores the record; only the returned flag matters. With two keys required
        // absent and the second one stored, the first check passes, the second throws, and none of
        // the batch's updates reach the commit pass.
        if (VisitFirstInternal(key, [](const ConstTuple&, const ConstTuple&) {}))
        {
            THROW_EXCEPTION(KeyPresentException());
        }
    }
    CommitUpdates(sets);
}

void MetaStore::UpdateRanges(const RangeUpdates& ranges, MetaStoreUpdates* updates)
{
    PROFILE_FUNCTION();
    // Without a range updater the ranges are dropped silently, whereas PinRanges and UnpinRanges
    // throw in that case.
    if (rangeUpdater != nullptr)
    {
        rangeUpdater->UpdateRanges(ranges, updates);
    }
}

void MetaStore::PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates)
{
    PROFILE_FUNCTION();
    // Tests the number of sets, not their contents. An empty list needs no updater, but a commit
    // of an empty batch still passes one set and so runs the pass.
    if (!updates.empty())
    {
        RequireUpdater().PrepareUpdates(updates);
    }
}

void MetaStore::CommitUpdates(const std::vector<MetaStoreUpdates*>& updates)
{
    PROFILE_FUNCTION();
    RequireUpdater().CommitUpdates(updates);
}

void MetaStore::PinRanges(const std::vector<TupleRange>& ranges, MetaStorePinType type)
{
    if (rangeUpdater == nullptr)
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    // All ranges are collected in one set before anything is committed, so an exception on the
    // third of five ranges leaves the first two uncommitted as well.
    MetaStoreUpdates updates;
    for (const TupleRange& range : ranges)
    {
        rangeUpdater->PinRange(RangeUpdate{RangeUpdate::AddKind, BoxedRange::FromTupleRange(range)},
                               &updates, type);
    }
    CommitPinUpdates(updates);
}

void MetaStore::UnpinRanges(const std::vector<TupleRange>& ranges)
{
    if (rangeUpdater == nullptr)
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    MetaStoreUpdates updates;
    for (const TupleRange& range : ranges)
    {
        // The update carries AddKind here just as in PinRanges; the direction comes from the
        // method called, not from the kind.
        rangeUpdater->UnpinRange(
            RangeUpdate{RangeUpdate::AddKind, BoxedRange::FromTupleRange(range)}, &updates);
    }
    CommitPinUpdates(updates);
}

void MetaStore::CommitPinUpdates(MetaStoreUpdates& updates)
{
    const std::vector<MetaStoreUpdates*> sets{&updates};
    RequireUpdater().PrepareUpdates(sets);
    // The pointer can be used directly because RequireUpdater has just thrown if it was null.
    updater->CommitUpdates(sets);
}

std::unique_ptr<TupleIterator> MetaStore::GetIterator(const KeyRangeQuery& query) const
{
    // Goes to the non-virtual method, which the store's own reads use too, so they do not pass
    // through an override of GetIterator in a derived class.
    return GetIteratorInternal(query);
}

std::unique_ptr<TupleIterator> MetaStore::GetIteratorInternal(const KeyRangeQuery& query) const
{
    PROFILE_FUNCTION();
    ++stats->totalMetaStoreGetIterators;
    // Covers only the making of the iterator. The time a caller spends walking it is not included.
    const ScopedAction timing = TimeInto(stats->totalMetaStoreGetIteratorTime);
    if (accessor == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("No stage of the metadata store answers reads"));
    }
    return MetaStoreCommon::GetTupleIterator(query, *accessor);
}

bool MetaStore::VisitFirst(const TupleRange& range, const RecordVisitor& visit) const
{
    return VisitFirstInternal(range, visit);
}

std::optional<KeyValue> MetaStore::GetFirstRecord(const KeyRangeQuery& query) const
{
    // The short road knows nothing but a range, so a query that asks for more than the first live
    // record of its range goes to the base class, which reads it through an iterator.
    if (!FirstRecordIsTheLiveRangesFirst(query))
    {
        return TupleKeyStore::GetFirstRecord(query);
    }
    std::optional<KeyValue> first;
    // The visitor runs only when a record exists; otherwise `first` stays empty and that is the
    // answer for an empty range.
    VisitFirstInternal(query.range, [&first](const ConstTuple& key, const ConstTuple& value) {
        first.emplace(key, value);
    });
    return first;
}

bool MetaStore::VisitFirstInternal(const TupleRange& range, const RecordVisitor& visit) const
{
    // This road does no counting of its own, because GetIteratorInternal already counts and times
    // the read. Moving the counters below above this test would count such a read twice.
    if (firstRecordReader == nullptr && firstRecordFinder == nullptr)
    {
        const std::unique_ptr<TupleIterator> iterator =
            GetIteratorInternal(KeyRangeQuery::FromRange(range));
        if (!iterator->IsValid())
        {
            return false;
        }
        // The iterator stays alive until the visitor returns. A visitor that needs the record
        // later has to copy it.
        visit(iterator->GetKey(), iterator->GetValue());
        return true;
    }
    PROFILE_FUNCTION();
    ++stats->totalMetaStoreGetIterators;
    const ScopedAction timing = TimeInto(stats->totalMetaStoreGetIteratorTime);
    if (firstRecordReader != nullptr)
    {
        return firstRecordReader->VisitFirst(KeySpaces::App, range, visit);
    }
    // The query the iterator road would make (live, unlimited, started now) without copying the
    // range into a user query first, and the record unboxed as its adapter unboxes it: key first,
    // then value.
    return firstRecordFinder->FindFirst(
        StageQuery(BoxedRange::FromTupleRange(range)),
        [&visit](const ConstBoxedKey& key, const ConstBoxedValue& value) {
            // Unboxed into a named variable first because C++ leaves the evaluation order of
            // function arguments open; as two arguments, the value might be unboxed before the
            // key.
            const ConstTuple unboxedKey = key.GetKey();
            visit(unboxedKey, value.GetValue());
            return true;
        });
}

MetaStoreUpdater& MetaStore::RequireUpdater() const
{
    if (updater == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("No stage of the metadata store takes updates"));
    }
    return *updater;
}

void MetaStore::SetUp(MetaStoreSetupParams& params)
{
    // The addresses are compared because the params may refer to the store's own lists, in which
    // case there is nothing to copy.
    if (&params.indexBuilders != &indexBuilders)
    {
        indexBuilders = params.indexBuilders;
    }
    if (&params.gcFilters != &gcFilters)
    {
        gcFilters = params.gcFilters;
    }
    // Each registration throws when no stage takes it, but an empty list needs no such stage. A
    // second SetUp registers everything in the lists again.
    for (const MetaStoreIndexBuilder& index : indexBuilders)
    {
        RegisterIndex(index);
    }
    for (const MetaStoreGCFilter& filter : gcFilters)
    {
        RegisterGCFilter(filter);
    }
    if (auto* stage = FindStage<MetaStoreSetupControl>())
    {
        stage->SetUp(params);
    }
}

std::uint32_t
MetaStore::RegisterResolutionStrategy(const std::function<bool(const ConstTuple&)>& filter,
                                      std::shared_ptr<ActorRefBase> strategy)
{
    return InvokeStageMethod(&ConflictResolvable::RegisterResolutionStrategy, filter,
                             std::move(strategy));
}

void MetaStore::DeregisterResolutionStrategy(std::uint32_t id)
{
    // Passed on, so that a strategy whose actor is gone is not asked again.
    InvokeStageMethod(&ConflictResolvable::DeregisterResolutionStrategy, id);
}

void MetaStore::RegisterIndex(const MetaStoreIndexBuilder& index)
{
    InvokeStageMethod(&StageIndexControl::RegisterIndex,
                      MetaStoreCommon::CreateStageIndexBuilder(index));
}

void MetaStore::RegisterGCFilter(const MetaStoreGCFilter& filter)
{
    // The filter is copied into the lambda, as the stage calls it long after this method has
    // returned. The key space is tested first, so the user's filter never runs on a record outside
    // the App space and the answer for those is false.
    InvokeStageMethod(&StageGCControl::RegisterGCFilter,
                      [filter](const ConstBoxedKey& key, const ConstBoxedValue& value) {
                          return key.GetSpace() == KeySpaces::App && filter(key, value);
                      });
}

void MetaStore::RegisterView(const TupleRange& range, ViewFactory factory)
{
    // The factory is kept by the stage and called per request with the requested range unboxed.
    // The adaptor around its generator boxes the records again for the stages.
    InvokeStageMethod(&StageViewControl::RegisterView, BoxedRange::FromTupleRange(range),
                      [factory = std::move(factory)](
                          TupleKeyStore* store,
                          const BoxedRange& requested) -> std::unique_ptr<StageKvGenerator> {
                          return std::make_unique<StageKvGeneratorAdaptor>(
                              factory(store, requested.ToTupleRange()));
                      });
}

void MetaStore::OnSettingsChanged(const Config::SettingList& changed)
{
    if (auto* stage = FindStage<StageConfigObserver>())
    {
        stage->OnSettingsChanged(changed);
    }
}

KeyStoreStats MetaStore::GetKeyStoreStats() const
{
    // Asks the key store directly and not through the chain, so it needs no stage and works on a
    // closed store too.
    return keyStore->GetKeyStoreStats();
}

std::unique_ptr<TupleIterator>
MetaStore::GetPhysicalSnapshotIterator(const KeyRangeQuery& query) const
{
    ++stats->totalMetaStoreGetPhysicalIterators;
    const ScopedAction timing = TimeInto(stats->totalMetaStoreGetPhysicalIteratorTime);
    const SnapshotInternals* stage = FindStage<SnapshotInternals>();
    // Null means that no stage can answer, so callers must test the result before using it. The
    // call is counted and timed in that case as well.
    return stage == nullptr ? nullptr : stage->GetPhysicalSnapshotIterator(query);
}

void MetaStore::SetNotifier(MetaStoreNotifierBase* newNotifier)
{
    // GetPerf calls through this raw pointer later, so the notifier must outlive the store or be
    // replaced, by null if need be, before it goes.
    notifier = newNotifier;
    InvokeStageMethod(&MetaStoreNotifierClient::SetNotifier, newNotifier);
}

void MetaStore::SetConflictResolutionProvider(ConflictResolutionProvider* provider)
{
    InvokeStageMethod(&MetaStoreConflict::SetConflictResolutionProvider, provider);
}

void MetaStore::SetOfflineMode(bool offline)
{
    InvokeStageMethod(&StageCacheControl::SetOfflineMode, offline);
}

void MetaStore::SetEvictorEnabled(bool enabled)
{
    InvokeStageMethod(&StageCacheControl::SetEvictorEnabled, enabled);
}

void MetaStore::DropCache()
{
    InvokeStageMethod(&StageCacheControl::DropCache);
}

std::uint64_t MetaStore::GetPinnedRangesCount() const
{
    return InvokeStageMethod(&StageCacheControl::GetPinnedRangesCount);
}

void MetaStore::FetchRange(const TupleRange& range)
{
    InvokeStageMethod(&StageCacheControl::FetchRange, BoxedRange::FromTupleRange(range));
}

void MetaStore::SetEvictAll(bool evictAll)
{
    InvokeStageMethod(&StageEvictionControl::SetEvictAll, evictAll);
}

void MetaStore::EvictMetadata()
{
    InvokeStageMethod(&StageEvictionControl::EvictMetadata);
}

std::uint32_t
MetaStore::RegisterEvictionObserver(const std::function<bool(const TupleRange&)>& filter,
                                    std::shared_ptr<ActorRefBase> observer)
{
    auto* stage = FindStage<StageEvictionControl>();
    if (stage == nullptr)
    {
        // Returned before the arguments are checked: without an eviction stage even an empty
        // filter is accepted, since nothing would ever call it.
        return 0;
    }
    // Both are used only when a range is evicted, long after this call: refuse them now rather
    // than fail inside the evictor.
    if (!filter || !observer)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("An eviction observer needs a filter and an actor"));
    }
    // Only the beginning of the range is tested for the App space. The test comes before the
    // unboxing, so the user's filter sees tuple ranges of that space alone.
    StageEvictionFilter stageFilter = [filter](const BoxedRange& range) {
        return range.begin.GetSpace() == KeySpaces::App && filter(range.ToTupleRange());
    };
    // The observer is another actor: it hears of the eviction later, by a message this store's
    // actor does not wait for.
    StageEvictionNotice notice = [observer = std::move(observer)](const BoxedRange& range) {
        // Looked up when the range is evicted, not at registration, so the message takes the
        // priority of the work that caused the eviction. Outside an actor there is none to take
        // and 0 is used.
        const ResumableActor* actor = TryCurrentActor();
        const MessagePriority priority = actor != nullptr ? actor->GetCurrentPriority() : 0;
        ExternalQuery<>::SendCall(priority, observer, &MetaStoreEvictionObserver::OnRangeEvicted,
                                  range.ToTupleRange());
    };
    return stage->RegisterEvictionObserver(std::move(stageFilter), std::move(notice));
}

void MetaStore::DeregisterEvictionObserver(std::uint32_t id)
{
    if (auto* stage = FindStage<StageEvictionControl>())
    {
        stage->DeregisterEvictionObserver(id);
    }
}

bool MetaStore::PerformGC(std::uint64_t value)
{
    return InvokeStageMethod(&StageGCControl::PerformGC, value);
}

MetaStoreGCPerf MetaStore::GetGCPerf() const
{
    return InvokeStageMethod(&StageGCControl::GetGCPerf);
}

FetchResult MetaStore::FetchData(const FetchQuery& query)
{
    PROFILE_FUNCTION();
    return InvokeStageMethod(&SyncStore::FetchData, query);
}

ApplyDataResult MetaStore::ApplyData(StageKeyRangeData* data, const StageStoreTime& time)
{
    PROFILE_FUNCTION();
    return InvokeStageMethod(&SyncStore::ApplyData, data, time);
}

StageProcResult MetaStore::InvokeStageProc(const ProcParams& params)
{
    PROFILE_FUNCTION();
    // Goes to the SyncStore stage and returns the stage's result as it is, whereas InvokeProc asks
    // the StageStoredProc stage and converts the answer into the user's terms.
    return InvokeStageMethod(&SyncStore::InvokeStageProc, params);
}

void MetaStore::SetSyncStore(AwaitableSyncStoreAdapter* link)
{
    InvokeStageMethod(&SyncStoreClient::SetSyncStore, link);
}

Version MetaStore::GetSynchronizerTime() const
{
    return InvokeStageMethod(&MetaStoreSynchronizerTime::GetSynchronizerTime);
}

Version MetaStore::GetHubTimeLocal() const
{
    return InvokeStageMethod(&MetaStoreSynchronizerTime::GetHubTimeLocal);
}

void MetaStore::Synchronize()
{
    InvokeStageMethod(&ClientSynchronizerControl::Synchronize);
}

void MetaStore::StopSynchronization()
{
    InvokeStageMethod(&ClientSynchronizerControl::StopSynchronization);
}

SynchronizerControl::SyncStatus MetaStore::GetSyncStatus() const
{
    return InvokeStageMethod(&ClientSynchronizerControl::GetSyncStatus);
}

MetaStoreProcResult MetaStore::InvokeProc(const ProcParams& params)
{
    PROFILE_FUNCTION();
    // Uses the pointer cached by Open while it is current. When it is stale or null the chain is
    // searched afresh, which either finds a stage or throws NotImplementedException.
    StageStoredProc& stage = procedureStagesFound && storedProcStage != nullptr
                                 ? *storedProcStage
                                 : RequireStage<StageStoredProc>();
    return MetaStoreCommon::ToMetaStoreProcResult(stage.InvokeProc(params, ProcOrigin::Local));
}

RemoteMetaStoreProcResult MetaStore::InvokeRemoteProc(const ProcParams& params)
{
    PROFILE_FUNCTION();
    const RemoteStageProcResult stageResult =
        InvokeStageMethod(&RemoteStageStoredProc::InvokeRemoteProc, params);
    RemoteMetaStoreProcResult result;
    // Assigns the base part only, which is all the conversion yields; the conflicts belong to the
    // remote result and are copied separately below.
    static_cast<MetaStoreProcResult&>(result) = MetaStoreCommon::ToMetaStoreProcResult(stageResult);
    result.conflicts = stageResult.conflicts;
    return result;
}

void MetaStore::RegisterProcedure(const std::string& name,
                                  const MetaStoreProcDefinition& definition)
{
    InvokeStageMethod(&StageProcControl::RegisterProcedure, name,
                      WrapProcDefinition(MetaStoreProcDefinition(definition)));
}

void MetaStore::RegisterProcedure(const std::string& name, MetaStoreProcDefinition&& definition)
{
    InvokeStageMethod(&StageProcControl::RegisterProcedure, name,
                      WrapProcDefinition(std::move(definition)));
}

StageProcDefinition MetaStore::WrapProcDefinition(MetaStoreProcDefinition&& definition)
{
    // The wrapper keeps a raw pointer to the store, so a stage must not run it once the store is
    // gone. The host is built anew for each run, which lets a procedure registered before Open use
    // the stages found later.
    return [definition = std::move(definition), this](StageProcContext* context,
                                                      const ProcParams& params) {
        const Version fetchVersion = params.fetchVersion.value_or(Version::MaxOfNode(NodeId(0)));
        // The range fetch stage is optional: unlike the lookup in InvokeProc, this one passes null
        // on instead of throwing.
        MetaStoreProcHost host(
            context, std::make_unique<ProcHostStoreAdapter>(this), this, this, fetchVersion,
            procedureStagesFound ? rangeFetchStage : FindStage<StageRangeFetch>());
        definition(&host, params);
    };
}

Version MetaStore::GetModTime() const
{
    return InvokeStageMethod(&MetaStoreModTime::GetModTime);
}

IntegrityCheckData MetaStore::GetIntegrityCheckData() const
{
    return InvokeStageMethod(&MetaStoreHashControl::GetIntegrityCheckData);
}

void MetaStore::Backup(const boost::filesystem::path& destination)
{
    InvokeStageMethod(&MetaStoreBackup::Backup, destination);
}

void MetaStore::DropKeys(const KeyRangeQuery& query)
{
    // A StageQuery is built from the user's query because the stage works on boxed keys.
    InvokeStageMethod(&StageUpgradeProcedure::DropKeys, StageQuery(query));
}

MetaStorePerf MetaStore::GetPerf()
{
    MetaStorePerf perf;
    if (auto* cache = FindStage<MetaStoreCachePerformance>())
    {
        perf.cache = cache->GetPerformance();
    }
    if (auto* synchronizer = FindStage<MetaStoreSynchronizerPerformance>())
    {
        perf.synchronizer = synchronizer->GetPerformance();
    }
    if (const auto* procedures = FindStage<StageProcPerformance>())
    {
        perf.procedures = procedures->GetPerformance();
    }
    // The notifier is no stage, so it is read through the pointer kept by SetNotifier; without one
    // both counts keep their initial values.
    if (notifier != nullptr)
    {
        const auto [cachedKeys, allKeys] = notifier->GetNotificationCounts();
        perf.totalCachedKeysNotifications = cachedKeys;
        perf.totalAllKeysNotifications = allKeys;
    }
    if (const auto* collector = FindStage<StageGCControl>())
    {
        perf.gc = collector->GetGCPerf();
    }
    // Has to precede the copy of `*stats` below, or the report would show the number of
    // outstanding flushes from an earlier call.
    stats->totalMetaStoreOutstandingFlushes =
        static_cast<std::uint64_t>(GetKeyStoreStats().outstandingFlushes);
    perf.store = *stats;
    if (const auto* adapter = FindStage<MetaStoreAdapterPerformance>())
    {
        perf.adapter = adapter->GetPerformance();
    }
    return perf;
}

MetaStoreInfo MetaStore::GetInfo()
{
    MetaStoreInfo info;
    if (auto* cache = FindStage<MetaStoreCachePerformance>())
    {
        const MetaStoreCachePerformanceInfo figures = cache->GetPerformance();
        info.maxCacheSize = figures.maxCacheSize;
        info.currentCacheSize = figures.currentCacheSize;
        info.pinnedRangesLimit = figures.pinnedRangesLimit;
    }
    // The count comes from a different interface than the limits above, so this can throw even
    // when a stage has just reported the cache sizes.
    info.pinnedRangesCount = GetPinnedRangesCount();
    return info;
}

void MetaStore::FlushAccessTimes()
{
    InvokeStageMethod(&MetaStoreCacheInternal::FlushAccessTimes);
}

SnapshotList MetaStore::CreateSnapshot(const std::string& name)
{
    return InvokeStageMethod(&SnapshotManagerBase::CreateSnapshot, name);
}

SnapshotList MetaStore::CreateScheduledSnapshot(const std::string& name,
                                                const boost::uuids::uuid& scheduleId)
{
    return InvokeStageMethod(&SnapshotManagerBase::CreateScheduledSnapshot, name, scheduleId);
}

SnapshotList MetaStore::DeleteSnapshot(std::uint32_t id)
{
    return InvokeStageMethod(&SnapshotManagerBase::DeleteSnapshot, id);
}

SnapshotList MetaStore::ListSnapshots()
{
    return InvokeStageMethod(&SnapshotManagerBase::ListSnapshots);
}

SnapshotStats MetaStore::GetSnapshotStats() const
{
    return InvokeStageMethod(&SnapshotManagerBase::GetSnapshotStats);
}

void MetaStore::CleanupSnapshots()
{
    // Asks for another interface than the snapshot calls above, so the stage that cleans up need
    // not be the one that creates and lists snapshots.
    InvokeStageMethod(&SnapshotCleanup::CleanupSnapshots);
}

SnapshotObservable::SnapshotEntries
MetaStore::RegisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler)
{
    return InvokeStageMethod(&SnapshotObservable::RegisterSnapshotHandler, std::move(handler));
}

void MetaStore::DeregisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler)
{
    InvokeStageMethod(&SnapshotObservable::DeregisterSnapshotHandler, std::move(handler));
}

void MetaStore::OnSnapshotChanged(SnapshotObservable::SnapshotEntry entry)
{
    InvokeStageMethod(&SnapshotObserver::OnSnapshotChanged, std::move(entry));
}

void MetaStore::SetExternalMetaListener(MetaStoreStaleNotifications* listener)
{
    InvokeStageMethod(&StaleMetaListenerClient::SetExternalMetaListener, listener);
}

void MetaStore::OnStaleMetadata()
{
    // A notice without a listening stage is simply dropped, while setting the external listener
    // above throws when no stage takes it.
    if (auto* stage = FindStage<StageStaleMetaListener>())
    {
        stage->OnStaleMetadata();
    }
}

void MetaStore::SetFirstLoadValue(float value)
{
    // Load figures are optional input: without a stage that takes them the value is lost, and it
    // is not kept for a stage added later.
    if (auto* stage = FindStage<MetaStoreLoadAdapter>())
    {
        stage->SetFirstLoadValue(value);
    }
}

void MetaStore::SetSecondLoadValue(float value)
{
    if (auto* stage = FindStage<MetaStoreLoadAdapter>())
    {
        stage->SetSecondLoadValue(value);
    }
}

void MetaStore::ResetLoadValues()
{
    if (auto* stage = FindStage<MetaStoreLoadAdapter>())
    {
        stage->ResetLoadValues();
    }
}
