#pragma once

// A recording stand-in for the metadata store actor of a filespace, for tests that look at the
// order and the priorities of what the file-system actor asks of it. Its key store is an
// in-memory one; every registration is kept (ids count from 1) and every call is written to the
// shared log as "MetaStore.<operation>" with the priority it is served at (the key-store traffic
// only while `recordKeyStore` is set). A call listed in the log's failing set throws.

#include "Actors/CallableActor.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreControl.h"
#include "MetaStore/Common/ConflictResolvable.h"
#include "MetaStore/Common/MetaStoreBase.h"
#include "MetaStore/Common/MetaStoreCacheControl.h"
#include "MetaStore/Common/MetaStoreEvictionControl.h"
#include "MetaStore/Common/MetaStoreObservable.h"
#include "MetaStore/Common/MetaStoreProcControl.h"
#include "MetaStore/Common/SnapshotInternals.h"
#include "MetaStore/Common/StaleMetadata.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "Support/FileSystem/CallLog.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class RecordingMetaStore
    : public CallableActor<TupleKeyStore, MetaStoreBase, SnapshotInternals, MetaStoreObservable,
                           MetaStoreEvictionControl, ConflictResolvable, StaleMetadata,
                           MetaStoreCacheControl, MetaStoreProcControl, SynchronizerControl,
                           V3::KeyStoreControl>
{
public:
    explicit RecordingMetaStore(std::shared_ptr<CallLog> log);

    // TupleKeyStore, over the in-memory store.
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override;
    // While `offerBatchFactory` is set, a factory of the in-memory store's batches that counts
    // them in `factoryBatches`; empty otherwise. Logged as "MetaStore.GetWriteBatchFactory" only
    // while offered, so the logs of a store without one stay as they were.
    TupleWriteBatchFactory GetWriteBatchFactory() const override;
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override;
    // Remembers the query in `queries`.
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override;
    void Flush() override;

    // Answers an empty result; the parameters are kept in `procedureCalls`.
    MetaStoreProcResult InvokeProc(const ProcParams& params) override;
    std::unique_ptr<TupleIterator>
    GetPhysicalSnapshotIterator(const KeyRangeQuery& query) const override;

    std::uint32_t RegisterObserver(const std::function<bool(const ConstTuple&)>& filter,
                                   ActorRef observer, Scope scope) override;
    // Throws InvalidArgumentException "Invalid registration id" for an id not registered.
    void DeregisterObserver(std::uint32_t id) override;

    void SetEvictAll(bool evictAll) override;
    void EvictMetadata() override;
    std::uint32_t RegisterEvictionObserver(const std::function<bool(const TupleRange&)>& filter,
                                           std::shared_ptr<ActorRefBase> observer) override;
    void DeregisterEvictionObserver(std::uint32_t id) override;

    std::uint32_t RegisterResolutionStrategy(const std::function<bool(const ConstTuple&)>& filter,
                                             std::shared_ptr<ActorRefBase> strategy) override;
    void DeregisterResolutionStrategy(std::uint32_t id) override;

    std::uint32_t RegisterStaleMetaObserver(ActorRef observer) override;
    // Throws InvalidArgumentException "Invalid registration id" for an id not registered.
    void DeregisterStaleMetaObserver(std::uint32_t id) override;

    void RegisterRequestBuilder(RequestBuilder builder) override;
    void RegisterCachePrefetcher(std::unique_ptr<CachePrefetcher> prefetcher) override;
    void SetOfflineMode(bool offline) override;
    void SetEvictorEnabled(bool enabled) override;
    void DropCache() override;
    // Keeps the ranges in `pinned`.
    void PinRanges(const std::vector<TupleRange>& ranges, MetaStorePinType type) override;
    void UnpinRanges(const std::vector<TupleRange>& ranges) override;
    std::uint64_t GetPinnedRangesCount() const override;
    // Keeps the range in `fetched`.
    void FetchRange(const TupleRange& range) override;

    void RegisterProcedure(const std::string& name,
                           const MetaStoreProcDefinition& definition) override;
    void RegisterProcedure(const std::string& name, MetaStoreProcDefinition&& definition) override;

    void Synchronize() override;
    void SuspendSync() override;
    void ResumeSync() override;
    SyncStatus GetSyncStatus() const override;

    // lastInRange when set; NotImplementedException "This operation is not implemented." (as
    // from a store that does not serve it) otherwise.
    std::pair<MutableBuffer, MutableBuffer>
    GetLastRecordInRange(std::uint8_t kind, const TupleRange& range) const override;
    // The other operations of V3::KeyStoreControl are recorded and answered
    // NotImplementedException, as a store of an older filespace version answers them.
    void FlushAndReschedule() override;
    void ScheduleGCIteration(std::uint64_t delayMs, std::uint64_t value) override;
    void PerformGCIteration(std::uint64_t value) override;
    void UpdateGCSettings(Settings* settings) override;
    Version ApplyFullSyncUpdates(TupleIterator* updates, const VersionVector& updateTime,
                                 const Version& progress, const VersionVector& limit,
                                 V3::FullSyncStats* stats) override;
    void StoreNodeVersionVector(const VersionVector& vector) override;
    VersionVector LoadNodeVersionVector() const override;
    Version GetKeyVersion(const ConstTuple& key) override;
    KeyStoreStats GetStats() override;
    V3::VersionedKeyStoreStats GetVersionedStats() override;
    void AddLocalUpdateHandler(V3::KeyUpdateHandler handler) override;
    void AddRemoteUpdateHandler(V3::KeyUpdateHandler handler) override;
    void ClearLocalRange(const KeyRangeQuery& query) override;
    void RegisterConfigManager(ActorRef configManager) override;

    bool recordKeyStore = true;
    bool offerBatchFactory = false;
    std::shared_ptr<std::atomic<int>> factoryBatches = std::make_shared<std::atomic<int>>(0);
    std::optional<std::pair<std::string, std::string>> lastInRange;
    // Answers for one record kind in place of lastInRange.
    std::map<std::uint8_t, std::pair<std::string, std::string>> lastInRangeOfKind;

    TupleMemKeyStore store;
    mutable std::vector<KeyRangeQuery> queries;
    std::vector<ProcParams> procedureCalls;
    // Live registrations by id.
    std::map<std::uint32_t, ActorRef> observers;
    // The filter of each registration, live or dropped.
    std::map<std::uint32_t, std::function<bool(const ConstTuple&)>> observerFilters;
    std::map<std::uint32_t, std::shared_ptr<ActorRefBase>> evictionObservers;
    std::map<std::uint32_t, std::shared_ptr<ActorRefBase>> strategies;
    std::map<std::uint32_t, ActorRef> staleObservers;
    std::vector<std::string> procedures;
    std::vector<TupleRange> pinned;
    std::vector<TupleRange> fetched;
    std::uint32_t requestBuilders = 0;
    std::uint32_t prefetchers = 0;

private:
    void Record(const std::string& operation) const;
    [[noreturn]] void RecordNotServed(const std::string& operation) const;
    void RecordKeyStore(const std::string& operation) const;
    std::uint32_t NextId() { return ++lastId; }

    std::shared_ptr<CallLog> log;
    std::uint32_t lastId = 0;
};
