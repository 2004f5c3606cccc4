#pragma once

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/ThresholdLogger.h"
#include "ConfigManager/Setting.h"
#include "KeyStore/Common/KeyStore.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "MetaStore/Common/CachePrefetcher.h"
#include "MetaStore/Common/FetchRequest.h"
#include "MetaStore/Common/MetaStoreInterfaces.h"
#include "MetaStore/Common/MetaStoreKvGenerator.h"
#include "MetaStore/Common/MetaStorePinType.h"
#include "MetaStore/Common/MetaStoreRangeUpdater.h"
#include "MetaStore/Common/MetaStoreStage.h"
#include "MetaStore/Common/MetaStoreUpdater.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/Common/StageCachePrefetcher.h"
#include "MetaStore/Common/StageFirstRecordFinder.h"
#include "MetaStore/Common/StageFirstRecordReader.h"
#include "MetaStore/Common/StageProcControl.h"
#include "MetaStore/Common/TupleKeyStoreWrapper.h"
#include "MetaStore/MetaStore/ClientMetaStoreParams.h"
#include "MetaStore/MetaStore/MetaStoreStats.h"

#include <deque>
#include <memory>
#include <vector>

class StageRangeFetch;
class StageStoredProc;

// The metadata store of one filespace as its users see it: a store of tuple keys and values over
// a chain of stages built on one byte key store. It holds no records itself; it routes. Reads go
// to the topmost stage offering StageAccessor, with the user's range boxed into the App key space
// and the answer shown unboxed; a commit turns the batch into one update set and makes one
// prepare pass and one commit pass through the topmost MetaStoreUpdater. Every other operation
// goes to the topmost stage offering the matching stage interface, translated into the stages'
// boxed terms where needed; when no stage offers it, the operation throws NotImplementedException
// "This operation is not implemented." unless its comment says otherwise.
//
// Built by adding stages bottom first (each new stage becomes the top) and linking them once;
// then opened, used and closed. Lives inside one actor and is called from its thread only: no
// locks. Nothing is caught: exceptions of the stages and the key store reach the caller.
class MetaStore : public MetaStoreInterfaces
{
public:
    // Takes the key store, the settings (may be null) and the read-only flag of the parameters; a
    // read-only store does not flush when it closes.
    explicit MetaStore(const ClientMetaStoreParams& params);

    // Closes an open store (flushing unless read-only), then unlinks every stage.
    ~MetaStore() override;

    MetaStore(const MetaStore&) = delete;
    MetaStore& operator=(const MetaStore&) = delete;

    // Puts the stage on top of the chain; an empty pointer is ignored.
    void AddStage(std::shared_ptr<MetaStoreStage> stage);

    // Links every stage to the store, its neighbours and the settings. Call once, after the last
    // AddStage and before Open.
    void LinkStages();

    // Runs Init and Open down the chain from the top stage, then finds the topmost stages offering
    // StageAccessor, MetaStoreUpdater, MetaStoreRangeUpdater, StageStoredProc and StageRangeFetch
    // (the last two until a stage is added or the stages linked again), has the topmost snapshot
    // stage load its snapshots, and takes the topmost prefetching stage's prefetcher context (when
    // it gives one) as the store's. Does nothing when open. An exception from a stage leaves the
    // store closed. Throws InvalidStateException without stages.
    void Open() override;

    // Runs Stop and Close down the chain, then flushes unless read-only. Does nothing when not
    // open.
    void Close() override;

    bool IsOpen() const { return opened; }

    std::shared_ptr<KeyStore> GetKeyStore() const override { return keyStore; }

    // A new, empty MetaStoreWriteBatch.
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override;
    // Makes what CreateWriteBatch makes. The batch holds nothing of the store until Commit, so the
    // factory stays valid on any thread, open or closed, even after the store is gone.
    TupleWriteBatchFactory GetWriteBatchFactory() const override;

    // Commits the batch: range updates first (through the range updater, dropped without one),
    // then one prepare and one commit pass over its update set. Between the two, a key the
    // batch required absent that the store holds throws KeyPresentException, and the commit pass
    // does not run. The batch is left empty and marked committed, also when a pass throws. REQUIRES: the batch was made by
    // CreateWriteBatch. Throws InvalidStateException when not open or no stage takes updates.
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override;

    // An iterator over the query's range of App keys, positioned on its first record. Throws
    // InvalidStateException when not open or no stage answers reads.
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override;
    std::unique_ptr<TupleIterator> GetIteratorInternal(const KeyRangeQuery& query) const;

