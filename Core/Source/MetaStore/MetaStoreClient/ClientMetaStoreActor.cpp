/*
 * Runs the client's metadata store as an actor and connects it to the hub. On start it gives the
 * store a way to call the hub, creates the synchronization scheduler, listens to the heartbeat and
 * begins the periodic flush; a failed start swaps in a store that stands for the failure. Hub
 * calls leave through SendNow or, for callback fetches and procedures of negative priority,
 * through the throttler. The scheduler is absent when no remote key store was found, so its users
 * test it first. Most other methods hand the call to Store(), which throws when there is no store.
 */
#include "MetaStore/MetaStoreClient/ClientMetaStoreActor.h"

#include "Actors/ActorHost.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ResumableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "MetaStore/MetaStore/BadStateMetaStore.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/StaleMetaObserversRegistry.h"
#include "MetaStore/MetaStoreClient/MetaStoreBuilder.h"
#include "MetaStore/MetaStoreSynchronizer/SynchronizationScheduler.h"
#include "Service/ServiceBase/Heartbeat.h"

#include <limits>

namespace {
// The throttler: four calls in flight; costs are 0, so neither the rate nor the burst holds a
// call back.
constexpr std::uint64_t HubCallsInFlight = 4;
// With a cost of 0 per call the rate is never used up, so the number of calls in flight is what
// holds calls back.
constexpr std::uint64_t HubCallRate = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t HubCallBurst = 0;
constexpr std::uint64_t HubQueueCredit = 2;

// Runs the callback with the future: at once when it is already complete, else when it is.
template <typename R>
void AttachCallback(const FutureRef<R>& future, FutureMessage::CompleteCallback callback)
{
    // The callback may therefore run inside the caller's own call. Whoever sends must have its
    // state ready before sending, as RemoteRequest::Send does with its send count.
    if (future->IsReady() && future->IsDelivered())
    {
        callback(future.get());
        return;
    }
    future->SetThen(std::move(callback));
}
} // namespace

// The remote key store may be null; OnStart then looks it up by name.
std::unique_ptr<ClientMetaStoreActor>
ClientMetaStoreActor::Create(const ClientMetaStoreParams& params, ActorRef remoteKeyStore)
{
    std::unique_ptr<MetaStore> store = CreateClientMetaStore(params);
    return std::make_unique<ClientMetaStoreActor>(std::move(store), params.settings,
                                                  std::move(remoteKeyStore));
}

ClientMetaStoreActor::ClientMetaStoreActor(std::unique_ptr<MetaStoreInterfaces> store,
                                           std::shared_ptr<Settings> settings,
                                           ActorRef remoteKeyStore)
    : CallableActor(std::move(store), std::move(settings))
    , remoteKeyStore(std::move(remoteKeyStore))
    , throttler(std::make_shared<Throttler>(this, HubCallsInFlight, HubCallRate, HubCallBurst,
                                            HubQueueCredit))
{}

ClientMetaStoreActor::~ClientMetaStoreActor() = default;

// The sync store and the stale-metadata listener are set before the base class starts, so they are
// in place while it does. The flush comes last, so a start that fails earlier leaves no flush
// scheduled. A failure is not passed on: the actor keeps running with a store built from the
// exception.
void ClientMetaStoreActor::OnStart()
{
    try
    {
        CreateSynchronizationScheduler();
        staleObservers = std::make_unique<StaleMetaObserversRegistry>();
        Store().SetExternalMetaListener(staleObservers.get());
        MetaStoreActor::OnStart();
        SubscribeToHeartbeat();
        StartPeriodicFlush();
    }
    catch (const std::exception& error)
    {
        if (GetLogger().IsEnabled(LogLevel::Error))
        {
            GetLogger().Log(LogLevel::Error, "Failed to start: ", error.what());
        }
        // No pass of the scheduler and no hub call of the stages may reach the store that the
        // failed-state store replaces.
        scheduler.reset();
        // Detaching and closing are guarded separately, so that a failure to detach does not keep
        // the store from being closed.
        ExecuteSafe([this] {
            if (GetMetaStore())
            {
                GetMetaStore()->SetSyncStore(nullptr);
                GetMetaStore()->SetExternalMetaListener(nullptr);
            }
        });
        ExecuteSafe([this] {
            if (GetMetaStore())
            {
                GetMetaStore()->Close();
            }
        });
        // The guarded steps have finished with their own exceptions by now, so current_exception
        // is again the one that stopped the start.
        SetMetaStore(std::make_unique<BadStateMetaStore>(std::current_exception()));
    }
}

