// Two clients and node 0, each in its own LMDB database inside the checksum layer, synchronised
// through node 0's key-store actor as in the node-0 rig. Node 2 runs one synchronisation in a
// child process that dies (SIGKILL) at a chosen moment: at the start of a full sync, inside the
// write transaction of a later full-sync pass, inside the write transaction of an incoming batch,
// or while an incoming batch is being built. The parent then reopens the three databases (the
// checksum layer must find nothing wrong, and the layout's invariants hold), restarts the nodes,
// and synchronises until they converge: a full sync resumes with the limit stored before the kill
// instead of starting over, and every node's live view ends equal to what the writes leave, with
// no record lost or doubled.

#include "Actors/CallableActor.h"
#include "Common/KilledChild.h"
#include "Common/LogCapture.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Utils/ExecutableVersion.h"
#include "DevSupport/DebugPointManager.h"
#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStore.h"
#include "KeyStore/V3/KeyStoreSynchronizer/KeyStoreSynchronizer.h"
#include "KeyStore/V3/VersionedKeyStore/KeyHelpers.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreActor.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "MetaStore/Common/BasicSettings.h"
#include "MetaStore/Common/MetaStoreObservable.h"
#include "MetaStore/Common/MetaStoreObserver.h"
#include "MetaStore/Common/StaleMetadata.h"
#include "MetaStore/Common/StaleMetadataObserver.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Actors/VirtualTimeProvider.h"
#include "Support/V3/LayoutInvariants.h"
#include "Support/V3/NodeZeroRig.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace SyncKillTestLocal {
using namespace std::string_literals;

constexpr std::int64_t Hour = 3'600'000;
// Small fetches, so that a pull or a full sync takes many batches and a kill lands between them.
constexpr std::uint64_t FetchSize = 8192;
constexpr std::uint64_t SharedKeys = 1200;
constexpr std::uint64_t OwnKeys = 10;

Tuple Key(std::uint64_t index)
{
    char name[16];
    std::snprintf(name, sizeof(name), "k%05llu", static_cast<unsigned long long>(index));
    return MakeTuple(std::uint8_t(20), std::string(name));
}

Tuple OwnKey(std::uint64_t index)
{
    return MakeTuple(std::uint8_t(20), "own"s, index);
}

Tuple Value(std::uint64_t generation, std::uint64_t index)
{
    return MakeTuple("value"s, generation, index, std::string(40, 'x'));
}

using Database = V3Test::LmdbDatabase;

boost::filesystem::path NodeFolder(const boost::filesystem::path& root, std::uint32_t node)
{
    return root / ("node-" + std::to_string(node));
}

// Nodes 0, 1 and 2 over their databases under `root`, on one TestActorSystem whose virtual clock
// is first moved to `now` (node 0's collector stamps its markers with that clock, so every life of
// the nodes continues the same time line). Node 0 is authoritative with the hub collector keeping
// deletion records for an hour; the clients' synchronisers fetch in small batches and have node
// 0's actor as their hub side. The actors stop and the databases close with the object.
class Cluster
{
public:
    struct Node
    {
        std::uint32_t id = 0;
        std::unique_ptr<Database> database;
        ActorRef keyStore;
        ActorRef synchronizer;
    };

    Cluster(const boost::filesystem::path& root, std::int64_t now)
    {
        system.AdvanceTime(now);
        hubSettings.Set("metadataGC.retentionPeriod", std::uint64_t(Hour));
        hubSettings.Set("metadataGC.markerInterval", std::uint64_t(Hour));
        hubGcContext.settings = &hubSettings;
        hubGcContext.wallClock = std::make_shared<VirtualWallClock>(system);
        for (std::uint32_t id = 0; id < nodes.size(); ++id)
        {
            Node& node = nodes[id];
            node.id = id;
            node.database = std::make_unique<Database>(NodeFolder(root, id));
            Start(node);
        }
    }

    ~Cluster()
    {
        for (auto node = nodes.rbegin(); node != nodes.rend(); ++node)
        {
            for (ActorRef* actor : {&node->synchronizer, &node->keyStore})
            {
                if (*actor)
                {
                    system.StopActor(*actor, 10);
                }
            }
        }
        for (Node& node : nodes)
        {
            node.database.reset();
        }
    }