    // The first record of the live range. When the topmost reading stage can find it without
    // iterators, read through it, counted and timed as an iterator; else through GetIterator.
    bool VisitFirst(const TupleRange& range, const RecordVisitor& visit) const override;
    bool VisitFirstInternal(const TupleRange& range, const RecordVisitor& visit) const;
    // Through VisitFirstInternal when the query reads its live range from the start, else the
    // iterator's first record.
    std::optional<KeyValue> GetFirstRecord(const KeyRangeQuery& query) const override;

    // The topmost stage offering SnapshotInternals answers the query; empty without one. Counted
    // and timed apart from the other reads.
    std::unique_ptr<TupleIterator>
    GetPhysicalSnapshotIterator(const KeyRangeQuery& query) const override;

    // Keeps the notifier (not owned), then hands it to the topmost stage offering
    // MetaStoreNotifierClient. The store keeps the notifier also when it throws.
    void SetNotifier(MetaStoreNotifierBase* notifier) override;
    MetaStoreNotifierBase* GetNotifier() const { return notifier; }

    // Writes pending state down to the key store through the updaters, timing the flush and
    // warning when flushes of the last minute grow long. Throws InvalidStateException when not
    // open or no stage takes updates.
    void Flush() override;

    // Pin or unpin each range (boxed into the App key space) through the range updater, then
    // commit what it added. REQUIRES: open. Throw NotImplementedException when no stage keeps
    // ranges.
    void PinRanges(const std::vector<TupleRange>& ranges, MetaStorePinType type) override;
    void UnpinRanges(const std::vector<TupleRange>& ranges) override;