void ClientMetaStoreActor::CreateSynchronizationScheduler()
{
    // A remote key store given to the constructor takes precedence over the lookup.
    if (!remoteKeyStore)
    {
        remoteKeyStore = FindActor(RemoteKeyStoreName);
        if (!remoteKeyStore)
        {
            // The store then gets no sync store and the scheduler stays null. This is not an
            // error: the start goes on, and the synchronization methods skip the scheduler.
            return;
        }
    }
    // The store's hub calls come back to this actor through its adapter base, which is how they
    // reach SendNow and the throttler.
    Store().SetSyncStore(static_cast<AwaitableSyncStoreAdapter*>(this));
    scheduler = std::make_unique<SynchronizationScheduler>(GetLogger(), Store(), GetSettings());
}

// Without a server session nothing is registered, and the actor gets no online or offline changes
// from it.
void ClientMetaStoreActor::SubscribeToHeartbeat()
{
    if (ActorRef session = FindActor(ServerSessionName))
    {
        AwaitCall(GetCurrentPriority(), session, &Heartbeat::RegisterHeartbeatObserver,
                  GetSelf().lock());
    }
}

void ClientMetaStoreActor::UnsubscribeFromHeartbeat()
{
    if (ActorRef session = FindActor(ServerSessionName))
    {
        AwaitCall(GetCurrentPriority(), session, &Heartbeat::DeregisterHeartbeatObserver,
                  GetSelf().lock());
    }
}

void ClientMetaStoreActor::StartPeriodicFlush()
{
    // The default applies both when there are no settings and when the settings lack the entry.
    flushIntervalSeconds = DefaultFlushIntervalSeconds;
    if (const std::shared_ptr<Settings>& settings = GetSettings())
    {
        flushIntervalSeconds = settings->Get(FlushIntervalSetting, DefaultFlushIntervalSeconds)
                                   .convert<std::uint32_t>();
    }
    ScheduleFlush();
}

void ClientMetaStoreActor::ScheduleFlush()
{
    // An interval of 0 turns the periodic flush off; as each flush is scheduled by the one before,
    // none follows.
    if (flushIntervalSeconds == 0)
    {
        return;
    }
    // Sends one delayed call to the actor itself, so the flush runs as an ordinary message of this
    // actor. The delay is in milliseconds: an interval of 30 seconds becomes 30000.
    auto call = MakeMethodCall(&ClientMetaStoreInternal::PeriodicFlush);
    call->SetPriority(GetCurrentPriority());
    SendDelayed(static_cast<std::int64_t>(flushIntervalSeconds * 1000), GetSelf().lock(),
                std::make_unique<ExternalQuery<void>>(std::move(call)));
}

// Each step is guarded on its own, so a failure in one does not skip the rest. Synchronization is
// suspended first, so that no new pass begins while the actor is taken apart, and the base class
// stops last.
void ClientMetaStoreActor::OnStop()
{
    ExecuteSafe([this] {
        if (scheduler)
        {
            scheduler->SuspendSync();
        }
    });
    ExecuteSafe([this] { UnsubscribeFromHeartbeat(); });
    ExecuteSafe([this] {
        if (GetMetaStore())
        {
            // The store holds a plain pointer to the registry, so it must let go of it before the
            // registry is destroyed in the next step.
            GetMetaStore()->SetExternalMetaListener(nullptr);
        }
    });
    ExecuteSafe([this] { staleObservers.reset(); });
    ExecuteSafe([this] { MetaStoreActor::OnStop(); });
}

// Turns a missing store into an exception, so that callers can use the reference without a test.
// OnStart's cleanup and OnStop test GetMetaStore() instead, as they must get by without a store.
MetaStoreInterfaces& ClientMetaStoreActor::Store() const
{
    if (!GetMetaStore())
    {
        THROW_EXCEPTION(InvalidStateException("The metadata store is not available."));
    }
    return *GetMetaStore();
}

const ActorRef& ClientMetaStoreActor::RemoteKeyStore() const
{
    if (!remoteKeyStore)
    {
        THROW_EXCEPTION(InvalidStateException("No remote key store to reach the hub."));
    }
    return remoteKeyStore;
}

// Registers with the configuration manager for two sections under the host's name, or an empty
// name without a host. Both lists are joined, the migration settings last, and applied in one
// call. Synchronization resumes only afterwards, so its first pass runs with the settings in
// place.
void ClientMetaStoreActor::StartServices(ActorRef configManager)
{
    const std::string name = GetHost() != nullptr ? GetHost()->GetName() : std::string();
    Config::SettingList settings =
        AwaitCall(GetCurrentPriority(), configManager, &ConfigManagerBase::RegisterObserver, name,
                  std::string("MetaStore"));
    Config::SettingList migration =
        AwaitCall(GetCurrentPriority(), configManager, &ConfigManagerBase::RegisterObserver, name,
                  std::string("FsMigration"));
    settings.insert(settings.end(), migration.begin(), migration.end());
    Store().OnSettingsChanged(settings);
    ResumeSync();
}

