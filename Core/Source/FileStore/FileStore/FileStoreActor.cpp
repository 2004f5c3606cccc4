/*
 * Builds and takes down the file store actor: the memory cache and prefetcher over the downstream
 * block store, the core that works on them, and the registrations by which neighbouring actors
 * reach it. A start goes bottom up: the chain, then the handlers that feed the prefetcher, then
 * the settings, the core with its key/value helpers, and last the metadata store registrations
 * that use those helpers. Each registration leaves an id or a flag behind, and the stop reads
 * these to find what to undo. The stop therefore works on a complete start, a partial one or none.
 * Data operations enter through one check that hands them their own references to the core and the
 * chain.
 */
#include "FileStore/FileStore/FileStoreActor.h"

#include "Actors/ActorEventHandler.h"
#include "Actors/ActorHostBase.h"
#include "Actors/ActorState.h"
#include "Actors/ActorStoppedException.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "BlockStore/Cache/Interfaces/CachePerformance.h"
#include "BlockStore/MemCache/MemCacheBlockStore.h"
#include "BlockStore/Prefetcher/BlockStorePrefetcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/FileSpace/FilespaceBlockSize.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/Profile/EventTracerManager.h"
#include "Common/Time/SystemTimeProvider.h"
#include "Common/Unicode/CaseFolding.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "DevSupport/DebugPointManager.h"
#include "FileStore/FileStore/CallerSidePutPath.h"
#include "KeyStore/Wrappers/AwaitingTupleKeyStore.h"
#include "MetaStore/Common/ConflictResolvable.h"
#include "MetaStore/Common/MetaStoreEvictionControl.h"
#include "MetaStore/Common/MetaStoreObservable.h"
#include "Metadata/FileNodeConflicts.h"
#include "Metadata/FileNodeManager.h"
#include "Metadata/KvHelpers/FileMetadataKvHelperBase.h"
#include "Metadata/KvHelpers/LayoutKvHelperBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/KvHelpers/RangeKvHelperBase.h"
#include "Metadata/SyncFileNodeManager.h"
#include "Metadata/TieringData/Builder/TieringDataBuilder.h"
#include "ObjectStore/ObjectStoreScheduler/StoreSchedulerEventSource.h"
#include "Service/TimeSyncService/TimeSyncActorBase.h"

#include <atomic>
#include <utility>