    // The commit steps, also used by other store operations.
    void UpdateRanges(const RangeUpdates& ranges, MetaStoreUpdates* updates);
    void PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates);
    void CommitUpdates(const std::vector<MetaStoreUpdates*>& updates);

    const std::shared_ptr<MetaStoreStats>& GetStats() const { return stats; }

    // Keeps copies of the params' lists (unless they are the store's own), registers every index
    // and then every filter through the chain, then hands the params to the topmost stage offering
    // MetaStoreSetupControl, when there is one. Throws as the registrations do; what was
    // registered before stays registered.
    void SetUp(MetaStoreSetupParams& params) override;

    // Strategies go to the topmost stage offering ConflictResolvable, which also removes them by
    // id; the provider that asks them goes to the topmost stage offering MetaStoreConflict.
    std::uint32_t RegisterResolutionStrategy(const std::function<bool(const ConstTuple&)>& filter,
                                             std::shared_ptr<ActorRefBase> strategy) override;
    void DeregisterResolutionStrategy(std::uint32_t id) override;
    void SetConflictResolutionProvider(ConflictResolutionProvider* provider) override;

    // Translate into the stages' terms (the index and filter see only App records, the view's
    // range is boxed into the App space and its generators box their records) and hand over to
    // the topmost stage offering the matching interface.
    void RegisterIndex(const MetaStoreIndexBuilder& index) override;
    void RegisterGCFilter(const MetaStoreGCFilter& filter) override;
    using ViewFactory = MetaStoreKvGeneratorFactory;
    void RegisterView(const TupleRange& range, ViewFactory factory) override;

    // The changed settings go to the topmost stage applying settings only; nothing happens
    // without one.
    void OnSettingsChanged(const Config::SettingList& settings) override;

    // Calls the method on the topmost stage offering Interface and returns its result. Throws
    // NotImplementedException "This operation is not implemented." when no stage does.
    template <typename Interface, typename Result, typename... MethodArgs, typename... Args>
    Result InvokeStageMethod(Result (Interface::*method)(MethodArgs...), Args&&... args) const
    {
        return (RequireStage<Interface>().*method)(std::forward<Args>(args)...);
    }
    template <typename Interface, typename Result, typename... MethodArgs, typename... Args>
    Result InvokeStageMethod(Result (Interface::*method)(MethodArgs...) const, Args&&... args) const
    {
        return (RequireStage<Interface>().*method)(std::forward<Args>(args)...);
    }

    // Hand a request builder or a prefetcher written against tuples to the topmost prefetching
    // stage, translated into the stages' boxed terms; a prefetcher gets the store's prefetcher
    // context (null before an Open found one).
    void RegisterRequestBuilder(RequestBuilder builder) override;
    void RegisterCachePrefetcher(std::unique_ptr<CachePrefetcher> prefetcher) override;

    // The store's prefetcher context: made by the first Open whose prefetching stage gives a
    // stage context, kept until the store is destroyed (a later Open only gives it the new
    // stage context), so that registered prefetchers never hold a dangling context. Null before.
    CachePrefetcherContext* GetPrefetcherContext() const;

    // Sets the prefetcher's context and returns a stage prefetcher that owns it and hands it the
    // queries and fetched data of the App key space only, unboxed.
    static std::unique_ptr<StageCachePrefetcher>
    WrapCachePrefetcher(std::unique_ptr<CachePrefetcher> prefetcher,
                        CachePrefetcherContext* context);

    // Cache control, routed to the topmost stage offering StageCacheControl; FetchRange boxes the
    // range into the App key space.
    void SetOfflineMode(bool offline) override;
    void SetEvictorEnabled(bool enabled) override;
    void DropCache() override;
    std::uint64_t GetPinnedRangesCount() const override;
    void FetchRange(const TupleRange& range) override;

    // Eviction control, routed to the topmost stage offering StageEvictionControl. Without one,
    // RegisterEvictionObserver returns 0 and DeregisterEvictionObserver does nothing. A
    // registered observer hears only of evicted ranges of the App key space that its filter
    // accepts, unboxed, as an OnRangeEvicted call that is not awaited. Throws
    // InvalidArgumentException for an empty filter or observer when a stage would take them.
    void SetEvictAll(bool evictAll) override;
    void EvictMetadata() override;
    std::uint32_t RegisterEvictionObserver(const std::function<bool(const TupleRange&)>& filter,
                                           std::shared_ptr<ActorRefBase> observer) override;
    void DeregisterEvictionObserver(std::uint32_t id) override;

    // Garbage collection, routed to the topmost stage offering StageGCControl.
    bool PerformGC(std::uint64_t value) override;
    MetaStoreGCPerf GetGCPerf() const override;

    // Synchronisation, routed to the topmost stage offering the interface of the same name
    // (SyncStore, SyncStoreClient, MetaStoreSynchronizerTime, ClientSynchronizerControl).
    FetchResult FetchData(const FetchQuery& query) override;
    ApplyDataResult ApplyData(StageKeyRangeData* data, const StageStoreTime& time) override;
    StageProcResult InvokeStageProc(const ProcParams& params) override;
    void SetSyncStore(AwaitableSyncStoreAdapter* link) override;
    Version GetSynchronizerTime() const override;
    Version GetHubTimeLocal() const override;
    void Synchronize() override;
    void StopSynchronization() override;
    SynchronizerControl::SyncStatus GetSyncStatus() const override;

    // Stored procedures. InvokeProc runs a procedure through the topmost StageStoredProc stage
    // and InvokeRemoteProc through the topmost RemoteStageStoredProc stage; their answers are
    // copied into the users' terms and no longer depend on the stages. RegisterProcedure wraps
    // the definition (WrapProcDefinition) and hands it to the topmost StageProcControl stage.
    MetaStoreProcResult InvokeProc(const ProcParams& params) override;
    RemoteMetaStoreProcResult InvokeRemoteProc(const ProcParams& params) override;
    void RegisterProcedure(const std::string& name,
                           const MetaStoreProcDefinition& definition) override;
    void RegisterProcedure(const std::string& name, MetaStoreProcDefinition&& definition) override;

    // A stage-level procedure that runs the definition with a procedure host over this store:
    // reads take the store's read path, writes its commit, nested calls its InvokeProc and
    // InvokeRemoteProc; the host sees the params' fetch version, or the maximum version of node
    // 0 when they carry none. An empty definition throws std::bad_function_call when run.
    StageProcDefinition WrapProcDefinition(MetaStoreProcDefinition&& definition);

    // The time of the latest local change (MetaStoreModTime), the running checksum's state
    // (MetaStoreHashControl), a backup of the key store (MetaStoreBackup) and the removal of the
    // query's user records (StageUpgradeProcedure, the query boxed as for reads).
    Version GetModTime() const override;
    IntegrityCheckData GetIntegrityCheckData() const override;
    void Backup(const boost::filesystem::path& destination) override;
    void DropKeys(const KeyRangeQuery& query) override;

    // The performance report, gathered from the topmost stage reporting each part (zeros where
    // none does), the notifier's counters and the store's own counters; copies the key store's
    // outstanding flushes into the store's counters on the way.
    MetaStorePerf GetPerf() override;
    // The cache's size limit, stored size and pinned-range limit (zeros without a cache stage)
    // and the count of pinned ranges, which throws without a StageCacheControl stage.
    MetaStoreInfo GetInfo() override;
    // The key store's statistics.
    KeyStoreStats GetKeyStoreStats() const override;
    // Routed to the topmost stage offering MetaStoreCacheInternal.
    void FlushAccessTimes() override;

    // Snapshots, routed to the topmost stage offering the interface of the same name.
    SnapshotList CreateSnapshot(const std::string& name) override;
    SnapshotList CreateScheduledSnapshot(const std::string& name,
                                         const boost::uuids::uuid& scheduleId) override;
    SnapshotList DeleteSnapshot(std::uint32_t id) override;
    SnapshotList ListSnapshots() override;
    SnapshotStats GetSnapshotStats() const override;
    void CleanupSnapshots() override;
    SnapshotEntries RegisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) override;
    void DeregisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) override;
    void OnSnapshotChanged(SnapshotObservable::SnapshotEntry entry) override;

    // Stale metadata: the external listener goes to the topmost StaleMetaListenerClient stage;
    // the notice goes to the topmost StageStaleMetaListener stage, or nowhere without one.
    void SetExternalMetaListener(MetaStoreStaleNotifications* listener) override;
    void OnStaleMetadata() override;

    // Load figures, handed to the topmost stage offering MetaStoreLoadAdapter; nothing happens
    // without one.
    void SetFirstLoadValue(float value) override;
    void SetSecondLoadValue(float value) override;
    void ResetLoadValues() override;

    class CachePrefetcherContextImpl;
    class ProcHostStoreAdapter;

    // The topmost stage implementing Interface; null when none does.
    template <typename Interface>
    Interface* FindStage() const
    {
        return MetaStoreStage::FindStage<Interface>(topStage.get());
    }

