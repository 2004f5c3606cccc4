/*
 * Turns calls into lines of text in a vector owned by the test and gives back fixed answers that
 * the test can recognise. The store hands the stage a notifier and a conflict provider through two
 * setters, while tests reach in through the public fields. ApplyData brings these together: it
 * reports the pending updates, asks the registered strategy about the given conflicts and leaves
 * the answer in a field. The other operations do little more than log and answer, and some are
 * silent.
 */
#pragma once

// Test support for the metadata store actor: a stage that answers every operation the actor
// passes on to stages, logging each call it gets with what it was given, so that a test sees
// that a call went through the actor and the store to the stage unchanged.

#include "MetaStore/Common/ConflictResolutionProvider.h"
#include "MetaStore/Common/MetaStoreBackup.h"
#include "MetaStore/Common/MetaStoreCacheInternal.h"
#include "MetaStore/Common/MetaStoreConflict.h"
#include "MetaStore/Common/MetaStoreHashControl.h"
#include "MetaStore/Common/MetaStoreLoadAdapter.h"
#include "MetaStore/Common/MetaStoreModTime.h"
#include "MetaStore/Common/MetaStoreNotifierBase.h"
#include "MetaStore/Common/MetaStoreNotifierClient.h"
#include "MetaStore/Common/MetaStoreSetupControl.h"
#include "MetaStore/Common/MetaStoreStage.h"
#include "MetaStore/Common/MetaStoreSynchronizerTime.h"
#include "MetaStore/Common/MetaStoreUpdate.h"
#include "MetaStore/Common/SnapshotCleanup.h"
#include "MetaStore/Common/SnapshotInternals.h"
#include "MetaStore/Common/SnapshotManagerBase.h"
#include "MetaStore/Common/SnapshotObservable.h"
#include "MetaStore/Common/SnapshotObserver.h"
#include "MetaStore/Common/StageCacheControl.h"
#include "MetaStore/Common/StageConfigObserver.h"
#include "MetaStore/Common/StageGCControl.h"
#include "MetaStore/Common/StageIndexControl.h"
#include "MetaStore/Common/StageKeyRangeData.h"
#include "MetaStore/Common/StageUpgradeProcedure.h"
#include "MetaStore/Common/StageViewControl.h"
#include "MetaStore/Common/SyncStore.h"

#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace MetaStoreActorTest {

