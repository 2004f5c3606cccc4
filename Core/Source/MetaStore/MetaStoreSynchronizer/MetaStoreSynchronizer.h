#pragma once

#include "Common/BasicTypes/Version.h"
#include "MetaStore/Common/ConflictResolutionPolicy.h"
#include "MetaStore/Common/ConflictedKeyPair.h"
#include "MetaStore/Common/IndexBuilders.h"
#include "MetaStore/Common/MetaStoreNotificationProvider.h"
#include "MetaStore/Common/MetaStoreNotifierClient.h"
#include "MetaStore/Common/MetaStoreStage.h"
#include "MetaStore/Common/MetaStoreSynchronizerPerformance.h"
#include "MetaStore/Common/MetaStoreUpdater.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/Common/StageConfigObserver.h"
#include "MetaStore/Common/StageFirstRecordFinder.h"
#include "MetaStore/Common/StageGCControl.h"
#include "MetaStore/Common/SyncStore.h"
#include "MetaStore/MetaStoreSynchronizer/MetaStoreGCBase.h"
#include "MetaStore/MetaStoreSynchronizer/MetaStoreGCStore.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MetaStoreConflictResolver;
class MetaStoreNotifierBase;
class MetaStoreRangeUpdater;
class StageObserver;
class StageStoredProc;

// The stage through which a metadata store takes part in synchronisation with another store:
// FetchData hands out ranges of the stages below (the sync-time index, key space 43, in whole
// transactions); ApplyData replays incoming sync-time index data transaction by transaction, in
// batches of at least the batch size in updates, with conflict detection and resolution, each
// commit passing the whole chain from the top with change notifications; incoming data of other
// key spaces goes to the subclass. It also keeps the GC time record (key space 44) and the GC
// object, and answers the stored procedure "GetGCTime".
//
// Abstract: the subclass decides which updates conflict, builds the sync-time index, filters
// fetched keys and keeps the hub times. Runs on the metadata store actor that owns the chain; an
// operation may suspend on a lower stage. Passes are serialised by their callers, not here.
class MetaStoreSynchronizer : public MetaStoreStage,
                              public StageAccessor,
                              public StageFirstRecordFinder,
                              public MetaStoreUpdater,
                              public SyncStore,
                              public MetaStoreSynchronizerPerformance,
                              public MetaStoreNotifierClient,
                              public StageGCControl,
                              public MetaStoreGCStore,
                              public StageConfigObserver
{
public:
    // How an incoming update relates to the local state of its key.
    enum class UpdateKeyComparison : std::int32_t
    {
        // Apply the update.
        ApplyIncoming = 0,
        // The local value wins: the update is dropped from its set.
        KeepLocal = 1,
        // A conflict with our transaction (reported through the out-version): resolve it.
        ConflictDetected = 2,
    };

    // The stored procedure answered by this stage itself.
    static constexpr const char* GCTimeProcedure = "GetGCTime";

    // stageFlags: a set low byte makes the stage only read the GC time (no collection).
    MetaStoreSynchronizer(const Logger& parent, const std::string& stageName, NodeId node,
                          int stageFlags, std::uint32_t batchSize);
    ~MetaStoreSynchronizer() override;

    // Finds the stages it works with and, until opened, makes the GC object.
    void Init() override;
    // Opens the chain below, then the first time registers the sync-time index with the index
    // stage below and loads the GC time. Throws InvalidStateException when no stage below keeps
    // indexes.
    void Open() override;
    // Stops the GC object (waits for a running collection), then the chain below.
    void Stop() override;

    // Logs "Unresolvable conflict detected: " and the message as an error.
    virtual void OnUnresolvableConflict(const std::string& message);

    // The lower accessor's. Throw InvalidStateException before Init found one.
    std::unique_ptr<StageIterator> GetIterator(const StageQuery& query) override;
    std::unique_ptr<StageReverseIterator> GetReverseIterator(const StageQuery& query) override;
    // The stage below's first record, as GetIterator passes reads through.
    bool FindFirst(const StageQuery& query, const StageRecordChooser& choose) override;

    // The lower updater's; CommitUpdates counts the sets first (local sets that touch the App key
    // space, remote sets, and their updates). Throw InvalidStateException without one.
    void PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates) override;
    void CommitUpdates(const std::vector<MetaStoreUpdates*>& updates) override;
    void Flush() override;

    // Reads the query's range (from its resume key when it has one) through the lower accessor
    // within its limits: whole transactions of the sync-time index, or, elsewhere, the records
    // stored after the query's version that IsFetchableKey accepts. A cut answer narrows its
    // result range to the last key returned and gives that key as cursor.
    FetchResult FetchData(const FetchQuery& query) override;
    // Replays sync-time index data (ApplyTimeUpdates) or hands other key spaces to
    // ApplyDataUpdates. Throws InternalErrorException "Invalid range" (nothing applied) for a
    // range whose ends lie in different key spaces, whose begin lies after its end, or whose key
    // space is above 50 other than 62.
    ApplyDataResult ApplyData(StageKeyRangeData* data, const StageStoreTime& time) override;
    // Answers "GetGCTime" with the GC time; passes every other procedure to the lower procedure
    // stage with the store times replaced by this stage's.
    StageProcResult InvokeStageProc(const ProcParams& params) override;

    MetaStoreSynchronizerPerformanceInfo GetPerformance() override { return performance; }
    // Keeps the notifier and hands it to the first notifier client below.
    void SetNotifier(MetaStoreNotifierBase* notifier) override;

    void RegisterGCFilter(StageGCFilter filter) override;
    // False: only a subclass starts collections.
    bool PerformGC(std::uint64_t value) override;
    MetaStoreGCPerf GetGCPerf() const override;

    Version GetGCTime() override;
    void SetGCTime(const Version& time, MetaStoreUpdates* updates) override;