    Cluster(const Cluster&) = delete;
    Cluster& operator=(const Cluster&) = delete;

    Node& operator[](std::uint32_t id) { return nodes.at(id); }

    // Local commits of puts (with a value) or deletes, one transaction.
    void Write(std::uint32_t id, const std::vector<std::pair<Tuple, std::optional<Tuple>>>& changes)
    {
        auto batch = ActorsTest::Call(system, nodes[id].keyStore, &TupleKeyStore::CreateWriteBatch);
        for (const auto& [key, value] : changes)
        {
            if (value)
            {
                batch->Put(key, *value);
            }
            else
            {
                batch->Delete(key);
            }
        }
        ActorsTest::Call(system, nodes[id].keyStore, &TupleKeyStore::Commit, batch);
    }

    void Synchronize(std::uint32_t id)
    {
        ActorsTest::Call(system, nodes[id].synchronizer, &SynchronizerControl::Synchronize);
    }

    std::map<std::string, std::string> LiveView(std::uint32_t id)
    {
        std::map<std::string, std::string> view;
        const KeyRangeQuery everything(
            TupleRange(MakeTuple(TupleElement::Min()), MakeTuple(TupleElement::Max())));
        auto iterator =
            ActorsTest::Call(system, nodes[id].keyStore, &TupleKeyStore::GetIterator, everything);
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            view.emplace(ConstTuple(iterator->GetKey()).ToString(),
                         ConstTuple(iterator->GetValue()).ToString());
        }
        return view;
    }

    TestActorSystem system;

private:
    void Start(Node& node)
    {
        const std::string suffix = std::to_string(node.id);
        V3::VersionedKeyStoreParams params =
            node.id == 0 ? V3Test::NodeZeroRig::HubParams(node.database->store, &hubGcContext)
                         : V3Test::NodeZeroRig::ClientParams(node.id, node.database->store);
        node.keyStore = system.CreateActorOf(
            system.GetDefaultDispatcher(), "GlobalKeystore" + suffix,
            [params]() mutable { return V3::KeyStoreActor::Create(std::move(params)); });
        system.RunUntilIdle();
        if (node.id == 0)
        {
            return;
        }
        const ActorRef local = node.keyStore;
        const ActorRef remote = nodes[0].keyStore;
        const NodeId nodeId(node.id);
        const V3::ConfigurationAccessor configuration = [](const std::string& key,
                                                           const Poco::Dynamic::Var& fallback) {
            return key == V3::KeyStoreSynchronizer::MaxFetchSizeKey ? Poco::Dynamic::Var(FetchSize)
                                                                    : fallback;
        };
        node.synchronizer =
            system.CreateActorOf(system.GetDefaultDispatcher(), "KeyStoreSynchronizer" + suffix,
                                 [local, remote, nodeId, configuration] {
                                     return std::make_unique<V3::KeyStoreSynchronizer>(
                                         local, remote, nodeId, configuration,
                                         std::vector<std::uint8_t>{1, 6, 7}, std::vector<Tuple>{});
                                 });
        system.RunUntilIdle();
    }

    BasicSettings hubSettings;
    V3::HubMetadataGCContext hubGcContext;
    std::array<Node, 3> nodes;
};

std::uint64_t CountRecords(V3::ConsistentKeyStoreBase& store, V3::RecordKind kind)
{
    const Tuple begin = V3::MakeKeySpaceBeginKey(kind);
    const Tuple end = V3::MakeKeySpaceEndKey(kind);
    std::uint64_t count = 0;
    for (auto iterator = store.GetIterator(
             KeyRange{MutableBuffer(begin.GetMemRange()), MutableBuffer(end.GetMemRange())});
         iterator->IsValid(); iterator->MoveNext())
    {
        ++count;
    }
    return count;
}

// Where node 2's child dies.
enum class Moment
{
    // As the synchroniser tells its observers that a full sync begins.
    FullSyncStart,
    // Inside the LMDB write transaction that follows the first full-sync pass that deleted keys.
    FullSyncLaterPass,
    // Inside the LMDB write transaction of an incoming batch, half-way through the pull.
    ApplyWrite,
    // While an incoming batch is being built, half-way through the pull.
    ApplyBuild,
};

enum class Report : std::uint32_t
{
    Syncing = 1,
    Dying,
};

