#pragma once

#include "MetaStore/Common/MetaStoreInterfaces.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

// Stands in for a metadata store that could not be set up or opened: it holds the exception that
// ended the start, and every operation of every interface throws that very exception again (same
// type, same text), so each caller learns why the metadata is unavailable instead of reaching a
// half-built store. Arguments are ignored and nothing changes. The only exception is Close, which
// does nothing, so the owner's shutdown runs as usual.
//
// Immutable after construction; owned and called by one actor.
class BadStateMetaStore final : public MetaStoreInterfaces
{
public:
    // Keeps a copy of the captured exception. Throws InvalidArgumentException "No start-up
    // failure given." for an empty pointer.
    explicit BadStateMetaStore(const std::exception_ptr& failure);

    // Each throws the stored exception.
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override;
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override;
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override;
    void Flush() override;

    // Throws the stored exception: the store cannot be opened again.
    void Open() override;
    // Does nothing; may be called any number of times.
    void Close() override;

    // Each of the following throws the stored exception.
    std::shared_ptr<KeyStore> GetKeyStore() const override;
    void SetUp(MetaStoreSetupParams& params) override;
    MetaStoreProcResult InvokeProc(const ProcParams& params) override;
    FetchResult FetchData(const FetchQuery& query) override;
    ApplyDataResult ApplyData(StageKeyRangeData* data, const StageStoreTime& time) override;
    StageProcResult InvokeStageProc(const ProcParams& params) override;
    RemoteMetaStoreProcResult InvokeRemoteProc(const ProcParams& params) override;
    std::uint32_t RegisterResolutionStrategy(const std::function<bool(const ConstTuple&)>& filter,
                                             std::shared_ptr<ActorRefBase> strategy) override;
    void DeregisterResolutionStrategy(std::uint32_t id) override;
    void SetConflictResolutionProvider(ConflictResolutionProvider* provider) override;
    void RegisterIndex(const MetaStoreIndexBuilder& index) override;
    void RegisterGCFilter(const MetaStoreGCFilter& filter) override;
    void RegisterView(const TupleRange& range, MetaStoreKvGeneratorFactory factory) override;
    void RegisterRequestBuilder(RequestBuilder builder) override;
    void RegisterCachePrefetcher(std::unique_ptr<CachePrefetcher> prefetcher) override;
    void SetOfflineMode(bool offline) override;
    void SetEvictorEnabled(bool enabled) override;
    void DropCache() override;
    void PinRanges(const std::vector<TupleRange>& ranges, MetaStorePinType type) override;
    void UnpinRanges(const std::vector<TupleRange>& ranges) override;
    std::uint64_t GetPinnedRangesCount() const override;
    void FetchRange(const TupleRange& range) override;
    Version GetModTime() const override;
    Version GetSynchronizerTime() const override;
    Version GetHubTimeLocal() const override;
    void Synchronize() override;
    void StopSynchronization() override;
    SynchronizerControl::SyncStatus GetSyncStatus() const override;
    void SetSyncStore(AwaitableSyncStoreAdapter* link) override;
    void Backup(const boost::filesystem::path& destination) override;
    MetaStorePerf GetPerf() override;
    KeyStoreStats GetKeyStoreStats() const override;
    MetaStoreInfo GetInfo() override;
    IntegrityCheckData GetIntegrityCheckData() const override;
    void FlushAccessTimes() override;
    void DropKeys(const KeyRangeQuery& query) override;
    void RegisterProcedure(const std::string& name,
                           const MetaStoreProcDefinition& definition) override;
    void RegisterProcedure(const std::string& name, MetaStoreProcDefinition&& definition) override;
    void SetNotifier(MetaStoreNotifierBase* notifier) override;
    SnapshotList CreateSnapshot(const std::string& name) override;
    SnapshotList CreateScheduledSnapshot(const std::string& name,
                                         const boost::uuids::uuid& scheduleId) override;
    SnapshotList DeleteSnapshot(std::uint32_t id) override;
    SnapshotList ListSnapshots() override;
    SnapshotStats GetSnapshotStats() const override;
    void CleanupSnapshots() override;
    std::unique_ptr<TupleIterator>
    GetPhysicalSnapshotIterator(const KeyRangeQuery& query) const override;
    SnapshotEntries RegisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) override;
    void DeregisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) override;
    void OnSnapshotChanged(SnapshotObservable::SnapshotEntry entry) override;
    void SetEvictAll(bool evictAll) override;
    void EvictMetadata() override;
    std::uint32_t RegisterEvictionObserver(const std::function<bool(const TupleRange&)>& filter,
                                           std::shared_ptr<ActorRefBase> observer) override;
    void DeregisterEvictionObserver(std::uint32_t id) override;
    bool PerformGC(std::uint64_t value) override;
    MetaStoreGCPerf GetGCPerf() const override;
    void SetExternalMetaListener(MetaStoreStaleNotifications* listener) override;
    void OnStaleMetadata() override;
    void OnSettingsChanged(const Config::SettingList& settings) override;
    void SetFirstLoadValue(float value) override;
    void SetSecondLoadValue(float value) override;
    void ResetLoadValues() override;

private:
    [[noreturn]] void Fail() const;

    const std::exception_ptr failure;
};