private:
    void CommitPinUpdates(MetaStoreUpdates& updates);
    // The cached updater. Throws InvalidStateException when the store is not open or no stage
    // takes updates.
    MetaStoreUpdater& RequireUpdater() const;
    // The topmost stage offering Interface. Throws NotImplementedException "This operation is
    // not implemented." when none does.
    template <typename Interface>
    Interface& RequireStage() const
    {
        Interface* stage = FindStage<Interface>();
        if (stage == nullptr)
        {
            THROW_EXCEPTION(NotImplementedException("This operation is not implemented."));
        }
        return *stage;
    }

    std::shared_ptr<KeyStore> keyStore;
    std::shared_ptr<Settings> settings;
    bool readOnly;
    bool opened = false;
    StageAccessor* accessor = nullptr;
    // The accessor itself when it reads single records without iterators, else null.
    StageFirstRecordReader* firstRecordReader = nullptr;
    // The road of the topmost accessor when it is a stage above the adapter.
    StageFirstRecordFinder* firstRecordFinder = nullptr;
    MetaStoreUpdater* updater = nullptr;
    MetaStoreRangeUpdater* rangeUpdater = nullptr;
    // The stages every procedure call needs: each search walks the chain with a dynamic_cast per
    // stage, and a call made two. Found by Open; searched for again while `procedureStagesFound`
    // is false (before Open, after a stage was added or the stages were linked again).
    StageStoredProc* storedProcStage = nullptr;
    StageRangeFetch* rangeFetchStage = nullptr;
    bool procedureStagesFound = false;
    std::vector<MetaStoreIndexBuilder> indexBuilders;
    std::vector<MetaStoreGCFilter> gcFilters;
    std::shared_ptr<MetaStoreStage> topStage;
    std::deque<std::shared_ptr<MetaStoreStage>> stages;
    MetaStoreNotifierBase* notifier = nullptr;
    std::unique_ptr<CachePrefetcherContextImpl> prefetcherContext;
    ThresholdLogger flushDurationLogger;
    std::shared_ptr<MetaStoreStats> stats;
};

// The store as a stored procedure sees it: writes and flushes are the store's own, reads take the
// store's read path directly. Does not own the store.
class MetaStore::ProcHostStoreAdapter : public TupleKeyStoreWrapper
{
public:
    explicit ProcHostStoreAdapter(MetaStore* store)
        : store(store)
    {}

    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override;
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override;
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override;
    bool VisitFirst(const TupleRange& range, const RecordVisitor& visit) const override;
    void Flush() override;
    TupleKeyStore* GetWrappedStore() const override;

private:
    MetaStore* store;
};