// Dies at once, or arms the crash action on the LMDB write of every pair so that the next write
// transaction of the process (node 2's: nothing else writes during its pull) dies inside.
void DieNowOrAtNextWrite(int reportFd, bool atNextWrite)
{
    const Report report = Report::Dying;
    if (::write(reportFd, &report, sizeof(report)) != static_cast<ssize_t>(sizeof(report)))
    {
        ::_exit(3);
    }
    if (!atNextWrite)
    {
        ::kill(::getpid(), SIGKILL);
    }
    DebugPointManager::Enable();
    DebugPointManager::Instance().GetControl()->Arm("DbWriteBatch.ApplyAll", "Crash", 1, 1);
}

// Hears node 2's full-sync start and its remote updates, and brings on the planned death.
class Saboteur final : public CallableActor<StaleMetadataObserver, MetaStoreObserver>
{
public:
    Saboteur(int reportFd, Moment moment)
        : reportFd(reportFd)
        , moment(moment)
    {}

    void OnStaleMetadataDetected() override
    {
        inFullSync = true;
        if (moment == Moment::FullSyncStart)
        {
            DieNowOrAtNextWrite(reportFd, false);
        }
    }
    void OnStaleMetadataInvalidated() override {}

    void OnRemoteUpdates(MetaStoreTransaction) override
    {
        if (moment == Moment::FullSyncLaterPass && inFullSync && !armed)
        {
            armed = true;
            DieNowOrAtNextWrite(reportFd, true);
        }
    }

private:
    const int reportFd;
    const Moment moment;
    bool inFullSync = false;
    bool armed = false;
};

// The child: node 2's synchronisation, which must not survive.
[[noreturn]] void RunDoomedSync(int reportFd, const boost::filesystem::path& root, std::int64_t now,
                                Moment moment, std::uint64_t dieAtKey)
{
    SetCurrentKeyStackVersion(KeyStackVersion::V1);
    try
    {
        Cluster cluster(root, now);
        TestActorSystem& system = cluster.system;
        const ActorRef saboteur =
            system.CreateActorOf(system.GetDefaultDispatcher(), "Saboteur", [reportFd, moment] {
                return std::make_unique<Saboteur>(reportFd, moment);
            });
        system.RunUntilIdle();
        ActorsTest::Call(system, cluster[2].synchronizer, &StaleMetadata::RegisterStaleMetaObserver,
                         saboteur);
        ActorsTest::Call(
            system, cluster[2].keyStore, &MetaStoreObservable::RegisterObserver,
            std::function<bool(const ConstTuple&)>([](const ConstTuple&) { return true; }),
            saboteur, MetaStoreObservable::Scope::AllKeys);
        if (moment == Moment::ApplyWrite || moment == Moment::ApplyBuild)
        {
            auto seen = std::make_shared<std::uint64_t>(0);
            ActorsTest::Call(
                system, cluster[2].keyStore, &V3::KeyStoreControl::AddRemoteUpdateHandler,
                V3::KeyUpdateHandler([=](const V3::KeyUpdateInfo&, V3::ConsistentWriteBatchBase*) {
                    if (++*seen == dieAtKey)
                    {
                        DieNowOrAtNextWrite(reportFd, moment == Moment::ApplyWrite);
                    }
                }));
        }
        const Report report = Report::Syncing;
        if (::write(reportFd, &report, sizeof(report)) != static_cast<ssize_t>(sizeof(report)))
        {
            ::_exit(3);
        }
        cluster.Synchronize(2);
    }
    catch (const std::exception& error)
    {
        GetDefaultLogger().Log(LogLevel::Error, "doomed sync failed: ", error.what());
        GetDefaultLogger().EndQueueThread();
    }
    ::_exit(2);
}

class SyncKillTest : public ::testing::TestWithParam<Moment>
{
protected:
    bool IsFullSync() const
    {
        return GetParam() == Moment::FullSyncStart || GetParam() == Moment::FullSyncLaterPass;
    }

    void Write(Cluster& cluster, std::uint32_t id,
               const std::vector<std::pair<Tuple, std::optional<Tuple>>>& changes)
    {
        cluster.Write(id, changes);
        for (const auto& [key, value] : changes)
        {
            if (value)
            {
                expected[key.ToString()] = value->ToString();
            }
            else
            {
                expected.erase(key.ToString());
            }
        }
    }

