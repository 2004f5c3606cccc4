#pragma once

#include "Actors/Throttler.h"
#include "MetaStore/Common/AwaitableSyncStoreAdapter.h"
#include "MetaStore/Common/ClientMetaStoreInternal.h"
#include "MetaStore/Common/MetaStoreCacheControl.h"
#include "MetaStore/Common/MetaStoreEvictionControl.h"
#include "MetaStore/Common/StaleMetadata.h"
#include "MetaStore/Common/SyncSchedulerInternal.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "MetaStore/MetaStore/ClientMetaStoreParams.h"
#include "MetaStore/MetaStore/MetaStoreActor.h"
#include "MetaStore/MetaStoreClient/MetaStoreServices.h"
#include "Service/ServiceBase/HeartbeatObserver.h"

#include <cstdint>
#include <memory>

class SynchronizationScheduler;
class StaleMetaObserversRegistry;

// The actor hosting a client's metadata store. Beyond the metadata store actor it is the store's
// link to the hub (the stages call its AwaitableSyncStoreAdapter on its own thread; background
// fetches and procedures, those of negative priority, go through a throttler keeping at most four
// in flight), owns the synchronisation scheduler, follows the hub session's heartbeat, keeps the
// stale-metadata observers, flushes the store periodically and applies the store's settings
// from the configuration manager. When the store cannot be started a failed-state store takes
// its place and the actor keeps answering.
//
// Local only, like the metadata store actor: it must never be among the actors that a transport
// delivers messages from remote peers to.
class ClientMetaStoreActor
    : public CallableActor<MetaStoreActor, MetaStoreServices, AwaitableSyncStoreAdapter,
                           SynchronizerControl, SyncSchedulerInternal, HeartbeatObserver,
                           MetaStoreCacheControl, MetaStoreEvictionControl, StaleMetadata,
                           ClientMetaStoreInternal>
{
public:
    // The actor that looks after the store's hub link and the heartbeat.
    static constexpr const char* RemoteKeyStoreName = "RemoteKeystore";
    static constexpr const char* ServerSessionName = "ServerSession";
    static constexpr const char* FlushIntervalSetting = "keyStore.PeriodicFlushInterval";
    static constexpr std::uint32_t DefaultFlushIntervalSeconds = 5;

    // Builds the client store from the parameters and the actor over it; remoteKeyStore may be
    // empty (looked up by name at start).
    static std::unique_ptr<ClientMetaStoreActor> Create(const ClientMetaStoreParams& params,
                                                        ActorRef remoteKeyStore);

    ClientMetaStoreActor(std::unique_ptr<MetaStoreInterfaces> store,
                         std::shared_ptr<Settings> settings, ActorRef remoteKeyStore);
    ~ClientMetaStoreActor() override;

    // Links the store to the hub and makes the scheduler (when a remote key store is known),
    // makes the stale-observer registry, opens the store, subscribes to the heartbeat and starts
    // the periodic flush. A standard exception is logged as "Failed to start: " and puts a
    // failed-state store in place; the scheduler and the hub link made before are dropped.
    void OnStart() override;
    // Suspends synchronisation, unsubscribes from the heartbeat, drops the registry, then stops
    // as the metadata store actor does; a failing step is logged and the next still runs.
    void OnStop() override;

    // MetaStoreServices.
    void StartServices(ActorRef configManager) override;
    void StopServices() override;

    // AwaitableSyncStoreAdapter. Throw InvalidStateException without a remote key store.
    void FetchDataWithCallback(MessagePriority priority, const FetchQuery& query,
                               FutureMessage::CompleteCallback callback) override;
    void ApplyDataWithCallback(MessagePriority priority, StageKeyRangeData* data,
                               const StageStoreTime& time,
                               FutureMessage::CompleteCallback callback) override;
    void InvokeStageProcWithCallback(MessagePriority priority, const ProcParams& params,
                                     FutureMessage::CompleteCallback callback) override;
    FutureRef<FetchResult> FetchDataAsync(const FetchQuery& query) override;
    FutureRef<ApplyDataResult> ApplyDataAsync(StageKeyRangeData* data,
                                              const StageStoreTime& time) override;
    FutureRef<StageProcResult> InvokeStageProcAsync(const ProcParams& params) override;
    FetchResult AwaitFetchData(const FetchQuery& query) override;
    ApplyDataResult AwaitApplyData(StageKeyRangeData* data, const StageStoreTime& time) override;
    StageProcResult AwaitInvokeStageProc(const ProcParams& params) override;

    // SynchronizerControl, by the scheduler when there is one; without one Synchronize does
    // nothing and the status is (0, 100). Suspend and resume also switch SetEvictAll.
    void Synchronize() override;
    void SuspendSync() override;
    void ResumeSync() override;
    SyncStatus GetSyncStatus() const override;

    void SynchronizeAndReschedule() override;

    // Tells the scheduler, then evicts without a time bound and goes on-line, or bounds the
    // evictor and goes off-line.
    void OnHeartbeatChanged(bool online) override;

    // MetaStoreCacheControl, forwarded to the store.
    void RegisterRequestBuilder(RequestBuilder builder) override;
    void RegisterCachePrefetcher(std::unique_ptr<CachePrefetcher> prefetcher) override;
    void SetOfflineMode(bool offline) override;
    void SetEvictorEnabled(bool enabled) override;
    void DropCache() override;
    void PinRanges(const std::vector<TupleRange>& ranges, MetaStorePinType type) override;
    void UnpinRanges(const std::vector<TupleRange>& ranges) override;
    std::uint64_t GetPinnedRangesCount() const override;
    void FetchRange(const TupleRange& range) override;

    // MetaStoreEvictionControl, forwarded to the store.
    void SetEvictAll(bool evictAll) override;
    void EvictMetadata() override;
    std::uint32_t RegisterEvictionObserver(const std::function<bool(const TupleRange&)>& filter,
                                           std::shared_ptr<ActorRefBase> observer) override;
    void DeregisterEvictionObserver(std::uint32_t id) override;

    // StaleMetadata, forwarded to the registry. Throw InvalidStateException when there is none
    // (after a start that failed before the registry was made).
    std::uint32_t RegisterStaleMetaObserver(ActorRef observer) override;
    void DeregisterStaleMetaObserver(std::uint32_t id) override;

    // ClientMetaStoreInternal.
    void PeriodicFlush() override;
    void NotifyStaleMetadata() override;
    void FlushAccessTimes() override;

private:
    void CreateSynchronizationScheduler();
    void SubscribeToHeartbeat();
    void UnsubscribeFromHeartbeat();
    void StartPeriodicFlush();
    void ScheduleFlush();
    // The store; InvalidStateException when there is none.
    MetaStoreInterfaces& Store() const;
    const ActorRef& RemoteKeyStore() const;
    // Sends the call now at the priority, this actor being the sender.
    template <typename R, typename Method, typename... Args>
    FutureRef<R> SendNow(MessagePriority priority, Method method, Args&&... args);

    std::unique_ptr<SynchronizationScheduler> scheduler;
    std::unique_ptr<StaleMetaObserversRegistry> staleObservers;
    ActorRef remoteKeyStore;
    std::shared_ptr<Throttler> throttler;
    std::uint64_t flushIntervalSeconds = DefaultFlushIntervalSeconds;
};
