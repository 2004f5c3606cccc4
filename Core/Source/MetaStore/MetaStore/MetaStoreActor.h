#pragma once

#include "Actors/CallableActor.h"
#include "Actors/CompletionSignal.h"
#include "Actors/Mutex.h"
#include "ConfigManager/ConfigObserver.h"
#include "MetaStore/Common/ConflictResolutionProvider.h"
#include "MetaStore/Common/MetaStoreBase.h"
#include "MetaStore/Common/MetaStoreInterfaces.h"
#include "MetaStore/Common/MetaStoreObservable.h"
#include "MetaStore/Common/MetaStorePing.h"
#include "MetaStore/Common/Settings.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class EventTracer;
class MetaStoreNotifier;

// The actor that owns one metadata store and through which every other component reaches it, so
// that the store is used from this actor's fiber only. Each served call is passed on to the
// store's operation of the same name; around that the actor keeps the registry of update
// observers, asks resolution strategies' actors on the store's behalf, runs backups on the
// worker pool, records the synchronisation calls on the "metastore" event tracer and profiles the
// procedure and iterator calls. No iterator over the live store leaves the actor: GetIterator
// answers an in-memory copy bounded by the query's limits. Read-type calls run without a key-store
// read transaction of their own.
//
// Local only: this actor serves the store's internals and must never be among the actors that a
// transport delivers messages from remote peers to.
//
// A call reaching the actor before it started, after it stopped or after a failed start fails
// with ActorStoppedException (the message is a dead letter). An operation that finds no store or
// no observer registry (run directly, or after a derived actor carried on from a failed start)
// throws InvalidStateException.
class MetaStoreActor
    : public CallableActor<TupleKeyStore, MetaStoreSetupControl, MetaStoreBase, SyncStore,
                           MetaStoreObservable, ConflictResolvable, MetaStoreViewControl,
                           MetaStoreIndexControl, MetaStoreProcControl, MetaStoreControlInternal,
                           MetaStoreBackup, UpgradeProcedure, SnapshotManagerBase, SnapshotCleanup,
                           SnapshotInternals, SnapshotObservable, SnapshotObserver,
                           MetaStoreGCControl, MetaStoreModTime, MetaStoreSynchronizerTime,
                           MetaStoreLoadAdapter, MetaStorePing, Config::ConfigObserver>,
      public ConflictResolutionProvider
{
public:
    // Takes the store over (not opened yet) and keeps the settings (may be null) for a derived
    // actor; makes this actor the store's conflict-resolution provider. A store none of whose
    // stages resolves conflicts is accepted. Throws InvalidArgumentException for a null store.
    MetaStoreActor(std::unique_ptr<MetaStoreInterfaces> store, std::shared_ptr<Settings> settings);
    ~MetaStoreActor() override;

    MetaStoreActor(const MetaStoreActor&) = delete;
    MetaStoreActor& operator=(const MetaStoreActor&) = delete;

    // Opens the store, takes the "metastore" tracer, makes a new observer registry (dropping the
    // registrations of an earlier run) and hands it to the store, then posts a CleanupSnapshots
    // call to itself without waiting for it. An exception leaves with the later steps not run.
    // Throws InvalidStateException when the store is gone (a restart after a stop).
    void OnStart() override;

    // Runs OnStop.
    void StopChildren() override;

    // Cancels running backups and waits until they have returned, closes the store (a failure
    // is logged) and releases it, releases the observer registry, then stops the children.
    virtual void OnStop();

    // TupleKeyStore. GetIterator answers a copy of the store's records from where the store's
    // iterator stands, at most the query's key count and never more key and value bytes than its
    // size limit; HasMore tells whether the store had more.
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override;
    // The store's factory, made by the store serving now; a replacement store comes only at
    // start, before any call is served.
    TupleWriteBatchFactory GetWriteBatchFactory() const override;
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override;
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override;
    // The store's own answer.
    std::optional<KeyValue> GetFirstRecord(const KeyRangeQuery& query) const override;
    void Flush() override;

    void SetUp(MetaStoreSetupParams& params) override;
    MetaStoreProcResult InvokeProc(const ProcParams& params) override;

    // SyncStore, each call recorded as a BEGIN and an END event on the tracer while it records,
    // also when the store throws.
    FetchResult FetchData(const FetchQuery& query) override;
    ApplyDataResult ApplyData(StageKeyRangeData* data, const StageStoreTime& time) override;
    StageProcResult InvokeStageProc(const ProcParams& params) override;

    // Update observers, kept by this actor's registry: they hear of the store's remote updates
    // until deregistered or the actor stops.
    std::uint32_t RegisterObserver(const std::function<bool(const ConstTuple&)>& filter,
                                   ActorRef observer, Scope scope) override;
    void DeregisterObserver(std::uint32_t id) override;

    std::uint32_t RegisterResolutionStrategy(const std::function<bool(const ConstTuple&)>& filter,
                                             std::shared_ptr<ActorRefBase> strategy) override;
    void DeregisterResolutionStrategy(std::uint32_t id) override;

    void RegisterView(const TupleRange& range, MetaStoreKvGeneratorFactory factory) override;
    void RegisterIndex(const MetaStoreIndexBuilder& index) override;
    void RegisterProcedure(const std::string& name,
                           const MetaStoreProcDefinition& definition) override;
    void RegisterProcedure(const std::string& name, MetaStoreProcDefinition&& definition) override;

    MetaStorePerf GetPerf() override;
    KeyStoreStats GetKeyStoreStats() const override;
    MetaStoreInfo GetInfo() override;
    IntegrityCheckData GetIntegrityCheckData() const override;
    void FlushAccessTimes() override;

    // Runs the store's backup on a worker of the worker pool while this actor serves other
    // calls; the backup holds a share of the store, and a stop cancels it and waits for it.
    // Throws what the backup throws, InvalidStateException outside an actor system.
    void Backup(const boost::filesystem::path& destination) override;

    void DropKeys(const KeyRangeQuery& query) override;

    SnapshotList CreateSnapshot(const std::string& name) override;
    SnapshotList CreateScheduledSnapshot(const std::string& name,
                                         const boost::uuids::uuid& scheduleId) override;
    SnapshotList DeleteSnapshot(std::uint32_t id) override;
    SnapshotList ListSnapshots() override;
    SnapshotStats GetSnapshotStats() const override;
    void CleanupSnapshots() override;
    // Handed out as the store gives it: it reads a snapshot, not the live records.
    std::unique_ptr<TupleIterator>
    GetPhysicalSnapshotIterator(const KeyRangeQuery& query) const override;
    SnapshotEntries RegisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) override;
    void DeregisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) override;
    void OnSnapshotChanged(SnapshotObservable::SnapshotEntry entry) override;

    bool PerformGC(std::uint64_t value) override;
    MetaStoreGCPerf GetGCPerf() const override;
    Version GetModTime() const override;
    Version GetSynchronizerTime() const override;
    Version GetHubTimeLocal() const override;

    void SetFirstLoadValue(float value) override;
    void SetSecondLoadValue(float value) override;
    void ResetLoadValues() override;

    // Returns at once, unless the debug point "MetaStoreActor.Ping.Delay" is armed: then its
    // action runs first (a delay blocks the actor's thread).
    void Ping() override;

    void OnConfigChanged(const Config::SettingList& settings) override;

    // Asks the strategy's actor (a ResolutionStrategy) by message, at the priority of the call
    // being handled, and waits for its answer; the conflicts are read in place while this actor
    // waits. Throws what the strategy throws, InvalidArgumentException for a null strategy.
    // REQUIRES: called on a task of this actor.
    std::vector<TransactionUpdates>
    RequestResolution(TransactionConflictsProvider& conflicts,
                      std::shared_ptr<ActorRefBase> strategy) override;