protected:
    // The subclass's policy. DetectConflict sets *ourVersion to the version of our transaction
    // that wrote the key when it reports ConflictDetected.
    virtual UpdateKeyComparison DetectConflict(const MetaStoreUpdate& update,
                                               Version* ourVersion) const = 0;
    // Applies data of key spaces other than the sync-time index; this class has none.
    virtual ApplyDataResult ApplyDataUpdates(StageKeyRangeData* data);
    virtual StageIndexBuilder CreateIndexBuilder() = 0;
    // Whether a fetch hands out the key; `filter` is the query's filter part.
    virtual bool IsFetchableKey(const ConstBoxedKey& key, const ConstTuple& filter) = 0;
    // Resolves the conflicts of the incoming transaction `theirs` through the chain's conflict
    // resolver and commits the resolution; returns whether `theirs` itself is still to commit.
    virtual bool HandleConflicts(std::vector<ConflictedKeyPair>& conflicts,
                                 MetaStoreUpdates* theirs);
    // Called after a batch of time updates that was not ignored, with the batch's last
    // transaction version.
    virtual void UpdateHubTimeLocal(const Version& time) = 0;
    virtual Version GetRemoteTime(NodeId node) const = 0;
    // The current half of the store's time pair.
    virtual Version GetCurrentTime() = 0;

    // Hooks of the conflict report: before the resolver runs, with both sides; after the
    // resolution sets were committed. Nothing by default.
    virtual void OnConflictReportBegin(const std::vector<BoxedKeyValue>& ours,
                                       const std::vector<BoxedKeyValue>& theirs);
    virtual void OnConflictReportEnd(const std::vector<MetaStoreUpdates>& resolutions);

    // Replays the transactions (in sync-time order): prepares them, detects conflicts, resolves
    // them and, with mode 0, commits the conflict-free sets in runs through the whole chain; any
    // other mode commits none of them (conflicts are still resolved and committed).
    void ApplyRemoteTransactions(std::vector<MetaStoreUpdates*>& sets, int mode);
    // The notification provider's notifications for the set; none without a provider.
    std::vector<std::shared_ptr<MetaStoreUpdate>>
    CollectNotifications(MetaStoreUpdates* set, bool afterCommit,
                         const NotificationPredicate& filter);
    // Hands `before` to the observer stage and both lists to the notifier.
    void DeliverNotifications(const std::vector<std::shared_ptr<MetaStoreUpdate>>& before,
                              const std::vector<std::shared_ptr<MetaStoreUpdate>>& after);
    // The store times (GC time, current time), no conflicts.
    ApplyDataResult MakeApplyDataResult();

    NodeId GetNodeId() const { return nodeId; }
    void SetConflictPolicy(ConflictResolutionPolicy policy) { conflictPolicy = policy; }
    bool IsOpened() const { return opened; }
    MetaStoreGCBase* GetGC() const { return gc.get(); }
    StageAccessor* GetLowerAccessor() const { return lowerAccessor; }
    MetaStoreUpdater* GetLowerUpdater() const { return lowerUpdater; }
    MetaStoreRangeUpdater* GetLowerRangeUpdater() const { return lowerRangeUpdater; }
    MetaStoreUpdater* GetTopUpdater() const { return topUpdater; }
    MetaStoreSynchronizerPerformanceInfo& Performance() { return performance; }

private:
    void ApplyTimeUpdates(StageKeyRangeData* data, const StageStoreTime& time);
    void ApplyTimeUpdatesBatch(std::vector<MetaStoreUpdates*>& sets, const Version& lastRemoteTime,
                               bool ignore);
    bool HasOfflineUpdates(StageIterator& iterator);
    void FillTimeUpdates(StageIterator& transaction, MetaStoreUpdates& set);
    void PrepareFrom(const std::vector<MetaStoreUpdates*>& sets, std::size_t first);
    std::vector<ConflictedKeyPair> CollectConflicts(MetaStoreUpdates& set);
    void CommitRemote(const std::vector<MetaStoreUpdates*>& sets);
    Version FindConflictedTransaction(const std::vector<ConflictedKeyPair>& conflicts);
    StageAccessor& RequireLowerAccessor() const;
    MetaStoreUpdater& RequireLowerUpdater() const;

    NodeId nodeId;
    StageAccessor* lowerAccessor = nullptr;
    LowerFirstRecordRoad lowerRoad;
    MetaStoreUpdater* lowerUpdater = nullptr;
    MetaStoreRangeUpdater* lowerRangeUpdater = nullptr;
    MetaStoreUpdater* topUpdater = nullptr;
    StageStoredProc* lowerStoredProc = nullptr;
    StageConfigObserver* lowerConfigObserver = nullptr;
    StageObserver* observer = nullptr;
    MetaStoreNotificationProvider* notificationProvider = nullptr;
    MetaStoreNotifierBase* notifier = nullptr;
    ConflictResolutionPolicy conflictPolicy = ConflictResolutionPolicy::Reject;
    bool opened = false;
    std::uint32_t batchSize;
    std::unique_ptr<MetaStoreGCBase> gc;
    MetaStoreSynchronizerPerformanceInfo performance;
};