// Silent methods, such as the setters, DropCache, RegisterGCFilter and IsIndexedRange, leave no
// line, so a test that compares the log cannot tell whether they were called. Nothing here is
// locked; the stage suits a store whose calls come one at a time.
class ProbeStage : public MetaStoreStage,
                   public MetaStoreSetupControl,
                   public SyncStore,
                   public MetaStoreConflict,
                   public MetaStoreNotifierClient,
                   public StageViewControl,
                   public StageIndexControl,
                   public StageCacheControl,
                   public MetaStoreHashControl,
                   public MetaStoreCacheInternal,
                   public StageUpgradeProcedure,
                   public SnapshotManagerBase,
                   public SnapshotCleanup,
                   public SnapshotInternals,
                   public SnapshotObservable,
                   public SnapshotObserver,
                   public StageGCControl,
                   public MetaStoreModTime,
                   public MetaStoreSynchronizerTime,
                   public MetaStoreLoadAdapter,
                   public StageConfigObserver
{
public:
    // The vector is kept by reference and must outlive the stage, including the Close at the end.
    explicit ProbeStage(std::vector<std::string>& log)
        : MetaStoreStage(Logger("MetaStore"), "Probe", 0)
        , log(log)
    {}

    void Open() override
    {
        // Logged before the base class acts, so the line is there even if opening throws. Close
        // does the same.
        Log("Open");
        MetaStoreStage::Open();
    }
    void Close() override
    {
        Log("Close");
        MetaStoreStage::Close();
    }

    void SetUp(MetaStoreSetupParams& params) override { Log("SetUp", params.indexBuilders.size()); }

    FetchResult FetchData(const FetchQuery& query) override
    {
        // Comes before the failure check, so a failing fetch is logged as well.
        Log("FetchData", query.range.ToString());
        if (failFetch)
        {
            throw std::runtime_error("fetch failed");
        }
        // Sends the asked range back with no content. The start time is Version(1, 1) and the
        // current one Version(1, 2), so a test can tell which of them it got.
        return FetchResult{StageStoreTime{Version(1, 1), Version(1, 2), 0},
                           StageKeyRangeData(query.range, nullptr, Tuple())};
    }
    // Also the way a test makes the store report remote updates: the pending ones go to the
    // notifier during the call, as a synchronising stage reports what it applied.
    ApplyDataResult ApplyData(StageKeyRangeData* data, const StageStoreTime& time) override
    {
        // Of the time just the current counter is logged: a current time of Version(0, 9) ends the
        // line with 9.
        Log("ApplyData", data->GetRange().ToString(), time.current.GetCounter());
        // Without pending updates the notifier is not called at all, not even with an empty list.
        // The list is cleared after the report, so an update is told once, and stays queued if
        // Notify throws.
        if (notifier != nullptr && !pendingUpdates.empty())
        {
            notifier->Notify(pendingUpdates, {});
            pendingUpdates.clear();
        }
        // Needs three things: the provider from the store, a registered strategy and conflicts set
        // by the test. If one is missing, the data is applied without a question.
        if (conflictProvider != nullptr && strategy && conflicts != nullptr)
        {
            // If the strategy fails, the exception leaves ApplyData here and resolution keeps its
            // former content.
            resolution = conflictProvider->RequestResolution(*conflicts, strategy);
        }
        return ApplyDataResult{true, {}};
    }
    StageProcResult InvokeStageProc(const ProcParams& params) override
    {
        Log("InvokeStageProc", params.procName);
        StageProcResult result;
        result.status = MakeTuple(std::string("stage"));
        return result;
    }

    std::uint32_t RegisterResolutionStrategy(const std::function<bool(const ConstTuple&)>&,
                                             std::shared_ptr<ActorRefBase> registered) override
    {
        Log("RegisterResolutionStrategy");
        // One strategy is remembered and a new one replaces it. The filter is ignored and the id
        // is 7 each time.
        strategy = std::move(registered);
        return 7;
    }
    void DeregisterResolutionStrategy(std::uint32_t id) override
    {
        Log("DeregisterResolutionStrategy", id);
        // Drops the current strategy whatever the id; the id is merely logged.
        strategy.reset();
    }
    void SetConflictResolutionProvider(ConflictResolutionProvider* provider) override
    {
        // Borrowed from the store, as is the notifier below; the stage never frees either.
        conflictProvider = provider;
    }
    void SetNotifier(MetaStoreNotifierBase* newNotifier) override { notifier = newNotifier; }

    void RegisterView(const BoxedRange& range, StageKvGeneratorFactory) override
    {
        Log("RegisterView", range.ToString());
    }
    void RegisterIndex(const StageIndexBuilder&) override { Log("RegisterIndex"); }
    bool IsIndexedRange(const BoxedRange&) override { return false; }

    void SetOfflineMode(bool) override {}
    void SetEvictorEnabled(bool) override {}
    void DropCache() override {}
    std::uint64_t GetPinnedRangesCount() const override
    {
        Log("GetPinnedRangesCount");
        return 5;
    }
    void FetchRange(const BoxedRange&) override {}

    IntegrityCheckData GetIntegrityCheckData() const override
    {
        Log("GetIntegrityCheckData");
        // The 11 is the number of checked keys, the field the test looks at.
        return IntegrityCheckData{11, 0, 0, {}};
    }
    void MarkAllStale() override {}
    void AwaitPendingRequests() override {}
    void FlushAccessTimes() override { Log("FlushAccessTimes"); }
    void DropKeys(const StageQuery& query) override { Log("DropKeys", query.range.ToString()); }

    SnapshotList CreateSnapshot(const std::string& name) override
    {
        Log("CreateSnapshot", name);
        // The four snapshot operations that return a list give the same one, so snapshot 4 is
        // still listed after its deletion.
        return Snapshots();
    }
    SnapshotList CreateScheduledSnapshot(const std::string& name,
                                         const boost::uuids::uuid&) override
    {
        Log("CreateScheduledSnapshot", name);
        return Snapshots();
    }
    SnapshotList DeleteSnapshot(std::uint32_t id) override
    {
        Log("DeleteSnapshot", id);
        return Snapshots();
    }
    SnapshotList ListSnapshots() override
    {
        Log("ListSnapshots");
        return Snapshots();
    }
    SnapshotStats GetSnapshotStats() const override
    {
        Log("GetSnapshotStats");
        return {};
    }
    void CleanupSnapshots() override { Log("CleanupSnapshots"); }
    std::unique_ptr<TupleIterator>
    GetPhysicalSnapshotIterator(const KeyRangeQuery& query) const override
    {
        Log("GetPhysicalSnapshotIterator", query.snapshotId);
        // Null on purpose: it shows that the actor passes a missing iterator on as it is.
        return nullptr;
    }
    SnapshotEntries RegisterSnapshotHandler(std::shared_ptr<SnapshotHandler>) override
    {
        Log("RegisterSnapshotHandler");
        SnapshotEntry entry;
        entry.id = 4;
        return {entry};
    }
    void DeregisterSnapshotHandler(std::shared_ptr<SnapshotHandler>) override
    {
        Log("DeregisterSnapshotHandler");
    }
    void OnSnapshotChanged(SnapshotEntry entry) override
    {
        Log("OnSnapshotChanged", entry.id, entry.synced);
    }

    void RegisterGCFilter(StageGCFilter) override {}
    bool PerformGC(std::uint64_t value) override
    {
        Log("PerformGC", value);
        return true;
    }
    MetaStoreGCPerf GetGCPerf() const override
    {
        Log("GetGCPerf");
        return MetaStoreGCPerf{3, 0, 0, 0};
    }
    Version GetModTime() const override
    {
        Log("GetModTime");
        // The three time getters answer 12, 10 and 11 as counters, so a call that ends up at the
        // wrong one is noticed.
        return Version(1, 12);
    }
    Version GetSynchronizerTime() const override
    {
        Log("GetSynchronizerTime");
        return Version(1, 10);
    }
    Version GetHubTimeLocal() const override
    {
        Log("GetHubTimeLocal");
        return Version(1, 11);
    }
    void SetFirstLoadValue(float value) override { Log("SetFirstLoadValue", value); }
    void SetSecondLoadValue(float value) override { Log("SetSecondLoadValue", value); }
    void ResetLoadValues() override { Log("ResetLoadValues"); }
    void OnSettingsChanged(const Config::SettingList& settings) override
    {
        Log("OnSettingsChanged", settings.size());
    }

    // Stays in force for later fetches until the test sets it back.
    bool failFetch = false;
    MetaStoreNotifierBase* notifier = nullptr;
    std::vector<std::shared_ptr<MetaStoreUpdate>> pendingUpdates;
    ConflictResolutionProvider* conflictProvider = nullptr;
    std::shared_ptr<ActorRefBase> strategy;
    // Belongs to the test, which must keep it alive through each ApplyData that uses it.
    TransactionConflictsProvider* conflicts = nullptr;
    // Replaced as a whole by each successful request. Tests clear it to see whether a new one
    // arrived.
    std::vector<TransactionUpdates> resolution;

private:
    // Joins the name and the parts with single spaces: "OnSnapshotChanged", 4 and true become
    // "OnSnapshotChanged 4 1", and a name without parts has no trailing space. It can be const, as
    // the getters need, because the vector is held by reference and is not part of the object.
    template <typename... Parts>
    void Log(const std::string& operation, const Parts&... parts) const
    {
        std::ostringstream text;
        text << operation;
        ((text << " " << parts), ...);
        log.push_back(text.str());
    }
    // One entry whose id, 4, is also the one RegisterSnapshotHandler reports.
    static SnapshotList Snapshots()
    {
        SnapshotInfo info;
        info.id = 4;
        return {info};
    }

    std::vector<std::string>& log;
};

} // namespace MetaStoreActorTest