protected:
    // The store, or null after a stop.
    const std::shared_ptr<MetaStoreInterfaces>& GetMetaStore() const { return metaStore; }

    // Puts another store in place of the current one, which is released without being closed:
    // meant for the failed-state store after a failed start, so the new store is not made to ask
    // this actor for resolutions. Throws InvalidArgumentException for a null store and
    // InvalidStateException while a backup runs.
    void SetMetaStore(std::unique_ptr<MetaStoreInterfaces> store);

    const std::shared_ptr<Settings>& GetSettings() const { return settings; }

private:
    // The store; throws InvalidStateException "The metadata store is not available." when none.
    MetaStoreInterfaces& Store() const;
    // The observer registry; throws InvalidStateException when the actor is not running.
    MetaStoreNotifier& Notifier() const;
    // Hands the store this actor as provider, unless no stage of the store takes one.
    void InstallConflictProvider();
    // Cancels the running backups (as far as the key store can) and waits until they returned.
    void AwaitBackups();

    std::shared_ptr<MetaStoreInterfaces> metaStore;
    std::shared_ptr<Settings> settings;
    std::unique_ptr<MetaStoreNotifier> notifier;
    EventTracer* tracer = nullptr;
    std::size_t runningBackups = 0;
    CompletionSignal backupsFinished;
    // Held by every call that changes the store (Commit, ApplyData, InvokeProc, DropKeys) for its
    // whole run: a call parked inside the store (ApplyData waiting for a resolution strategy)
    // would otherwise let another change, or the stop's close, run in the middle of it. Reads
    // stay served meanwhile.
    Mutex storeChanges;
};
