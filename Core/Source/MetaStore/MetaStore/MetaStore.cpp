#include "MetaStore/MetaStore/MetaStore.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "MetaStore/Common/MetaStoreCommon.h"
#include "MetaStore/Common/SnapshotManagerControl.h"
#include "MetaStore/Common/StageConfigObserver.h"
#include "MetaStore/Common/StageIndexControl.h"
#include "MetaStore/Common/StagePrefetchControl.h"
#include "MetaStore/Common/StageViewControl.h"
#include "MetaStore/MetaStore/CachePrefetcherContextImpl.h"
#include "MetaStore/MetaStore/MetaStoreWriteBatch.h"
#include "MetaStore/MetaStore/StageKvGeneratorAdaptor.h"

#include <chrono>

namespace {
std::uint64_t MicrosecondsSince(std::chrono::steady_clock::time_point start)
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
}

// Adds the call's elapsed microseconds to a counter when it returns or throws.
ScopedAction TimeInto(std::uint64_t& counter)
{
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
    flushDurationLogger.SetLowThreshold(10000);
    flushDurationLogger.SetMediumThreshold(20000);
    flushDurationLogger.SetHighThreshold(30000);
    flushDurationLogger.SetTexts("MetaStore flush duration went above %dms!",
                                 "MetaStore flush duration dropped below %dms!");
    flushDurationLogger.SetLogger(&GetDefaultLogger());
}

MetaStore::~MetaStore()
{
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
    stages.push_front(stage);
    topStage = std::move(stage);
}

void MetaStore::LinkStages()
{
    MetaStoreCommon::LinkStages(this, stages, settings.get());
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
    topStage->Init();
    topStage->Open();
    accessor = FindStage<StageAccessor>();
    updater = FindStage<MetaStoreUpdater>();
    rangeUpdater = FindStage<MetaStoreRangeUpdater>();
    opened = true;
    if (auto* snapshots = FindStage<SnapshotManagerControl>())
    {
        snapshots->LoadSnapshots();
    }
    if (auto* prefetching = FindStage<StagePrefetchControl>())
    {
        if (auto context = prefetching->GetPrefetcherContext())
        {
            prefetcherContext = std::make_unique<CachePrefetcherContextImpl>(std::move(context));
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
    stage.RegisterCachePrefetcher(
        WrapCachePrefetcher(std::move(prefetcher), prefetcherContext.get()));
}

CachePrefetcherContext* MetaStore::GetPrefetcherContext() const
{
    return prefetcherContext.get();
}

void MetaStore::Close()
{
    if (!opened)
    {
        return;
    }
    topStage->Stop();
    topStage->Close();
    if (!readOnly)
    {
        Flush();
    }
    opened = false;
}

void MetaStore::Flush()
{
    PROFILE_FUNCTION();
    const auto start = std::chrono::steady_clock::now();
    RequireUpdater().Flush();
    const std::uint64_t elapsed = MicrosecondsSince(start);
    ++stats->totalMetaStoreFlushes;
    stats->totalMetaStoreFlushTime += elapsed;
    flushDurationLogger.Record(static_cast<std::int64_t>(elapsed / 1000));
}

std::shared_ptr<TupleWriteBatch> MetaStore::CreateWriteBatch() const
{
    return std::make_shared<MetaStoreWriteBatch>();
}

void MetaStore::Commit(std::shared_ptr<TupleWriteBatch> batch)
{
    PROFILE_FUNCTION();
    ++stats->totalMetaStoreCommits;
    const ScopedAction timing = TimeInto(stats->totalMetaStoreCommitTime);

    auto& storeBatch = static_cast<MetaStoreWriteBatch&>(*batch);
    storeBatch.MarkCommitted();
    MetaStoreUpdates updates;
    storeBatch.SwapUpdates(updates);
    RangeUpdates ranges;
    storeBatch.SwapRangeUpdates(ranges);

    if (!ranges.empty())
    {
        UpdateRanges(ranges, &updates);
    }
    const std::vector<MetaStoreUpdates*> sets{&updates};
    PrepareUpdates(sets);
    CommitUpdates(sets);
}

void MetaStore::UpdateRanges(const RangeUpdates& ranges, MetaStoreUpdates* updates)
{
    PROFILE_FUNCTION();
    if (rangeUpdater != nullptr)
    {
        rangeUpdater->UpdateRanges(ranges, updates);
    }
}

void MetaStore::PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates)
{
    PROFILE_FUNCTION();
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
        rangeUpdater->UnpinRange(
            RangeUpdate{RangeUpdate::AddKind, BoxedRange::FromTupleRange(range)}, &updates);
    }
    CommitPinUpdates(updates);
}

void MetaStore::CommitPinUpdates(MetaStoreUpdates& updates)
{
    const std::vector<MetaStoreUpdates*> sets{&updates};
    RequireUpdater().PrepareUpdates(sets);
    updater->CommitUpdates(sets);
}

std::unique_ptr<TupleIterator> MetaStore::GetIterator(const KeyRangeQuery& query) const
{
    return GetIteratorInternal(query);
}

std::unique_ptr<TupleIterator> MetaStore::GetIteratorInternal(const KeyRangeQuery& query) const
{
    PROFILE_FUNCTION();
    ++stats->totalMetaStoreGetIterators;
    const ScopedAction timing = TimeInto(stats->totalMetaStoreGetIteratorTime);
    if (accessor == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("No stage of the metadata store answers reads"));
    }
    return MetaStoreCommon::GetTupleIterator(query, *accessor);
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
    if (&params.indexBuilders != &indexBuilders)
    {
        indexBuilders = params.indexBuilders;
    }
    if (&params.gcFilters != &gcFilters)
    {
        gcFilters = params.gcFilters;
    }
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
    InvokeStageMethod(&StageGCControl::RegisterGCFilter,
                      [filter](const ConstBoxedKey& key, const ConstBoxedValue& value) {
                          return key.GetSpace() == KeySpaces::App && filter(key, value);
                      });
}

void MetaStore::RegisterView(const TupleRange& range, ViewFactory factory)
{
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
    return keyStore->GetKeyStoreStats();
}

std::unique_ptr<TupleIterator>
MetaStore::GetPhysicalSnapshotIterator(const KeyRangeQuery& query) const
{
    ++stats->totalMetaStoreGetPhysicalIterators;
    const ScopedAction timing = TimeInto(stats->totalMetaStoreGetPhysicalIteratorTime);
    const SnapshotInternals* stage = FindStage<SnapshotInternals>();
    return stage == nullptr ? nullptr : stage->GetPhysicalSnapshotIterator(query);
}

void MetaStore::SetNotifier(MetaStoreNotifierBase* newNotifier)
{
    notifier = newNotifier;
    InvokeStageMethod(&MetaStoreNotifierClient::SetNotifier, newNotifier);
}
