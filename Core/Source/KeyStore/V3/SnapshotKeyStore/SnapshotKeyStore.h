#pragma once

#include "Actors/CallableActor.h"
#include "ConfigManager/ConfigObserver.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotControl.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotKeyStoreInternal.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotManager.h"
#include "KeyStore/V3/VersionedKeyStore/AtomicCounterTable.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreControl.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdater.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStore.h"
#include "MetaStore/Common/ConflictResolvable.h"
#include "MetaStore/Common/MetaStoreBackup.h"
#include "MetaStore/Common/MetaStoreObservable.h"
#include "MetaStore/Common/MetaStoreObserver.h"
#include "MetaStore/Common/SnapshotCleanup.h"
#include "MetaStore/Common/SnapshotManagerBase.h"
#include "MetaStore/Common/SnapshotObservable.h"
#include "Node/AtomicCounterBase.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace V3 {

// The actor that hosts a filespace's versioned key store ("GlobalKeystore") when the filespace
// is opened on its snapshots. It serves the six store interfaces of the plain key-store actor,
// forwarded to the owned store, and the snapshot side: a GetIterator whose query names a
// snapshot is answered by the snapshot merge iterator, in one batch within the query's limits;
// the owned snapshot manager's interfaces are forwarded to it; remote changes of the snapshot
// information records reach the manager through an observer registration on the store. Local
// ranges that hold snapshotted keys are not cleared, and the atomic counters are served only
// with a counter table.
//
// The store is served between the start step and the stop step: before and after, its
// operations fail with ActorStoppedException, and the flush cycle's late calls do nothing.
// Everything runs on the actor's fiber, one message at a time.
class SnapshotKeyStore final
    : public CallableActor<AtomicCounterBase, TupleKeyStore, KeyStoreUpdater, KeyStoreControl,
                           MetaStoreBackup, MetaStoreObservable, ConflictResolvable,
                           SnapshotControl, SnapshotManagerBase, SnapshotCleanup, MetaStoreObserver,
                           SnapshotObservable, Config::ConfigObserver>,
      public SnapshotKeyStoreInternal
{
public:
    // Takes over the store, the snapshot manager (built over that store) and the counter table
    // (may be null); `isSnapshotKey` tells which user keys the snapshots keep. Starts nothing.
    // Throws InvalidArgumentException without a store, a manager or a predicate.
    SnapshotKeyStore(std::unique_ptr<VersionedKeyStore> store,
                     std::unique_ptr<SnapshotManager> manager,
                     std::unique_ptr<AtomicCounterTable> counters,
                     std::function<bool(const ConstTuple&)> isSnapshotKey);
    // Does not flush: only the stop step does.
    ~SnapshotKeyStore() override;

    // AtomicCounterBase: forwarded to the counter table; without one each throws
    // InvalidStateException "No atomic counter".
    std::int64_t Exchange(const std::string& name, std::int64_t value) override;
    std::int64_t Increment(const std::string& name, std::int64_t value) override;
    std::int64_t ClampToMin(const std::string& name, std::int64_t value) override;
    void SetNodeIdReservedCount(std::int64_t count) override;

    // Loads the counter table, starts the store, opens the manager, sends this actor a call of
    // CleanupSnapshots and registers as observer of the snapshot information records. A second
    // start step does nothing. A failure passes to the host and leaves the actor unstarted.
    void OnStart() override;
    // Deregisters the observer, closes the manager and stops the store with a final flush.
    void StopChildren() override;

    // TupleKeyStore. GetIterator with the live snapshot id reads the store; with any other id
    // it reads that snapshot, at most one batch of the query's limits (HasMore: continue with a
    // new query), and throws SnapshotDoesNotExistException for an id the manager does not list.
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override;
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override;
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override;
    void Flush() override;

    // Runs the store's backup on the worker pool while the actor serves other calls.
    void Backup(const boost::filesystem::path& destination) override;

    // KeyStoreUpdater.
    VersionVector GetSyncTime() override;
    std::unique_ptr<TupleIterator> FetchUpdates(VersionVector* startTime, VersionVector* endTime,
                                                std::uint64_t maxFetchSize, VersionVector* gcTime,
                                                const FetchUpdatesOptions& options) override;
    std::uint64_t ApplyUpdates(TupleIterator* updates, const VersionVector& updateTime,
                               const VersionVector& endTime) override;
    std::unique_ptr<TupleIterator> FetchRanges(const std::vector<TupleRange>& ranges,
                                               VersionVector* syncTime,
                                               const FetchRangesOptions& options) override;
    void ApplyRanges(TupleIterator* pairs, const VersionVector& syncTime) override;

    // KeyStoreControl. FlushAndReschedule and PerformGCIteration do nothing outside service.
    void FlushAndReschedule() override;
    void ScheduleGCIteration(std::uint64_t delayMs, std::uint64_t value) override;
    void PerformGCIteration(std::uint64_t value) override;
    void UpdateGCSettings(Settings* settings) override;

    std::uint32_t RegisterResolutionStrategy(const std::function<bool(const ConstTuple&)>& filter,
                                             std::shared_ptr<ActorRefBase> strategy) override;
    void DeregisterResolutionStrategy(std::uint32_t id) override;

    std::uint32_t RegisterObserver(const std::function<bool(const ConstTuple&)>& filter,
                                   ActorRef observer, Scope scope) override;
    void DeregisterObserver(std::uint32_t id) override;

    Version ApplyFullSyncUpdates(TupleIterator* updates, const VersionVector& updateTime,
                                 const Version& progress, const VersionVector& limit,
                                 FullSyncStats* stats) override;
    void StoreNodeVersionVector(const VersionVector& vector) override;
    VersionVector LoadNodeVersionVector() const override;
    Version GetKeyVersion(const ConstTuple& key) override;
    KeyStoreStats GetStats() override;
    VersionedKeyStoreStats GetVersionedStats() override;
    std::pair<MutableBuffer, MutableBuffer>
    GetLastRecordInRange(std::uint8_t kind, const TupleRange& range) const override;
    void AddLocalUpdateHandler(KeyUpdateHandler handler) override;
    void AddRemoteUpdateHandler(KeyUpdateHandler handler) override;
    // Throws NotImplementedException "ClearLocalRange for snapshotted keys is not implemented"
    // when the snapshots keep the query's begin key or its end key; only the bounds are tested.
    void ClearLocalRange(const KeyRangeQuery& query) override;
    // Registers this actor for the configuration target "FsMigration" and hands the target's
    // settings to the manager, which is told of every later change too.
    void RegisterConfigManager(ActorRef configManager) override;

    // MetaStoreObserver: each update goes to the manager while this actor is registered.
    void OnRemoteUpdates(MetaStoreTransaction transaction) override;

    // SnapshotControl.
    void CheckSnapshots() override;
    std::unique_ptr<KeyStoreIterator> GetSnapshotKeysIterator(const KeyRange& range) override;

    // SnapshotObservable, SnapshotManagerBase, SnapshotCleanup and Config::ConfigObserver: the
    // manager's.
    SnapshotEntries RegisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) override;
    void DeregisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) override;
    SnapshotList CreateSnapshot(const std::string& name) override;
    SnapshotList CreateScheduledSnapshot(const std::string& name,
                                         const boost::uuids::uuid& scheduleId) override;
    SnapshotList DeleteSnapshot(std::uint32_t id) override;
    SnapshotList ListSnapshots() override;
    SnapshotStats GetSnapshotStats() const override;
    void CleanupSnapshots() override;
    void OnConfigChanged(const Config::SettingList& settings) override;

    // SnapshotKeyStoreInternal: the manager's lookups and raw cursors of the underlying store.
    VersionVector GetSnapshotVersion(std::uint32_t snapshotId) const override;
    std::vector<std::uint32_t> GetSnapshotChain(std::uint32_t snapshotId) const override;
    std::unique_ptr<KeyStoreIterator> GetInnerIterator(const KeyRange& range) const override;
    std::shared_ptr<KeyComparator> GetComparator() const override;

private:
    // The store while the actor serves it. Throws ActorStoppedException before the start step
    // and after the stop step.
    VersionedKeyStore& Store() const;
    AtomicCounterTable& Counters() const;

    std::unique_ptr<VersionedKeyStore> store;
    std::unique_ptr<SnapshotManager> manager;
    std::unique_ptr<AtomicCounterTable> counters;
    std::function<bool(const ConstTuple&)> isSnapshotKey;
    std::uint32_t observerId = 0;
    bool started = false;
};

} // namespace V3