    // Node 1 writes the shared keys and both clients hold them; node 2 then writes its own keys.
    // For a full sync, node 1 deletes every other shared key meanwhile and node 0 collects the
    // deletion records past their retention, so that node 2's next pull finds its sync time
    // behind node 0's collection. Otherwise node 1 deletes every third key, writes every fifth
    // again and adds as many keys again, all for node 2 to pull.
    void Prepare()
    {
        Cluster cluster(folder.Path(), now);
        for (std::uint64_t first = 0; first < SharedKeys; first += 20)
        {
            std::vector<std::pair<Tuple, std::optional<Tuple>>> changes;
            for (std::uint64_t i = first; i < first + 20; ++i)
            {
                changes.emplace_back(Key(i), Value(1, i));
            }
            Write(cluster, 1, changes);
        }
        cluster.Synchronize(1);
        cluster.Synchronize(2);
        ASSERT_EQ(cluster.LiveView(2).size(), SharedKeys);

        for (std::uint64_t first = 0; first < 2 * SharedKeys; first += 50)
        {
            std::vector<std::pair<Tuple, std::optional<Tuple>>> changes;
            for (std::uint64_t i = first; i < first + 50; ++i)
            {
                if (IsFullSync() && i < SharedKeys && i % 2 == 0)
                {
                    changes.emplace_back(Key(i), std::nullopt);
                }
                if (!IsFullSync())
                {
                    if (i < SharedKeys && i % 3 == 0)
                    {
                        changes.emplace_back(Key(i), std::nullopt);
                    }
                    else if (i % 5 == 0 || i >= SharedKeys)
                    {
                        changes.emplace_back(Key(i), Value(2, i));
                    }
                }
            }
            if (!changes.empty())
            {
                Write(cluster, 1, changes);
            }
        }
        cluster.Synchronize(1);
        for (std::uint64_t i = 0; i < OwnKeys; ++i)
        {
            Write(cluster, 2, {{OwnKey(i), Value(3, i)}});
        }
        if (IsFullSync())
        {
            cluster.system.AdvanceTime(4 * Hour);
            ASSERT_EQ(CountRecords(*cluster[0].database->store, V3::RecordKind::Deleted), 0u);
        }
        now = cluster.system.Now();
    }

    // Node 2's synchronisation in a child that dies at the moment.
    void KillNodeTwoInsideASync()
    {
        // About half of the 1,760 records node 2 is to pull: the deletions, the updates of every
        // fifth shared key left and the added keys.
        const std::uint64_t dieAtKey = 900;
        KilledChild child(
            [&](int fd) { RunDoomedSync(fd, folder.Path(), now, GetParam(), dieAtKey); });
        std::vector<Report> reports;
        Report report{};
        while (child.Read(report))
        {
            reports.push_back(report);
        }
        const int status = child.Kill();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child was not killed: status " << status;
        ASSERT_EQ(reports, (std::vector<Report>{Report::Syncing, Report::Dying}));
    }

    // The checksum layer of every database finds nothing wrong and the layout holds, with no
    // user key of two current records.
    void ExpectSoundDatabases(const std::string& when)
    {
        for (std::uint32_t id = 0; id < 3; ++id)
        {
            SCOPED_TRACE(when + ", node " + std::to_string(id));
            Database database(NodeFolder(folder.Path(), id));
            EXPECT_EQ(database.problems, std::vector<std::string>{});
            EXPECT_EQ(V3Test::CheckLayoutInvariants(*database.store), std::vector<std::string>{});
        }
    }

    // How far node 2's live records are from what the writes leave: the user keys whose value
    // differs, that it lacks or that it still holds.
    std::uint64_t NodeTwoDistance()
    {
        Database database(NodeFolder(folder.Path(), 2));
        const Tuple begin = V3::MakeKeySpaceBeginKey(V3::RecordKind::Live);
        const Tuple end = V3::MakeKeySpaceEndKey(V3::RecordKind::Live);
        std::map<std::string, std::string> live;
        for (auto iterator = database.store->GetIterator(
                 KeyRange{MutableBuffer(begin.GetMemRange()), MutableBuffer(end.GetMemRange())});
             iterator->IsValid(); iterator->MoveNext())
        {
            live.emplace(V3::GetRecordUserKey(ConstTuple(iterator->GetKey())).ToString(),
                         ConstTuple(iterator->GetValue()).ToString());
        }
        std::uint64_t distance = 0;
        for (const auto& [key, value] : live)
        {
            const auto wanted = expected.find(key);
            distance += wanted == expected.end() || wanted->second != value ? 1 : 0;
        }
        for (const auto& [key, value] : expected)
        {
            distance += live.count(key) == 0 ? 1 : 0;
        }
        return distance;
    }

