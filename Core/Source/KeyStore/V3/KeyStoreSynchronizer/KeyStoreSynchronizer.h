#pragma once

#include "Actors/ActorEvent.h"
#include "Actors/ActorRef.h"
#include "Actors/CallableActor.h"
#include "Actors/MessagePriority.h"
#include "Actors/Mutex.h"
#include "Actors/PromiseMessage.h"
#include "Common/FileSpace/VersionVector.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleIterator.h"
#include "KeyStore/Common/TupleRange.h"
#include "KeyStore/V3/KeyStoreSynchronizer/FullSyncState.h"
#include "KeyStore/V3/KeyStoreSynchronizer/PrioritySpacesConflicts.h"
#include "KeyStore/V3/KeyStoreSynchronizer/SyncStatusTracker.h"
#include "KeyStore/V3/KeyStoreSynchronizer/SynchronizerConfiguration.h"
#include "KeyStore/V3/KeyStoreSynchronizer/SynchronizerInterfaces.h"
#include "MetaStore/Common/ResolutionStrategy.h"
#include "MetaStore/Common/StaleMetadata.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "Service/ServiceBase/HeartbeatObserver.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace V3 {

// Keeps the client's local versioned key store and the hub's key store in step. Both serve
// KeyStoreUpdater; a run pulls what the hub has beyond the local sync time into the local store
// (the incremental stream and, in full-sync mode, the full-sync stream side by side), then pushes
// what the local store has beyond the hub's sync time. Runs repeat every "syncInterval" seconds
// once StartSyncingAllKeyspaces enabled them, while the hub session reports a connection and
// synchronisation is not suspended. Before that the host fetches the required metadata.
//
// Besides, the synchroniser settles conflicts of the priority key spaces for the local store (it
// registers itself there as their ResolutionStrategy), tells registered stale-metadata
// observers when a full sync starts and ends and when the first pull completed, reports a sync
// status and keeps counters.
//
// Runs never overlap: Synchronize and SynchronizeRequiredMetadata hold one actor mutex. A batch
// the local store refuses ends the run with the failure (logged at warning) and is fetched again
// by the next one: the local sync time has not moved past it.
class KeyStoreSynchronizer final
    : public CallableActor<SynchronizerControl, Synchronizer, SynchronizerInternal,
                           SynchronizerPerformance, StaleMetadata, HeartbeatObserver,
                           ResolutionStrategy>
{
public:
    static constexpr std::uint64_t DefaultMaxFetchSize = 2097152;
    static constexpr std::uint64_t DefaultSyncIntervalSeconds = 1;
    static constexpr const char* MaxFetchSizeKey = "keyStoreSynchronizer.maxFetchSize";
    static constexpr const char* SyncIntervalKey = "keyStoreSynchronizer.syncInterval";
    static constexpr const char* ServerSessionName = "ServerSession";

    // localStore serves KeyStoreUpdater, KeyStoreControl and ConflictResolvable; hubStore serves
    // KeyStoreUpdater. Reads both settings once; throws InvalidArgumentException when one is
    // not an unsigned number.
    KeyStoreSynchronizer(ActorRef localStore, ActorRef hubStore, NodeId ownNodeId,
                         const ConfigurationAccessor& configuration,
                         std::vector<std::uint8_t> prioritySpaces,
                         std::vector<Tuple> fetchPrefixes);
    ~KeyStoreSynchronizer() override;

    // SynchronizerControl. Synchronize throws InvalidStateException "Metadata synchronization is
    // currently turned off" while suspended, and rethrows the failure of a run.
    void Synchronize() override;
    void SuspendSync() override;
    void ResumeSync() override;
    SyncStatus GetSyncStatus() const override;

    // The stop hook waits for a running pass; messages reach the actor meanwhile (the pass's own
    // calls to itself, and callers told that synchronisation is off).
    void OnStart() override;
    void StopChildren() override;
    bool ReceivesWhileStopping() const override { return true; }

    void OnHeartbeatChanged(bool online) override;

    // Synchronizer.
    void SynchronizeRequiredMetadata() override;
    void StartSyncingAllKeyspaces() override;
    void ResetSyncProgress() override;

    // SynchronizerInternal.
    void StoreFullSyncLimit(const VersionVector& limit) override;
    VersionVector LoadFullSyncLimit() override;
    bool IsFullSyncModeActive() override;
    void SynchronizeAndScheduleNext() override;

    SynchronizerPerformanceParams GetPerformance() override;

    // StaleMetadata. Deregistering an unknown id throws InvalidArgumentException "Invalid
    // registration id".
    std::uint32_t RegisterStaleMetaObserver(ActorRef observer) override;
    void DeregisterStaleMetaObserver(std::uint32_t id) override;

    // ResolutionStrategy, for the priority key spaces.
    std::vector<TransactionUpdates>
    ResolveConflict(const TransactionConflictsProvider& conflicts) override;
    std::function<bool(const ConstTuple&)> GetConflictFilter() const override;

private:
    // The periodic hub calls travel in the lowest band, the start-up fetches above the local
    // calls.
    static constexpr MessagePriority HubPriority = -5;
    static constexpr MessagePriority LocalPriority = 0;
    static constexpr MessagePriority StartupPriority = 5;

    // One fetch stream of a pull.
    struct FetchContext
    {
        VersionVector start;
        VersionVector end;
        VersionVector prevGcTime;
        VersionVector gcTime;
        FutureRef<std::unique_ptr<TupleIterator>> pending;
    };

    std::uint64_t GetMaxFetchSize() const;
    void ScheduleNext();

    // The pull and its steps.
    void SynchronizeLocal();
    void RunPullLoop(FetchContext& incremental, FetchContext& fullSyncContext);
    void AwaitPendingFetches(FetchContext& fullSyncContext, FetchContext& incremental);
    bool FetchNextUpdates(FetchContext& incremental, FetchContext& fullSyncContext);
    void StartIncrementalFetch(FetchContext& context);
    void StartFullSyncFetch(FetchContext& context);
    void SendHubFetch(FetchContext& context);
    bool ProcessIncrementalUpdates(FetchContext& context);
    virtual bool ProcessFullSyncUpdates(FetchContext& context);
    bool UpdateLocal(VersionVector& start, const VersionVector& end, const VersionVector& localSync,
                     TupleIterator* updates);
    std::unique_ptr<TupleIterator> TakeFetched(FetchContext& context);
    static std::uint64_t CountEntries(TupleIterator& iterator);

    // The push.
    void SynchronizeRemote();
    void UpdateRemote(VersionVector& start, const VersionVector& end, TupleIterator* updates);

    // Required metadata.
    void ApplyPriorityKeySpaces(VersionVector& hubTime);
    void SynchronizeOwnUpdates(const VersionVector& hubTime);
    std::unique_ptr<TupleIterator> FetchOwnUpdates(VersionVector& start, VersionVector& end);

    void RegisterPriorityStrategies();
    void DeregisterPriorityStrategies();
    void RegisterWithSession();
    void DeregisterFromSession();

    void AwaitNotifyFullSyncStarted();
    void NotifyFullSyncFinished();
    void NotifyFirstSyncFinished();
    void NotifyStaleMetadataCleared();

    ActorRef localStore;
    ActorRef hubStore;
    NodeId ownNodeId;
    bool suspended = false;
    bool running = false;
    ActorEvent runFinished;
    bool connected = true;
    bool scheduled = false;
    bool firstPullPending = true;
    std::uint64_t maxFetchSize;
    std::uint64_t syncInterval;
    Mutex runMutex;
    bool syncAllKeyspaces = false;
    std::vector<TupleRange> priorityRanges;
    std::vector<Tuple> fetchPrefixes;
    std::unique_ptr<PrioritySpacesConflicts> priorityStrategy;
    FullSyncState fullSync;
    Mutex fullSyncMutex;
    SynchronizerPerformanceParams performance;
    std::unique_ptr<SyncStatusTracker> progress;
    std::vector<std::uint32_t> strategyIds;
    std::map<std::uint32_t, ActorRef> staleObservers;
    std::uint32_t nextObserverId = 1;
};

} // namespace V3
