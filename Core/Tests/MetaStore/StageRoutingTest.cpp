#include "Actors/CallableActor.h"
#include "Common/ThrownMessage.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/Iterators/StageNullIterator.h"
#include "MetaStore/Common/MetaStoreCacheInternal.h"
#include "MetaStore/Common/MetaStoreEvictionObserver.h"
#include "MetaStore/Common/RemoteStageStoredProc.h"
#include "MetaStore/Common/StageCacheControl.h"
#include "MetaStore/Common/StageEvictionControl.h"
#include "MetaStore/Common/StageStaleMetaListener.h"
#include "MetaStore/Common/StageStoredProc.h"
#include "MetaStore/Common/StageUpgradeProcedure.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"
#include "Support/Actors/TestActorSystem.h"

#include <boost/filesystem/path.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace StageRoutingTestLocal {

namespace {

Tuple T(const std::string& text)
{
    return MakeTuple(text);
}

// A stage offering every routed interface; each call is logged with the stage's name, and each
// answer names the stage, so a test sees which stage served a call and what it was given.
class RoutingStage : public MetaStoreStage,
                     public StageCacheControl,
                     public StageEvictionControl,
                     public StageGCControl,
                     public SyncStore,
                     public SyncStoreClient,
                     public MetaStoreSynchronizerTime,
                     public ClientSynchronizerControl,
                     public MetaStoreModTime,
                     public MetaStoreHashControl,
                     public MetaStoreCacheInternal,
                     public StageUpgradeProcedure,
                     public SnapshotManagerBase,
                     public SnapshotCleanup,
                     public SnapshotObservable,
                     public SnapshotObserver,
                     public StaleMetaListenerClient,
                     public StageStaleMetaListener,
                     public MetaStoreLoadAdapter,
                     public MetaStoreConflict,
                     public MetaStoreBackup,
                     public RemoteStageStoredProc,
                     public StageStoredProc
{
public:
    RoutingStage(std::uint32_t id, std::vector<std::string>& log)
        : MetaStoreStage(Logger("MetaStore"), "Routing" + std::to_string(id), 0)
        , id(id)
        , log(log)
    {}

    void SetOfflineMode(bool offline) override { Log("SetOfflineMode", offline); }
    void SetEvictorEnabled(bool enabled) override { Log("SetEvictorEnabled", enabled); }
    void DropCache() override { Log("DropCache"); }
    std::uint64_t GetPinnedRangesCount() const override
    {
        Log("GetPinnedRangesCount");
        return id;
    }
    void FetchRange(const BoxedRange& range) override { Log("FetchRange", range.ToString()); }

    void SetEvictAll(bool evictAll) override { Log("SetEvictAll", evictAll); }
    void EvictMetadata() override { Log("EvictMetadata"); }
    std::uint32_t RegisterEvictionObserver(StageEvictionFilter filter,
                                           StageEvictionNotice notice) override
    {
        Log("RegisterEvictionObserver");
        evictionFilter = std::move(filter);
        evictionNotice = std::move(notice);
        return id;
    }
    void DeregisterEvictionObserver(std::uint32_t observer) override
    {
        Log("DeregisterEvictionObserver", observer);
    }

    void RegisterGCFilter(StageGCFilter) override { Log("RegisterGCFilter"); }
    bool PerformGC(std::uint64_t value) override
    {
        Log("PerformGC", value);
        return true;
    }
    MetaStoreGCPerf GetGCPerf() const override
    {
        Log("GetGCPerf");
        return MetaStoreGCPerf{id, 0, 0, 0};
    }

    FetchResult FetchData(const FetchQuery& query) override
    {
        Log("FetchData", query.range.ToString());
        return FetchResult{StageStoreTime{Version(id, 1), Version(id, 2), 0},
                           StageKeyRangeData(query.range, nullptr, Tuple())};
    }
    ApplyDataResult ApplyData(StageKeyRangeData* data, const StageStoreTime& time) override
    {
        Log("ApplyData", data->GetRange().ToString(), time.current.GetCounter());
        return ApplyDataResult{true, {}};
    }
    StageProcResult InvokeStageProc(const ProcParams& params) override
    {
        Log("InvokeStageProc", params.procName);
        StageProcResult result;
        result.status = MakeTuple(std::uint32_t{id});
        return result;
    }
    StageProcResult InvokeProc(const ProcParams& params, ProcOrigin origin) override
    {
        Log("InvokeProc", params.procName, origin == ProcOrigin::Local);
        StageProcResult result;
        result.status = MakeTuple(std::uint32_t{id});
        return result;
    }
    void SetSyncStore(AwaitableSyncStoreAdapter* link) override
    {
        Log("SetSyncStore", link == nullptr);
    }
    Version GetSynchronizerTime() const override
    {
        Log("GetSynchronizerTime");
        return Version(id, 10);
    }
    Version GetHubTimeLocal() const override
    {
        Log("GetHubTimeLocal");
        return Version(id, 11);
    }
    void Synchronize() override { Log("Synchronize"); }
    void StopSynchronization() override { Log("StopSynchronization"); }
    SynchronizerControl::SyncStatus GetSyncStatus() const override
    {
        Log("GetSyncStatus");
        return {true, static_cast<std::int32_t>(id)};
    }
    Version GetModTime() const override
    {
        Log("GetModTime");
        return Version(id, 12);
    }
    IntegrityCheckData GetIntegrityCheckData() const override
    {
        Log("GetIntegrityCheckData");
        return IntegrityCheckData{id, 0, 0, {}};
    }
    void MarkAllStale() override { Log("MarkAllStale"); }
    void AwaitPendingRequests() override { Log("AwaitPendingRequests"); }
    void FlushAccessTimes() override { Log("FlushAccessTimes"); }
    void DropKeys(const StageQuery& query) override
    {
        Log("DropKeys", query.range.ToString(), query.snapshotId, query.limits.maxKeys,
            query.limits.maxSize);
    }
    SnapshotList CreateSnapshot(const std::string& name) override
    {
        Log("CreateSnapshot", name);
        return Snapshots();
    }
    SnapshotList CreateScheduledSnapshot(const std::string& name,
                                         const boost::uuids::uuid&) override
    {
        Log("CreateScheduledSnapshot", name);
        return Snapshots();
    }
    SnapshotList DeleteSnapshot(std::uint32_t snapshot) override
    {
        Log("DeleteSnapshot", snapshot);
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
    SnapshotEntries RegisterSnapshotHandler(std::shared_ptr<SnapshotHandler>) override
    {
        Log("RegisterSnapshotHandler");
        SnapshotEntry entry;
        entry.id = id;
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
    void SetExternalMetaListener(MetaStoreStaleNotifications* listener) override
    {
        Log("SetExternalMetaListener", listener == nullptr);
    }
    void OnStaleMetadata() override { Log("OnStaleMetadata"); }
    void SetFirstLoadValue(float value) override { Log("SetFirstLoadValue", value); }
    void SetSecondLoadValue(float value) override { Log("SetSecondLoadValue", value); }
    void ResetLoadValues() override { Log("ResetLoadValues"); }
    std::uint32_t RegisterResolutionStrategy(const std::function<bool(const ConstTuple&)>&,
                                             std::shared_ptr<ActorRefBase>) override
    {
        Log("RegisterResolutionStrategy");
        return id;
    }
    void DeregisterResolutionStrategy(std::uint32_t strategy) override
    {
        Log("DeregisterResolutionStrategy", strategy);
    }
    void SetConflictResolutionProvider(ConflictResolutionProvider* provider) override
    {
        Log("SetConflictResolutionProvider", provider == nullptr);
    }
    void Backup(const boost::filesystem::path& destination) override
    {
        Log("Backup", destination.string());
    }
    RemoteStageProcResult InvokeRemoteProc(const ProcParams& params) override
    {
        Log("InvokeRemoteProc", params.procName);
        RemoteStageProcResult result;
        result.result = MakeTuple(std::uint32_t{id});
        result.storeTime.current = Version(id, 3);
        result.conflicts = true;
        result.data.emplace_back(BoxedRange::FromTuples(T("a"), T("z")),
                                 std::make_unique<StageNullIterator>(), Tuple());
        result.data.back().SetResultRange(BoxedRange::FromTuples(T("a"), T("k")));
        result.data.back().SetCursor(BoxedKey(KeySpaces::App, T("k")).GetBoxedKey());
        return result;
    }

    StageEvictionFilter evictionFilter;
    StageEvictionNotice evictionNotice;

private:
    template <typename... Parts>
    void Log(const std::string& operation, const Parts&... parts) const
    {
        std::ostringstream text;
        text << "Routing" << id << ":" << operation;
        ((text << " " << parts), ...);
        log.push_back(text.str());
    }
    SnapshotList Snapshots() const
    {
        SnapshotInfo info;
        info.id = id;
        return {info};
    }

    std::uint32_t id;
    std::vector<std::string>& log;
};

class StageRoutingTest : public ::testing::Test
{
protected:
    StageRoutingTest()
        : keyStore(std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()))
        , store(ClientMetaStoreParams(keyStore, 0, nullptr))
    {}

    // The adapter, then (when asked) two routing stages; the second is the top.
    void Build(bool withRoutingStages)
    {
        store.AddStage(std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false));
        if (withRoutingStages)
        {
            store.AddStage(std::make_shared<RoutingStage>(1, log));
            auto upper = std::make_shared<RoutingStage>(2, log);
            top = upper.get();
            store.AddStage(upper);
        }
        store.LinkStages();
        store.Open();
    }

    std::shared_ptr<MemKeyStore> keyStore;
    MetaStore store;
    std::vector<std::string> log;
    RoutingStage* top = nullptr;
};

struct RoutedCall
{
    std::function<void(MetaStore&)> call;
    // What the serving stage logs, without its name; empty for calls that need no stage.
    std::string logged;
};

// Every routed operation of the store, with what the serving stage sees of it.
std::vector<RoutedCall> RuleACalls()
{
    return {
        {[](MetaStore& s) { s.SetOfflineMode(true); }, "SetOfflineMode 1"},
        {[](MetaStore& s) { s.SetEvictorEnabled(false); }, "SetEvictorEnabled 0"},
        {[](MetaStore& s) { s.DropCache(); }, "DropCache"},
        {[](MetaStore& s) { EXPECT_EQ(s.GetPinnedRangesCount(), 2u); }, "GetPinnedRangesCount"},
        {[](MetaStore& s) { s.FetchRange(TupleRange(T("a"), T("b"))); },
         "FetchRange {[App|1](\"a\"), [App|1](\"b\")}"},
        {[](MetaStore& s) { s.SetEvictAll(true); }, "SetEvictAll 1"},
        {[](MetaStore& s) { s.EvictMetadata(); }, "EvictMetadata"},
        {[](MetaStore& s) { EXPECT_TRUE(s.PerformGC(42)); }, "PerformGC 42"},
        {[](MetaStore& s) { EXPECT_EQ(s.GetGCPerf().deleted, 2u); }, "GetGCPerf"},
        {[](MetaStore& s) {
             const FetchResult result =
                 s.FetchData(FetchQuery(BoxedRange::FromTuples(T("a"), T("c"))));
             EXPECT_EQ(result.time.start, Version(2, 1));
         },
         "FetchData {[App|1](\"a\"), [App|1](\"c\")}"},
        {[](MetaStore& s) {
             StageKeyRangeData data(BoxedRange::FromTuples(T("d"), T("e")), nullptr, Tuple());
             EXPECT_TRUE(s.ApplyData(&data, StageStoreTime{Version(), Version(0, 9), 0}).conflicts);
         },
         "ApplyData {[App|1](\"d\"), [App|1](\"e\")} 9"},
        {[](MetaStore& s) {
             EXPECT_EQ(s.InvokeStageProc(ProcParams("GetDir", Tuple(), Tuple())).status.ToString(),
                       MakeTuple(std::uint32_t{2}).ToString());
         },
         "InvokeStageProc GetDir"},
        {[](MetaStore& s) {
             EXPECT_EQ(s.InvokeProc(ProcParams("GetEntryInfo", Tuple(), Tuple())).status.ToString(),
                       MakeTuple(std::uint32_t{2}).ToString());
         },
         "InvokeProc GetEntryInfo 1"},
        {[](MetaStore& s) { s.SetSyncStore(nullptr); }, "SetSyncStore 1"},
        {[](MetaStore& s) { EXPECT_EQ(s.GetSynchronizerTime(), Version(2, 10)); },
         "GetSynchronizerTime"},
        {[](MetaStore& s) { EXPECT_EQ(s.GetHubTimeLocal(), Version(2, 11)); }, "GetHubTimeLocal"},
        {[](MetaStore& s) { s.Synchronize(); }, "Synchronize"},
        {[](MetaStore& s) { s.StopSynchronization(); }, "StopSynchronization"},
        {[](MetaStore& s) { EXPECT_EQ(s.GetSyncStatus().progress, 2); }, "GetSyncStatus"},
        {[](MetaStore& s) { EXPECT_EQ(s.GetModTime(), Version(2, 12)); }, "GetModTime"},
        {[](MetaStore& s) { EXPECT_EQ(s.GetIntegrityCheckData().checkedKeys, 2u); },
         "GetIntegrityCheckData"},
        {[](MetaStore& s) { s.FlushAccessTimes(); }, "FlushAccessTimes"},
        {[](MetaStore& s) {
             KeyRangeQuery query(TupleRange(T("f"), T("g")), 5);
             query.snapshotId = 3;
             query.maxSize = 6;
             s.DropKeys(query);
         },
         "DropKeys {[App|1](\"f\"), [App|1](\"g\")} 3 5 6"},
        {[](MetaStore& s) { EXPECT_EQ(s.CreateSnapshot("daily").at(0).id, 2u); },
         "CreateSnapshot daily"},
        {[](MetaStore& s) { s.CreateScheduledSnapshot("weekly", boost::uuids::uuid{}); },
         "CreateScheduledSnapshot weekly"},
        {[](MetaStore& s) { s.DeleteSnapshot(7); }, "DeleteSnapshot 7"},
        {[](MetaStore& s) { s.ListSnapshots(); }, "ListSnapshots"},
        {[](MetaStore& s) { s.GetSnapshotStats(); }, "GetSnapshotStats"},
        {[](MetaStore& s) { s.CleanupSnapshots(); }, "CleanupSnapshots"},
        {[](MetaStore& s) { EXPECT_EQ(s.RegisterSnapshotHandler(nullptr).at(0).id, 2u); },
         "RegisterSnapshotHandler"},
        {[](MetaStore& s) { s.DeregisterSnapshotHandler(nullptr); }, "DeregisterSnapshotHandler"},
        {[](MetaStore& s) {
             SnapshotObservable::SnapshotEntry entry;
             entry.id = 4;
             entry.synced = true;
             s.OnSnapshotChanged(entry);
         },
         "OnSnapshotChanged 4 1"},
        {[](MetaStore& s) { s.SetExternalMetaListener(nullptr); }, "SetExternalMetaListener 1"},
        {[](MetaStore& s) { s.SetConflictResolutionProvider(nullptr); },
         "SetConflictResolutionProvider 1"},
        {[](MetaStore& s) { EXPECT_EQ(s.RegisterResolutionStrategy({}, nullptr), 2u); },
         "RegisterResolutionStrategy"},
        {[](MetaStore& s) { s.DeregisterResolutionStrategy(5); }, "DeregisterResolutionStrategy 5"},
        {[](MetaStore& s) { EXPECT_TRUE(s.InvokeRemoteProc(ProcParams("X", {}, {})).conflicts); },
         "InvokeRemoteProc X"},
    };
}

// Routed operations that do nothing (or answer a default) when no stage offers their interface.
std::vector<RoutedCall> RuleBCalls()
{
    return {
        {[](MetaStore& s) { s.DeregisterEvictionObserver(3); }, "DeregisterEvictionObserver 3"},
        {[](MetaStore& s) { s.OnStaleMetadata(); }, "OnStaleMetadata"},
        {[](MetaStore& s) { s.SetFirstLoadValue(0.5f); }, "SetFirstLoadValue 0.5"},
        {[](MetaStore& s) { s.SetSecondLoadValue(1.5f); }, "SetSecondLoadValue 1.5"},
        {[](MetaStore& s) { s.ResetLoadValues(); }, "ResetLoadValues"},
    };
}

TEST_F(StageRoutingTest, EachOperationReachesTheTopmostStageOfferingItsInterfaceOnly)
{
    Build(true);
    std::vector<RoutedCall> calls = RuleACalls();
    for (RoutedCall& call : RuleBCalls())
    {
        calls.push_back(std::move(call));
    }
    calls.push_back({[](MetaStore& s) { s.Backup("/tmp/copy"); }, "Backup /tmp/copy"});
    for (const RoutedCall& call : calls)
    {
        SCOPED_TRACE(call.logged);
        log.clear();
        call.call(store);
        EXPECT_EQ(log, std::vector<std::string>{"Routing2:" + call.logged});
    }
}

TEST_F(StageRoutingTest, WithoutAStageRuleAThrowsAndRuleBAnswersItsDefault)
{
    Build(false);
    for (const RoutedCall& call : RuleACalls())
    {
        SCOPED_TRACE(call.logged);
        EXPECT_EQ(ThrownMessage<NotImplementedException>([&] { call.call(store); }),
                  "This operation is not implemented.");
    }
    for (const RoutedCall& call : RuleBCalls())
    {
        SCOPED_TRACE(call.logged);
        EXPECT_NO_THROW(call.call(store));
    }
    EXPECT_EQ(store.RegisterEvictionObserver([](const TupleRange&) { return true; }, nullptr), 0u);
    EXPECT_TRUE(log.empty());
}

TEST_F(StageRoutingTest, InvokeRemoteProcCopiesTheAnswerIntoTheUsersTerms)
{
    Build(true);
    const RemoteMetaStoreProcResult result = store.InvokeRemoteProc(ProcParams("X", {}, {}));
    EXPECT_TRUE(result.conflicts);
    EXPECT_EQ(result.result.ToString(), MakeTuple(std::uint32_t{2}).ToString());
    EXPECT_EQ(result.storeTime.current, Version(2, 3));
    ASSERT_EQ(result.data.size(), 1u);
    // The narrowed range, unboxed; the continuation key as the stage gave it.
    EXPECT_EQ(result.data[0].range.begin.Compare(T("a")), 0);
    EXPECT_EQ(result.data[0].range.end.Compare(T("k")), 0);
    EXPECT_EQ(result.data[0].cursor.Compare(BoxedKey(KeySpaces::App, T("k")).GetBoxedKey()), 0);
    EXPECT_FALSE(result.data[0].data->IsValid());
}

// Records the ranges it is told of.
class EvictionObserverActor : public CallableActor<MetaStoreEvictionObserver>
{
public:
    explicit EvictionObserverActor(std::vector<std::string>& evicted)
        : evicted(evicted)
    {}
    void OnRangeEvicted(TupleRange range) override
    {
        evicted.push_back(range.begin.ToString() + ".." + range.end.ToString());
    }

private:
    std::vector<std::string>& evicted;
};

TEST_F(StageRoutingTest, EvictionObserversSeeOnlyUserRangesUnboxedByMessage)
{
    Build(true);
    TestActorSystem system;
    std::vector<std::string> evicted;
    const ActorRef observer = system.CreateActorOf(system.GetDefaultDispatcher(), "Observer", [&] {
        return std::make_unique<EvictionObserverActor>(evicted);
    });
    system.RunUntilIdle();

    // Refused before any stage sees them.
    const auto always = [](const TupleRange&) { return true; };
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                  [&] { store.RegisterEvictionObserver(always, nullptr); }),
              "An eviction observer needs a filter and an actor");
    EXPECT_THROW(store.RegisterEvictionObserver({}, observer), InvalidArgumentException);
    EXPECT_TRUE(log.empty());

    std::vector<std::string> asked;
    EXPECT_EQ(store.RegisterEvictionObserver(
                  [&](const TupleRange& range) {
                      asked.push_back(range.begin.ToString());
                      return range.begin.Compare(T("a")) == 0;
                  },
                  observer),
              2u);
    EXPECT_EQ(log, std::vector<std::string>{"Routing2:RegisterEvictionObserver"});

    // Ranges of other key spaces never reach the user's filter.
    EXPECT_FALSE(top->evictionFilter(BoxedRange::ForKeySpace(KeySpaces::VerModTime)));
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(top->evictionFilter(BoxedRange::FromTuples(T("a"), T("b"))));
    EXPECT_FALSE(top->evictionFilter(BoxedRange::FromTuples(T("c"), T("d"))));
    EXPECT_EQ(asked.size(), 2u);

    // The notice is a message: the observer hears of it once its actor runs.
    top->evictionNotice(BoxedRange::FromTuples(T("a"), T("b")));
    EXPECT_TRUE(evicted.empty());
    system.RunUntilIdle();
    EXPECT_EQ(evicted, std::vector<std::string>{T("a").ToString() + ".." + T("b").ToString()});
}

} // namespace

} // namespace StageRoutingTestLocal