    VersionVector StoredFullSyncLimit()
    {
        Database database(NodeFolder(folder.Path(), 2));
        return V3::KeySpaceMeta::ReadVersionVector(*database.store,
                                                   V3::KeySpaceMeta::MakeNodeVersionVectorKey(2));
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    ScopedTempFolder folder;
    std::int64_t now = 0;
    // What the writes leave: user key text to value text.
    std::map<std::string, std::string> expected;
};

TEST_P(SyncKillTest, NodeTwoRestartedAfterAKillInsideASyncConvergesWithNothingLostOrDoubled)
{
    ASSERT_NO_FATAL_FAILURE(Prepare());
    const std::uint64_t distanceBefore = NodeTwoDistance();
    ASSERT_GT(distanceBefore, 0u);
    ASSERT_NO_FATAL_FAILURE(KillNodeTwoInsideASync());
    ExpectSoundDatabases("after the kill");
    const std::uint64_t distanceAtKill = NodeTwoDistance();
    const VersionVector limit = StoredFullSyncLimit();
    EXPECT_EQ(limit.IsEmpty(), !IsFullSync()) << limit;
    {
        LogCapture capture("", LogLevel::Info);
        Cluster cluster(folder.Path(), now);
        if (IsFullSync())
        {
            // Before any pull: the start took up the stored limit. (The first fetch then restarts
            // the run, as any change of the hub's collection time seen does.)
            EXPECT_TRUE(ActorsTest::Call(cluster.system, cluster[2].synchronizer,
                                         &V3::SynchronizerInternal::IsFullSyncModeActive));
            std::ostringstream resumed;
            resumed << "Full sync mode started with limit: " << limit << " (nodeId: 2).";
            EXPECT_EQ(capture.Count(LogLevel::Info, resumed.str()), 1u);
        }
        cluster.Synchronize(2);
        cluster.Synchronize(1);
        if (IsFullSync())
        {
            EXPECT_TRUE(capture.Contains(LogLevel::Info, "Full sync finished"));
            EXPECT_FALSE(ActorsTest::Call(cluster.system, cluster[2].synchronizer,
                                          &V3::SynchronizerInternal::IsFullSyncModeActive));
        }
        for (std::uint32_t id = 0; id < 3; ++id)
        {
            EXPECT_EQ(cluster.LiveView(id), expected) << "node " << id;
        }
    }
    ExpectSoundDatabases("after convergence");
    EXPECT_TRUE(StoredFullSyncLimit().IsEmpty());
    EXPECT_EQ(NodeTwoDistance(), 0u);
    // The kill landed where it was meant to: before the first deletion of the full sync, or with
    // part of the work committed and part not.
    if (GetParam() == Moment::FullSyncStart)
    {
        EXPECT_EQ(distanceAtKill, distanceBefore);
    }
    else
    {
        EXPECT_GT(distanceAtKill, 0u);
        EXPECT_LT(distanceAtKill, distanceBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, SyncKillTest,
                         ::testing::Values(Moment::FullSyncStart, Moment::FullSyncLaterPass,
                                           Moment::ApplyWrite, Moment::ApplyBuild),
                         [](const ::testing::TestParamInfo<Moment>& info) {
                             switch (info.param)
                             {
                             case Moment::FullSyncStart:
                                 return "AtTheStartOfAFullSync"s;
                             case Moment::FullSyncLaterPass:
                                 return "InsideALaterFullSyncPass"s;
                             case Moment::ApplyWrite:
                                 return "InsideTheWriteOfAnIncomingBatch"s;
                             case Moment::ApplyBuild:
                                 return "WhileAnIncomingBatchIsBuilt"s;
                             }
                             return "Unknown"s;
                         });

} // namespace SyncKillTestLocal
