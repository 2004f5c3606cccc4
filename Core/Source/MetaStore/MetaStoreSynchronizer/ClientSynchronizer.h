#pragma once

#include "MetaStore/Common/ClientSynchronizerControl.h"
#include "MetaStore/Common/ClientSynchronizerParams.h"
#include "MetaStore/Common/MetaStoreDirtyData.h"
#include "MetaStore/Common/MetaStoreSynchronizerTime.h"
#include "MetaStore/Common/StageCacheControl.h"
#include "MetaStore/Common/StageStaleMetaListener.h"
#include "MetaStore/Common/StaleMetaListenerClient.h"
#include "MetaStore/Common/SyncStoreClient.h"
#include "MetaStore/MetaStoreSynchronizer/ClientConflictDetector.h"
#include "MetaStore/MetaStoreSynchronizer/ClientSyncTimes.h"
#include "MetaStore/MetaStoreSynchronizer/MetaStoreSynchronizer.h"
#include "MetaStore/MetaStoreSynchronizer/StaleMetadataChecker.h"
#include "MetaStore/MetaStoreSynchronizer/SyncProgress.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class AwaitableSyncStoreAdapter;
class MetaStoreCacheInternal;
class MetaStoreModTime;
class MetaStoreStaleNotifications;

// The synchroniser stage of a client store. Local commits are stamped with the sync time they are
// based on (the hub time, zero while offline) and own writes are indexed in the sync-time index
// under their modification version. With a hub link a pass pulls the hub's transactions newer
// than hubTimeLocal (SynchronizeLocal) and pushes this node's changes newer than ourTimeRemote
// (SynchronizeRemote); the hub's store times move or rewind hubTimeLocal and reveal stale local
// metadata, which is reported, never thrown.
//
// Runs on the client metadata store actor; hub calls suspend the actor's task. Not thread-safe.
class ClientSynchronizer : public MetaStoreSynchronizer,
                           public MetaStoreSynchronizerTime,
                           public ClientSynchronizerControl,
                           public SyncStoreClient,
                           public MetaStoreDirtyData,
                           public StaleMetaListenerClient,
                           public StageStaleMetaListener,
                           public StageCacheControl
{
public:
    static constexpr std::uint32_t ReplayBatchUpdates = 1000;
    static constexpr std::uint64_t InitialBatchSize = 104857600;
    static constexpr const char* BatchSizeSetting = "SynchronizerBatchSize";
    static constexpr const char* BatchKeysSetting = "SynchronizerBatchKeys";
    static constexpr const char* HubTimeProcedure = "GetHubTime";
    static constexpr const char* SyncTimeProcedure = "GetSyncTime";

    // localStore is the store's own SyncStore (its calls walk the chain from the top); null takes
    // the owning store once the chain is linked. Not owned.
    ClientSynchronizer(const Logger& parent, NodeId node, SyncStore* localStore,
                       ClientSynchronizerParams params = {});
    ~ClientSynchronizer() override;

    // Finds the stages and makes a new stale checker and conflict detector.
    void Init() override;
    // Loads (or, for a new store, obtains and writes) hubTimeLocal, reads ourTimeRemote from the
    // hub when linked, begins the progress and runs the start-up stale check.
    void Open() override;

    // Passes the message to onUnresolvableConflict.
    void OnUnresolvableConflict(const std::string& message) override;
    // Stamps the sync times of local and conflict-resolution sets, then counts and passes on.
    void CommitUpdates(const std::vector<MetaStoreUpdates*>& updates) override;
    FetchResult FetchData(const FetchQuery& query) override;
    // Processes the store time (rewind, stale check) before the base's apply.
    ApplyDataResult ApplyData(StageKeyRangeData* data, const StageStoreTime& time) override;
    // Collects up to ourTimeRemote; returns true.
    bool PerformGC(std::uint64_t value) override;
    MetaStoreSynchronizerPerformanceInfo GetPerformance() override;
    // Applies the batch settings, then passes the list to the next configurable stage below.
    void OnSettingsChanged(const Config::SettingList& settings) override;

    void SetSyncStore(AwaitableSyncStoreAdapter* link) override;
    Version GetSynchronizerTime() const override { return times.ourTimeRemote; }
    Version GetHubTimeLocal() const override { return times.hubTimeLocal; }

    // One pass: pull, push, then a GC request to the hosting actor. Without a hub link only the
    // external listener hears of it. Hub errors reach the caller.
    void Synchronize() override;
    // The running passes end at their next batch boundary.
    void StopSynchronization() override { stopped = true; }
    SynchronizerControl::SyncStatus GetSyncStatus() const override;

    bool IsDirty(const ConstBoxedValue& value) const override;
    bool HasDirtyData() const override;
    Version GetLocalSyncTime() const override { return times.hubTimeLocal; }

    // Throws InvalidArgumentException "External StaleMetaListener already set" for a second
    // listener; null clears it.
    void SetExternalMetaListener(MetaStoreStaleNotifications* listener) override;
    void OnStaleMetadata() override;

    void SetOfflineMode(bool offline) override;
    void SetEvictorEnabled(bool enabled) override;
    void DropCache() override;
    std::uint64_t GetPinnedRangesCount() const override;
    void FetchRange(const BoxedRange& range) override;

    // Part of the pull pass and of the push pass: the hub's store time of an answer.
    void ProcessStoreTime(const StageStoreTime& time);

protected:
    UpdateKeyComparison DetectConflict(const MetaStoreUpdate& update,
                                       Version* ourVersion) const override;
    ApplyDataResult ApplyDataUpdates(StageKeyRangeData* data) override;
    StageIndexBuilder CreateIndexBuilder() override;
    bool IsFetchableKey(const ConstBoxedKey& key, const ConstTuple& filter) override;
    // A failed resolution is reported through OnUnresolvableConflict and answers false.
    bool HandleConflicts(std::vector<ConflictedKeyPair>& conflicts,
                         MetaStoreUpdates* theirs) override;
    void UpdateHubTimeLocal(const Version& time) override;
    // hubTimeLocal for the hub's node; AssertionFailedException for any other node.
    Version GetRemoteTime(NodeId node) const override;
    Version GetCurrentTime() override;
    void OnConflictReportBegin(const std::vector<BoxedKeyValue>& ours,
                               const std::vector<BoxedKeyValue>& theirs) override;
    void OnConflictReportEnd(const std::vector<MetaStoreUpdates>& resolutions) override;

private:
    struct RemoteUpdateBatch
    {
        FetchResult fetched;
        Version end;
        bool more = false;
        bool offline = false;
    };

    void SynchronizeLocal();
    bool UpdateLocal(std::optional<Version>& hubLimit);
    void SynchronizeRemote();
    bool UpdateRemote(const Version& ourLimit);
    RemoteUpdateBatch PrepareRemoteUpdate(const Version& ourLimit);
    void HandleOfflineData(RemoteUpdateBatch& batch);
    // Returns whether the merge committed anything.
    bool ResolvePushConflicts(const std::vector<BoxedKeyValue>& pairs);
    bool AwaitOutstandingFetches();
    void TraceSyncData(const char* name, StageKeyRangeData& data);
    void RequestGC();
    void StampUpdates(MetaStoreUpdates& updates) const;

    void RetrieveHubTimeLocal();
    std::optional<Version> ReadStoredHubTime();
    Version GetInitialHubTime();
    void WriteHubTime(const Version& time, MetaStoreUpdater& committer);
    StageStoreTime FetchRemoteSyncTime();
    bool IsStaleMetadataErrorDisabled() const;
    void ApplySettings(const Config::SettingList& settings);
    SyncStore& LocalStore();
    StageCacheControl* LowerCacheControl() const;

    SyncStore* localStore;
    AwaitableSyncStoreAdapter* remoteStore = nullptr;
    MetaStoreCacheInternal* cacheStage = nullptr;
    MetaStoreModTime* modTimeStage = nullptr;
    ClientSyncTimes times;
    std::uint64_t batchSize = InitialBatchSize;
    std::uint64_t batchKeys = FetchQuery::Unlimited;
    bool stopped = false;
    MetaStoreStaleNotifications* externalListener = nullptr;
    std::unique_ptr<StaleMetadataChecker> staleChecker;
    std::unique_ptr<ClientConflictDetector> conflictDetector;
    SyncProgress progress;
    bool offline = false;
    bool suppressStaleNotification;
    std::function<void(const std::string&)> onStaleMetadata;
    std::function<void(const std::string&)> onUnresolvableConflict;
    // The report of the conflict being resolved.
    std::vector<std::string> conflictReport;
    // The ourTimeRemote at which a push conflict round last committed nothing (warned once).
    std::optional<Version> stuckPushTime;
};