void ClientMetaStoreActor::StopServices()
{
    SuspendSync();
}

// Sends a hub call without the throttler and returns at once with the future of its answer. The
// remote key store is looked up first, so a missing one throws before any message is built.
template <typename R, typename Method, typename... Args>
FutureRef<R> ClientMetaStoreActor::SendNow(MessagePriority priority, Method method, Args&&... args)
{
    const ActorRef& target = RemoteKeyStore();
    auto call = MakeMethodCall(method, std::forward<Args>(args)...);
    call->SetPriority(priority);
    auto promise = std::make_unique<Promise<R>>(target);
    // The future must be taken before the promise is moved into the query.
    FutureRef<R> future = promise->GetTypedFuture();
    target->Tell(std::make_unique<Query<R>>(GetSelf(), std::move(call), std::move(promise)),
                 GetHost());
    return future;
}

void ClientMetaStoreActor::FetchDataWithCallback(MessagePriority priority, const FetchQuery& query,
                                                 FutureMessage::CompleteCallback callback)
{
    // Background calls wait in the throttler, where at most four are in flight, while calls of
    // priority 0 or higher overtake them. A prefetch at -5 may have to wait; a client request at 5
    // leaves at once.
    if (priority < 0)
    {
        throttler->Async(Throttler::ExecParams{priority, 0, 0}, std::move(callback),
                         RemoteKeyStore(), &SyncStore::FetchData, query);
        return;
    }
    AttachCallback(SendNow<FetchResult>(priority, &SyncStore::FetchData, query),
                   std::move(callback));
}

// Applying data goes past the throttler at any priority. The message carries only the pointer, so
// the data must stay alive until the hub has answered.
void ClientMetaStoreActor::ApplyDataWithCallback(MessagePriority priority, StageKeyRangeData* data,
                                                 const StageStoreTime& time,
                                                 FutureMessage::CompleteCallback callback)
{
    AttachCallback(SendNow<ApplyDataResult>(priority, &SyncStore::ApplyData, data, time),
                   std::move(callback));
}

void ClientMetaStoreActor::InvokeStageProcWithCallback(MessagePriority priority,
                                                       const ProcParams& params,
                                                       FutureMessage::CompleteCallback callback)
{
    // The same split as for fetches, and both share one throttler, so fetches and procedures count
    // together towards the four calls.
    if (priority < 0)
    {
        throttler->Async(Throttler::ExecParams{priority, 0, 0}, std::move(callback),
                         RemoteKeyStore(), &SyncStore::InvokeStageProc, params);
        return;
    }
    AttachCallback(SendNow<StageProcResult>(priority, &SyncStore::InvokeStageProc, params),
                   std::move(callback));
}

// Uses the priority of the message being served. Unlike the callback form it does not go through
// the throttler, even when that priority is negative.
FutureRef<FetchResult> ClientMetaStoreActor::FetchDataAsync(const FetchQuery& query)
{
    return SendNow<FetchResult>(GetCurrentPriority(), &SyncStore::FetchData, query);
}

FutureRef<ApplyDataResult> ClientMetaStoreActor::ApplyDataAsync(StageKeyRangeData* data,
                                                                const StageStoreTime& time)
{
    return SendNow<ApplyDataResult>(GetCurrentPriority(), &SyncStore::ApplyData, data, time);
}

FutureRef<StageProcResult> ClientMetaStoreActor::InvokeStageProcAsync(const ProcParams& params)
{
    return SendNow<StageProcResult>(GetCurrentPriority(), &SyncStore::InvokeStageProc, params);
}

// The actor may serve other messages during the wait, so a caller must not rely on actor state it
// read before the call.
FetchResult ClientMetaStoreActor::AwaitFetchData(const FetchQuery& query)
{
    return Await(FetchDataAsync(query));
}

ApplyDataResult ClientMetaStoreActor::AwaitApplyData(StageKeyRangeData* data,
                                                     const StageStoreTime& time)
{
    return Await(ApplyDataAsync(data, time));
}

StageProcResult ClientMetaStoreActor::AwaitInvokeStageProc(const ProcParams& params)
{
    return Await(InvokeStageProcAsync(params));
}

void ClientMetaStoreActor::Synchronize()
{
    if (scheduler)
    {
        scheduler->Synchronize();
    }
}

