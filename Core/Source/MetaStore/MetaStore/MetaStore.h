#pragma once

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/ThresholdLogger.h"
#include "ConfigManager/Setting.h"
#include "KeyStore/Common/KeyStore.h"
#include "MetaStore/Common/CachePrefetcher.h"
#include "MetaStore/Common/ConflictResolvable.h"
#include "MetaStore/Common/FetchRequest.h"
#include "MetaStore/Common/MetaStoreKvGenerator.h"
#include "MetaStore/Common/MetaStoreNotifierClient.h"
#include "MetaStore/Common/MetaStorePinType.h"
#include "MetaStore/Common/MetaStoreRangeUpdater.h"
#include "MetaStore/Common/MetaStoreSetupControl.h"
#include "MetaStore/Common/MetaStoreStage.h"
#include "MetaStore/Common/MetaStoreUpdater.h"
#include "MetaStore/Common/SnapshotInternals.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/Common/StageCachePrefetcher.h"
#include "MetaStore/Common/TupleKeyStore.h"
#include "MetaStore/Common/TupleKeyStoreWrapper.h"
#include "MetaStore/MetaStore/ClientMetaStoreParams.h"
#include "MetaStore/MetaStore/MetaStoreStats.h"

#include <deque>
#include <memory>
#include <vector>

// The metadata store of one filespace as its users see it: a store of tuple keys and values over
// a chain of stages built on one byte key store. It holds no records itself; it routes. Reads go
// to the topmost stage offering StageAccessor, with the user's range boxed into the App key space
// and the answer shown unboxed; a commit turns the batch into one update set and makes one
// prepare pass and one commit pass through the topmost MetaStoreUpdater.
//
// Built by adding stages bottom first (each new stage becomes the top) and linking them once;
// then opened, used and closed. Lives inside one actor and is called from its thread only: no
// locks. Nothing is caught: exceptions of the stages and the key store reach the caller.
class MetaStore : public TupleKeyStore,
                  public MetaStoreSetupControl,
                  public ConflictResolvable,
                  public MetaStoreNotifierClient,
                  public SnapshotInternals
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
    // StageAccessor, MetaStoreUpdater and MetaStoreRangeUpdater, has the topmost snapshot stage
    // load its snapshots, and takes the topmost prefetching stage's prefetcher context (when it
    // gives one) as the store's. Does nothing when open. An exception from a stage leaves the
    // store closed. Throws InvalidStateException without stages.
    void Open();

    // Runs Stop and Close down the chain, then flushes unless read-only. Does nothing when not
    // open.
    void Close();

    bool IsOpen() const { return opened; }

    std::shared_ptr<KeyStore> GetKeyStore() const { return keyStore; }

    // A new, empty MetaStoreWriteBatch.
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override;

    // Commits the batch: range updates first (through the range updater, dropped without one),
    // then one prepare and one commit pass over its update set. The batch is left empty and
    // marked committed, also when a pass throws. REQUIRES: the batch was made by
    // CreateWriteBatch. Throws InvalidStateException when not open or no stage takes updates.
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override;

    // An iterator over the query's range of App keys, positioned on its first record. Throws
    // InvalidStateException when not open or no stage answers reads.
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override;
    std::unique_ptr<TupleIterator> GetIteratorInternal(const KeyRangeQuery& query) const;

    // The topmost stage offering SnapshotInternals answers the query; empty without one. Counted
    // and timed apart from the other reads.
    std::unique_ptr<TupleIterator>
    GetPhysicalSnapshotIterator(const KeyRangeQuery& query) const override;

    // Keeps the notifier (not owned), then hands it to the topmost stage offering
    // MetaStoreNotifierClient. Throws NotImplementedException "This operation is not
    // implemented." when none does; the store keeps the notifier all the same.
    void SetNotifier(MetaStoreNotifierBase* notifier) override;
    MetaStoreNotifierBase* GetNotifier() const { return notifier; }

    // Writes pending state down to the key store through the updaters, timing the flush and
    // warning when flushes of the last minute grow long. Throws InvalidStateException when not
    // open or no stage takes updates.
    void Flush() override;

    // Pin or unpin each range (boxed into the App key space) through the range updater, then
    // commit what it added. REQUIRES: open. Throw NotImplementedException when no stage keeps
    // ranges.
    void PinRanges(const std::vector<TupleRange>& ranges, MetaStorePinType type);
    void UnpinRanges(const std::vector<TupleRange>& ranges);

    // The commit steps, also used by other store operations.
    void UpdateRanges(const RangeUpdates& ranges, MetaStoreUpdates* updates);
    void PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates);
    void CommitUpdates(const std::vector<MetaStoreUpdates*>& updates);

    const std::shared_ptr<MetaStoreStats>& GetStats() const { return stats; }

    // Keeps copies of the params' lists (unless they are the store's own), registers every index
    // and then every filter through the chain, then hands the params to the topmost stage offering
    // MetaStoreSetupControl, when there is one. Throws NotImplementedException as the
    // registrations do; what was registered before stays registered.
    void SetUp(MetaStoreSetupParams& params) override;

    // The topmost stage offering ConflictResolvable registers or removes the strategy. Throw
    // NotImplementedException "This operation is not implemented." when none does.
    std::uint32_t RegisterResolutionStrategy(const std::function<bool(const ConstTuple&)>& filter,
                                             std::shared_ptr<ActorRefBase> strategy) override;
    void DeregisterResolutionStrategy(std::uint32_t id) override;

    // Translate into the stages' terms (the index and filter see only App records, the view's
    // range is boxed into the App space and its generators box their records) and hand over to
    // the topmost stage offering the matching interface. Throw NotImplementedException "This
    // operation is not implemented." when none does.
    void RegisterIndex(const MetaStoreIndexBuilder& index);
    void RegisterGCFilter(const MetaStoreGCFilter& filter);
    using ViewFactory =
        std::function<std::unique_ptr<MetaStoreKvGenerator>(TupleKeyStore*, const TupleRange&)>;
    void RegisterView(const TupleRange& range, ViewFactory factory);

    // The changed settings go to the topmost stage applying settings only; nothing happens
    // without one.
    void OnSettingsChanged(const Config::SettingList& settings);

    // The key store's statistics.
    KeyStoreStats GetKeyStoreStats() const;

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
    // context (null before an Open found one). Throw NotImplementedException "This operation is
    // not implemented." when no stage prefetches.
    void RegisterRequestBuilder(RequestBuilder builder);
    void RegisterCachePrefetcher(std::unique_ptr<CachePrefetcher> prefetcher);

    // The store's prefetcher context; null until an Open found a stage that gives one.
    CachePrefetcherContext* GetPrefetcherContext() const;

    // Sets the prefetcher's context and returns a stage prefetcher that owns it and hands it the
    // queries and fetched data of the App key space only, unboxed.
    static std::unique_ptr<StageCachePrefetcher>
    WrapCachePrefetcher(std::unique_ptr<CachePrefetcher> prefetcher,
                        CachePrefetcherContext* context);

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
    MetaStoreUpdater* updater = nullptr;
    MetaStoreRangeUpdater* rangeUpdater = nullptr;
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
    void Flush() override;
    TupleKeyStore* GetWrappedStore() const override;

private:
    MetaStore* store;
};