namespace FileStore {

namespace FileStoreActorLocal {

// Used both to register for changes and to ask for the current values, so the two requests cover
// the same section.
constexpr const char* SettingsSection = "FileStore";

using WindowHandler = ActorEventHandler<BlockStore::PrefetcherControl, unsigned int>;
using DataCacheHandler = ActorEventHandler<BlockStore::PrefetcherControl, bool>;
using HubTimeHandler = ActorEventHandler<TimeSync, const HubTimeInfo&>;

// The instrumented day counter is one per process: its event keeps advancing the builder of
// the first store that registered it.
std::atomic<bool> agingEventRegistered{false};

} // namespace FileStoreActorLocal

// The time provider is made here and not in the start, and the stop leaves it in place, so
// GetTimeProvider can dereference it at any point of the actor's life.
FileStoreActor::FileStoreActor(const Params& params)
    : downstream(params.downstream)
    , metaStore(params.metaStore)
    , nodeId(params.nodeId)
    , snapshotId(params.snapshotId)
    , blockSize(FilespaceBlockSize::Get())
    , blockLocks(this)
    , timeSync(params.timeSync)
    , timeProvider(std::make_shared<SystemTimeProvider>(
          "StorageTieringTimeProvider", params.timeProviderFactory
                                            ? params.timeProviderFactory
                                            : MonotonicClockFactory(&CreateMonotonicClock)))
{}

// The members go in reverse order of declaration, which releases the core before the chain it
// sends to.
FileStoreActor::~FileStoreActor() = default;

// Scans the whole list without stopping at a match, so a later entry overrides an earlier one: 30
// followed by 60 gives 60000000000 nanoseconds. An empty list returns `current` unchanged.
std::uint64_t FileStoreActor::StuckStateIntervalFrom(const Config::SettingList& settings,
                                                     std::uint64_t current)
{
    // The product has 64 bits, so the largest number of whole seconds that fits is 18446744073.
    constexpr std::uint64_t nanosecondsPerSecond = 1000000000;
    for (const Config::Setting& setting : settings)
    {
        if (setting.name == "StuckStateInterval")
        {
            current = setting.AsUint64() * nanosecondsPerSecond;
        }
    }
    return current;
}

// The core is made late in the start and released early in the stop, so calls served during the
// remaining parts of either sequence throw here.
FileStoreActor::Started FileStoreActor::CheckStarted() const
{
    if (!core || !prefetcher || !memCache)
    {
        THROW_EXCEPTION(ActorStoppedException());
    }
    // The core, the prefetcher and the pending truncations are shared copies, but the memory cache
    // is a bare pointer. It stays valid because the stop only disables the cache and leaves its
    // destruction to the actor's own.
    return Started{core, prefetcher, memCache.get(), pendingTruncations};
}

void FileStoreActor::OnStart()
{
    // A start that fails undoes the registrations it made: the framework runs no stop for an
    // actor whose start failed, and the neighbours would otherwise keep calling a dead actor.
    bool started = false;
    ExecuteWithAwaitingCleanup(
        [&] {
            DoStart();
            // Reached only when DoStart returns normally; an exception skips it, and the cleanup
            // below then sees false.
            started = true;
        },
        [&] {
            if (!started)
            {
                // Fit for a start that broke off anywhere, since OnStop checks an id, flag or
                // pointer before each step that needs one.
                OnStop();
            }
        });
}

// The order matters: the steps after BuildChain use the cache and the prefetcher directly, and the
// steps after BuildFileStore use the helpers it makes.
void FileStoreActor::DoStart()
{
    using namespace FileStoreActorLocal;
    const ActorRef configManager = FindActor("ClientConfigManager");
    BuildChain();
    UseCallerSidePuts();
    RegisterWithObjectScheduler();
    RegisterWithDataCache();

    Config::SettingList settings =
        AwaitCall(GetCurrentPriority(), configManager, &ConfigManagerBase::RegisterObserver,
                  GetHost() ? GetHost()->GetName() : std::string(), std::string(SettingsSection));
    // The registration may answer with an empty list; the section is then asked for explicitly
    // before the defaults are accepted.
    if (settings.empty())
    {
        settings = AwaitCall(GetCurrentPriority(), configManager, &ConfigManagerBase::GetSettings,
                             std::string(SettingsSection));
    }
    // Without the setting the interval is 0: another node's record then counts as stuck as soon
    // as any time has passed since its update.
    FileStore::Settings coreSettings;
    coreSettings.stuckStateInterval = StuckStateIntervalFrom(settings, 0);
    // The cache gets the whole list, while the core takes just the one interval from it.
    memCache->ApplySettings(settings);

    // Set before the core is built, because BuildFileStore passes the tracer on to the file node
    // manager. Without a host the tracer is looked up under an empty name.
    tracer = EventTracerManager::GetTracer(ToLowerUtf8(GetHost() ? GetHost()->GetName() : ""));
    core = BuildFileStore(coreSettings);
    if (snapshotId == -1)
    {
        // The data cache's calls (its recovery replays the metadata of its dirty pages) and the
        // file system's requests wait for this start to end, so every replay meets the loaded
        // records and is capped by them.
        pendingTruncations = std::make_shared<PendingTruncations>(
            std::make_shared<AwaitingTupleKeyStore>(metaStore), NodeId(nodeId));
        CarryOverPendingTruncations(*core, *pendingTruncations);
    }
    RegisterWithTimeSync();
    // Must precede RegisterForConflictResolution, after which the metadata store can call for a
    // resolution that needs this strategy.
    BuildConflicts();
    RegisterWithMetaStore();
    // On older versions evictionId stays 0, which makes the stop skip the matching deregistration.
    if (CurrentFilespaceContext().GetFilespaceVersion() >= FilespaceVersion::V4)
    {
        RegisterForMetaStoreEviction();
    }
    RegisterForConflictResolution();
}

void FileStoreActor::BuildChain()
{
    memCache = std::make_unique<BlockStore::MemCacheBlockStore>(this, downstream);
    if (snapshotId != -1)
    {
        // A snapshot is read rarely and never written: a small cache, and no prefetched blocks
        // crowding out what was asked for, whatever the settings say.
        memCache->SetMaxSize(SnapshotMemCacheCap);
        memCache->SetPrefetchSettingAllowed(false);
    }
    // Takes a bare pointer to the memory cache, so the cache has to exist first and must outlast
    // the fetches still running.
    prefetcher = std::make_shared<BlockStore::BlockStorePrefetcher>(this, memCache.get());
}

void FileStoreActor::UseCallerSidePuts()
{
    CallerSidePutPath path = CallerSidePutPath::Find(*this, downstream);
    // Without such a path the cache keeps the way of sending puts it was built with.
    if (path.IsEmpty())
    {
        return;
    }
    // The function owns the path and borrows the actor; the actor owns the cache the function is
    // given to.
    memCache->SetPutBelow([this, path = std::move(path)](BlockStore::PutRequest* request) {
        path.Put(*this, request);
    });
}

void FileStoreActor::RegisterWithObjectScheduler()
{
    const ActorRef scheduler = FindActor("ObjectScheduler");
    if (!scheduler)
    {
        return;
    }
    AwaitCall(GetCurrentPriority(), scheduler, &StoreSchedulerEventSource::AddGetWindowHandler,
              StoreSchedulerEventSource::WindowHandler(
                  std::make_shared<FileStoreActorLocal::WindowHandler>(
                      GetSelf(), &BlockStore::PrefetcherControl::SetMaxPrefetchRequests)));
    // Set only after the call has returned, so a failed registration is not undone by the stop.
    schedulerHandlerRegistered = true;
}

void FileStoreActor::RegisterWithDataCache()
{
    const ActorRef dataCache = FindActor("DataCache");
    if (!dataCache)
    {
        return;
    }
    // The handler is registered before the state is read. In the opposite order, a change falling
    // between the two calls would go unnoticed.
    AwaitCall(GetCurrentPriority(), dataCache, &BlockStore::CacheControl::AddEnabledHandler,
              BlockStore::CacheControl::EnabledHandler(
                  std::make_shared<FileStoreActorLocal::DataCacheHandler>(
                      GetSelf(), &BlockStore::PrefetcherControl::SetDataCacheEnabled)));
    // Set before the next call, so that if reading the cache's state fails, the stop still removes
    // the handler.
    dataCacheHandlerRegistered = true;
    const BlockStore::CacheInfo info =
        AwaitCall(GetCurrentPriority(), dataCache, &BlockStore::CacheControl::GetCacheInfo);
    prefetcher->SetDataCacheEnabled(info.opened);
}

void FileStoreActor::RegisterWithTimeSync()
{
    if (!timeSync)
    {
        return;
    }
    AwaitCall(
        GetCurrentPriority(), timeSync, &TimeSyncActorBase::RegisterHubTimeHandler,
        TimeSyncActorBase::HubTimeHandler(std::make_shared<FileStoreActorLocal::HubTimeHandler>(
            GetSelf(), &TimeSync::SyncHubTime)));
    timeSyncHandlerRegistered = true;
}

void FileStoreActor::BuildConflicts()
{
    // The strategy receives bare pointers to the three helpers, so it has to be rebuilt whenever
    // they are replaced and released before they are.
    conflicts = CreateFileNodeConflicts(CurrentFilespaceContext().GetFilespaceVersion(),
                                        fileMetadataKvHelper.get(), layoutKvHelper.get(),
                                        nodeKvHelper.get());
}

void FileStoreActor::RegisterWithMetaStore()
{
    // A nonzero id doubles as the mark that the observer is registered; the stop tests it against
    // 0.
    observerId = AwaitCall(GetCurrentPriority(), metaStore, &MetaStoreObservable::RegisterObserver,
                           fileMetadataKvHelper->GetMetadataNotificationFilter(), GetSelf().lock(),
                           MetaStoreObservable::Scope::CachedKeys);
}

void FileStoreActor::RegisterForMetaStoreEviction()
{
    // The filter captures its own shared reference to the helper instead of the actor, so it stays
    // usable after the stop has reset nodeKvHelper.
    std::shared_ptr<const NodeKvHelper> helper = nodeKvHelper;
    evictionId = AwaitCall(GetCurrentPriority(), metaStore,
                           &MetaStoreEvictionControl::RegisterEvictionObserver,
                           std::function<bool(const TupleRange&)>(
                               [helper = std::move(helper)](const TupleRange& range) {
                                   return helper->GetRangeHelper().RangeMatches(range);
                               }),
                           GetSelf().lock());
}

void FileStoreActor::RegisterForConflictResolution()
{
    // A snapshot store registers no strategy, so resolutionRegistered stays false and the stop has
    // nothing to undo for it.
    if (snapshotId != -1)
    {
        return;
    }
    resolutionId =
        AwaitCall(GetCurrentPriority(), metaStore, &ConflictResolvable::RegisterResolutionStrategy,
                  fileMetadataKvHelper->GetMetadataNotificationFilter(), GetSelf().lock());
    resolutionRegistered = true;
}

// Replaces the helpers as a side effect, so anything built on the earlier ones, such as the
// conflict strategy, has to be made again after it.
std::unique_ptr<FileStore> FileStoreActor::BuildFileStore(const FileStore::Settings& settings)
{
    const FilespaceVersion version = CurrentFilespaceContext().GetFilespaceVersion();
    layoutKvHelper = CreateLayoutKvHelper(version);
    fileMetadataKvHelper = CreateFileMetadataKvHelper(version);
    nodeKvHelper = NodeKvHelper::Create(version);

    const bool debugging = DebugPointManager::IsEnabled();
    // The mode is 1 only when debug points are enabled and the condition is set; the instance is
    // not asked otherwise.
    const std::uint32_t todayMode = debugging && DebugPointManager::Instance().IsConditionSet(
                                                     "StorageTiering.UseInstrumentedToday")
                                        ? 1
                                        : 0;
    const std::shared_ptr<TieringDataBuilderBase> tieringDataBuilder =
        TieringDataBuilderFactory::Build({timeProvider, version, todayMode});
    // The exchange runs only when debugging is enabled, so a store built without it does not use
    // up the single registration.
    if (debugging && !FileStoreActorLocal::agingEventRegistered.exchange(true))
    {
        // A weak reference keeps the process-wide event from prolonging the builder's life; once
        // the builder is gone, the event does nothing.
        std::weak_ptr<TieringDataBuilderBase> builder = tieringDataBuilder;
        DebugPointManager::Instance().RegisterEvent("StorageTiering.PerformTieringAging",
                                                    [builder](const std::string&) {
                                                        if (const auto alive = builder.lock())
                                                        {
                                                            alive->InstrumentedIncrement();
                                                        }
                                                    });
    }

    FileNodeManager::Params managerParams(GetLogger(), tracer, NodeId(nodeId), snapshotId,
                                          fileMetadataKvHelper, nodeKvHelper, tieringDataBuilder,
                                          layoutKvHelper, FileNodeManager::DefaultCacheCapacity);
    // The inner manager and its synchronous wrapper are both given the metadata store and this
    // actor. The parameters are moved from here and must not be used afterwards.
    auto manager = std::make_unique<SyncFileNodeManager>(
        metaStore, this, CreateFileNodeManager(version, std::move(managerParams), metaStore, this));
    coreLogger = std::make_unique<Logger>(GetLogger());
    // The core shares the tiering builder with the node manager, so both work with the same clock
    // and day mode.
    return std::make_unique<FileStore>(std::move(manager), tieringDataBuilder, settings,
                                       coreLogger.get(), NodeId(nodeId), snapshotId);
}

// Deregistering comes first, so the neighbours are told to let go before the children are stopped.
void FileStoreActor::StopChildren()
{
    OnStop();
    CallableActor::StopChildren();
}

// Can run more than once, for instance after a failed start and again from StopChildren: each id,
// flag and pointer is cleared as it is handled, so a repeat finds nothing left to deregister.
void FileStoreActor::OnStop()
{
    // Each step is on its own: a neighbour that refuses one deregistration must not keep the
    // others registered with an actor that is going away.
    if (observerId != 0)
    {
        // Cleared before the awaited call, so a stop entered again during the wait, or after a
        // failure, does not send the same id twice.
        const std::uint32_t id = std::exchange(observerId, 0);
        ExecuteSafe([&] {
            AwaitCall(GetCurrentPriority(), metaStore, &MetaStoreObservable::DeregisterObserver,
                      id);
        });
    }
    if (evictionId != 0)
    {
        const std::uint32_t id = std::exchange(evictionId, 0);
        ExecuteSafe([&] {
            AwaitCall(GetCurrentPriority(), metaStore,
                      &MetaStoreEvictionControl::DeregisterEvictionObserver, id);
        });
    }
    if (std::exchange(resolutionRegistered, false))
    {
        // The store numbers its strategies from 0, so the id alone cannot say whether one was
        // registered.
        const std::uint32_t id = std::exchange(resolutionId, 0);
        ExecuteSafe([&] {
            AwaitCall(GetCurrentPriority(), metaStore,
                      &ConflictResolvable::DeregisterResolutionStrategy, id);
        });
    }
    if (std::exchange(timeSyncHandlerRegistered, false))
    {
        ExecuteSafe([&] {
            // The handler is built afresh instead of being stored, so its target and method must
            // stay the same as in RegisterWithTimeSync.
            AwaitCall(GetCurrentPriority(), timeSync, &TimeSyncActorBase::DeregisterHubTimeHandler,
                      TimeSyncActorBase::HubTimeHandler(
                          std::make_shared<FileStoreActorLocal::HubTimeHandler>(
                              GetSelf(), &TimeSync::SyncHubTime)));
        });
    }

    // The core goes before the chain: an operation that arrives from here on finds no core and
    // fails with ActorStoppedException instead of sending into a chain being taken down.
    conflicts.reset();
    core.reset();
    pendingTruncations.reset();
    // Released after the conflict strategy, which holds bare pointers to these helpers.
    fileMetadataKvHelper.reset();
    layoutKvHelper.reset();
    nodeKvHelper.reset();

    if (std::exchange(schedulerHandlerRegistered, false))
    {
        // The scheduler is looked up again because no reference to it was kept; if it is no longer
        // found, the deregistration is skipped.
        if (const ActorRef scheduler = FindActor("ObjectScheduler"))
        {
            ExecuteSafe([&] {
                AwaitCall(
                    GetCurrentPriority(), scheduler,
                    &StoreSchedulerEventSource::RemoveGetWindowHandler,
                    StoreSchedulerEventSource::WindowHandler(
                        std::make_shared<FileStoreActorLocal::WindowHandler>(
                            GetSelf(), &BlockStore::PrefetcherControl::SetMaxPrefetchRequests)));
            });
        }
    }
    if (std::exchange(dataCacheHandlerRegistered, false))
    {
        if (const ActorRef dataCache = FindActor("DataCache"))
        {
            ExecuteSafe([&] {
                AwaitCall(GetCurrentPriority(), dataCache,
                          &BlockStore::CacheControl::RemoveEnabledHandler,
                          BlockStore::CacheControl::EnabledHandler(
                              std::make_shared<FileStoreActorLocal::DataCacheHandler>(
                                  GetSelf(), &BlockStore::PrefetcherControl::SetDataCacheEnabled)));
            });
        }
    }

    // The member is emptied before the wait, while the local reference keeps the prefetcher alive
    // until its fetches have ended.
    if (const std::shared_ptr<BlockStore::BlockStorePrefetcher> stopping =
            std::exchange(prefetcher, nullptr))
    {
        ExecuteSafe([&] { stopping->AwaitFetchCompletion(); });
    }
    // Null when the start failed before BuildChain. The cache is disabled only after the
    // prefetcher's fetches have been awaited, and is not destroyed, since running operations may
    // still hold its bare pointer.
    if (memCache)
    {
        memCache->SetEnabled(false);
    }
}

} // namespace FileStore