// Eviction of everything is switched off together with synchronization, and also when there is no
// scheduler. ResumeSync is the mirror image.
void ClientMetaStoreActor::SuspendSync()
{
    if (scheduler)
    {
        scheduler->SuspendSync();
    }
    Store().SetEvictAll(false);
}

void ClientMetaStoreActor::ResumeSync()
{
    if (scheduler)
    {
        scheduler->ResumeSync();
    }
    Store().SetEvictAll(true);
}

SynchronizerControl::SyncStatus ClientMetaStoreActor::GetSyncStatus() const
{
    // Without a scheduler there is no synchronization to report on, so a fixed status is returned
    // rather than an error.
    if (scheduler)
    {
        return scheduler->GetSyncStatus();
    }
    return SyncStatus{false, 100};
}

void ClientMetaStoreActor::SynchronizeAndReschedule()
{
    if (scheduler)
    {
        scheduler->SynchronizeAndReschedule();
    }
}

// Keeps three switches in step with the connection. Going offline stops scheduling, clears
// evict-all and turns offline mode on; coming back online reverses all three.
void ClientMetaStoreActor::OnHeartbeatChanged(bool online)
{
    if (scheduler)
    {
        scheduler->SetSchedulingEnabled(online);
    }
    Store().SetEvictAll(online);
    SetOfflineMode(!online);
}

void ClientMetaStoreActor::RegisterRequestBuilder(RequestBuilder builder)
{
    Store().RegisterRequestBuilder(std::move(builder));
}

void ClientMetaStoreActor::RegisterCachePrefetcher(std::unique_ptr<CachePrefetcher> prefetcher)
{
    Store().RegisterCachePrefetcher(std::move(prefetcher));
}

void ClientMetaStoreActor::SetOfflineMode(bool offline)
{
    Store().SetOfflineMode(offline);
}

void ClientMetaStoreActor::SetEvictorEnabled(bool enabled)
{
    Store().SetEvictorEnabled(enabled);
}

void ClientMetaStoreActor::DropCache()
{
    Store().DropCache();
}

void ClientMetaStoreActor::PinRanges(const std::vector<TupleRange>& ranges, MetaStorePinType type)
{
    Store().PinRanges(ranges, type);
}

void ClientMetaStoreActor::UnpinRanges(const std::vector<TupleRange>& ranges)
{
    Store().UnpinRanges(ranges);
}

std::uint64_t ClientMetaStoreActor::GetPinnedRangesCount() const
{
    return Store().GetPinnedRangesCount();
}

void ClientMetaStoreActor::FetchRange(const TupleRange& range)
{
    Store().FetchRange(range);
}

void ClientMetaStoreActor::SetEvictAll(bool evictAll)
{
    Store().SetEvictAll(evictAll);
}

void ClientMetaStoreActor::EvictMetadata()
{
    Store().EvictMetadata();
}

std::uint32_t
ClientMetaStoreActor::RegisterEvictionObserver(const std::function<bool(const TupleRange&)>& filter,
                                               std::shared_ptr<ActorRefBase> observer)
{
    return Store().RegisterEvictionObserver(filter, std::move(observer));
}

void ClientMetaStoreActor::DeregisterEvictionObserver(std::uint32_t id)
{
    Store().DeregisterEvictionObserver(id);
}

// The registry is created in OnStart and destroyed in OnStop, so a registration before or after
// that throws.
std::uint32_t ClientMetaStoreActor::RegisterStaleMetaObserver(ActorRef observer)
{
    if (!staleObservers)
    {
        THROW_EXCEPTION(InvalidStateException("No stale-metadata observer registry."));
    }
    return staleObservers->RegisterStaleMetaObserver(std::move(observer));
}

void ClientMetaStoreActor::DeregisterStaleMetaObserver(std::uint32_t id)
{
    // An observer that deregisters after the actor has stopped gets this exception too, because
    // its registration went away with the registry.
    if (!staleObservers)
    {
        THROW_EXCEPTION(InvalidStateException("No stale-metadata observer registry."));
    }
    staleObservers->DeregisterStaleMetaObserver(id);
}

// The next flush is scheduled only when this one has ended, so two never overlap and the interval
// counts from the end: with 10 seconds between them, a flush that takes 3 starts the next after
// 13.
void ClientMetaStoreActor::PeriodicFlush()
{
    try
    {
        Store().Flush();
    }
    catch (...)
    {
        // A failed flush must not end the series, so the next one is scheduled before the error is
        // passed on.
        ScheduleFlush();
        throw;
    }
    ScheduleFlush();
}

void ClientMetaStoreActor::NotifyStaleMetadata()
{
    Store().OnStaleMetadata();
}

void ClientMetaStoreActor::FlushAccessTimes()
{
    Store().FlushAccessTimes();
}
