#include "Support/Hub/HubSnapshotService.h"

#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "KeyStore/SnapshotService/SnapshotProxy.h"
#include "MetaStore/Common/BasicSettings.h"
#include "MetaStore/MetaStore/ClientMetaStoreParams.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStoreClient/MetaStoreBuilder.h"
#include "MetaStore/MetaStoreSnapshot/ClientSnapshot.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreClient.h"
#include "Support/Hub/TestHub.h"
#include "Support/MetaStore/ClientStoreActor.h"
#include "Support/MetaStore/HubSynchronizer.h"
#include "Support/MetaStore/StandInHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/CallFailure.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubSnapshotServiceTestLocal {
namespace {

using ServiceTest::FailureOf;
using ServiceTest::OnVirtualClock;
using ListFuture = std::future<SnapshotList>;

// A request without payload or session token from a new proxy, the actors run until idle.
std::future<std::uint64_t> StartBareCall(TestActorSystem& system, const ActorRef& service)
{
    const ActorRef probe = system.CreateActorOf(system.GetDefaultDispatcher(), "Probe", [service] {
        return std::make_unique<OnVirtualClock<ServiceTest::ProbeProxy>>(service, ActorRef(),
                                                                         ActorRef());
    });
    system.RunUntilIdle();
    std::future<std::uint64_t> bare =
        ActorsTest::SendCall(0, probe, &ServiceTest::Probe::Call, std::int64_t{5000});
    system.RunUntilIdle();
    return bare;
}

// The in-process hub on the direct road (wire mode) and the client's snapshot proxy, whose
// session holds a token of the hub's (sessions are not open).
class HubSnapshotServiceTest : public ::testing::Test
{
protected:
    HubSnapshotServiceTest()
    {
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        hub = std::make_unique<TestHub>(options, system);
        hub->AttachDirect(system, true);
        service = system.GetActor(hub->DirectAddress(HubTest::SnapshotServiceName));
        proxy = MakeProxy("SnapshotProxy", hub->Sessions().Open("alice", options.filespaceId));
    }

    ~HubSnapshotServiceTest() override { hub.reset(); }

    // A snapshot proxy whose session holds the token (none when empty).
    ActorRef MakeProxy(const std::string& name, const std::string& token)
    {
        const ActorRef session =
            system.CreateActorOf(system.GetDefaultDispatcher(), name + "Session",
                                 [] { return std::make_unique<ServerSessionStandIn>(); });
        system.RunUntilIdle();
        ActorsTest::RunInActor<ServerSessionStandIn>(
            system, session, [token](ServerSessionStandIn& s) { s.SetSessionToken(token); });
        const ActorRef made =
            system.CreateActorOf(system.GetDefaultDispatcher(), name, [this, session] {
                return std::make_unique<OnVirtualClock<SnapshotProxy>>(service, session);
            });
        system.RunUntilIdle();
        return made;
    }

    template <typename Method, typename... Args>
    ListFuture Start(const ActorRef& to, Method method, Args... args)
    {
        ListFuture future = ActorsTest::SendCall(0, to, method, args...);
        system.RunUntilIdle();
        return future;
    }

    SnapshotList Create(const std::string& name)
    {
        return Start(proxy, &SnapshotManagerBase::CreateSnapshot, name).get();
    }
    SnapshotList Delete(std::uint32_t id)
    {
        return Start(proxy, &SnapshotManagerBase::DeleteSnapshot, id).get();
    }
    SnapshotList List() { return Start(proxy, &SnapshotManagerBase::ListSnapshots).get(); }

    ScratchFolder folder;
    TestActorSystem system;
    TestHubOptions options;
    std::unique_ptr<TestHub> hub;
    ActorRef service;
    ActorRef proxy;
};

TEST_F(HubSnapshotServiceTest, CreatesDeletesAndListsWithTheWholeListInEveryAnswer)
{
    EXPECT_TRUE(List().empty());

    // An empty hub's time is its birth counter: the snapshot covers no client transaction.
    const std::int64_t firstTime = hub->Clock().NowMicroseconds();
    const SnapshotList one = Create("daily");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].id, 1u);
    EXPECT_EQ(one[0].state, SnapshotState::Valid);
    EXPECT_EQ(one[0].name, "daily");
    EXPECT_EQ(one[0].version, VersionVector{Version(0, HubSynchronizer::BirthCounter)});
    EXPECT_EQ(one[0].creationTime, static_cast<std::uint64_t>(firstTime) * 1000);

    // A client's push moves the hub's time: a later snapshot covers it.
    hub->KeyStore().Phantom(7).Write("k", "v");
    system.AdvanceTime(5000);
    const Version pushed = hub->KeyStore().Hub().Synchronizer().GetHubTime();
    const SnapshotList two = Create("");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], one[0]);
    EXPECT_EQ(two[1].id, 2u);
    EXPECT_EQ(two[1].name, "");
    EXPECT_EQ(two[1].creationTime, one[0].creationTime + 5000ull * 1000 * 1000);
    // The creation is a hub transaction of its own, after the time the snapshot covers.
    EXPECT_EQ(two[1].version, VersionVector{pushed});
    EXPECT_EQ(hub->KeyStore().Hub().Synchronizer().GetHubTime(),
              Version(0, pushed.GetCounter() + 1));
    EXPECT_TRUE(one[0].version < two[1].version);

    // A deletion removes the record: its id is unknown from then on, and the next id is never
    // one given before, even that of the last record.
    EXPECT_EQ(Delete(2), SnapshotList{one[0]});
    ListFuture again = Start(proxy, &SnapshotManagerBase::DeleteSnapshot, std::uint32_t{2});
    EXPECT_EQ(FailureOf<InvalidArgumentException>(again), "No snapshot 2");
    EXPECT_EQ(Create("third").back().id, 3u);
    EXPECT_EQ(List().size(), 2u);

    // The records belong to the hub's store, not to its services.
    hub->RestartServices();
    system.RunUntilIdle();
    const SnapshotList after = List();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], one[0]);
    EXPECT_EQ(after[1].id, 3u);
}

TEST_F(HubSnapshotServiceTest, BadRequestsAreRefusedAndChangeNothing)
{
    Create("kept");

    // An id the hub never gave.
    ListFuture unknown = Start(proxy, &SnapshotManagerBase::DeleteSnapshot, std::uint32_t{9});
    EXPECT_EQ(FailureOf<InvalidArgumentException>(unknown), "No snapshot 9");

    // A request without the snapshot payload.
    // Refused before its payload is looked at: the session rule comes first.
    std::future<std::uint64_t> bare = StartBareCall(system, service);
    EXPECT_FALSE(FailureOf<UnauthorizedException>(bare).empty());

    // A session the hub does not know.
    const ActorRef stranger = MakeProxy("Stranger", "00");
    ListFuture refused = Start(stranger, &SnapshotManagerBase::CreateSnapshot, std::string("x"));
    EXPECT_FALSE(FailureOf<UnauthorizedException>(refused).empty());

    const SnapshotList list = List();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "kept");
    EXPECT_EQ(list[0].state, SnapshotState::Valid);
}

// A metadata store of a client of the node, built as the product builds it and opened on the
// hub's store (the opening reads the snapshot records from the hub into its cache), on an actor
// of its own that the destructor stops.
struct PullingClient
{
    PullingClient(TestActorSystem& system, TestHub& hub, std::uint32_t node)
        : system(system)
        , link(hub.KeyStore().Link())
    {
        MetaStoreHashParams hash;
        hash.startWithEmptyMetadata = true;
        hash.corruptionCallback = [](KeyStoreCorruptionError, const std::string& message) {
            throw std::runtime_error("the pulling client's store is corrupt: " + message);
        };
        std::unique_ptr<MetaStore> made = CreateClientMetaStore(ClientMetaStoreParams(
            std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()), NodeId(node),
            std::make_shared<BasicSettings>(), std::move(hash)));
        made->SetSyncStore(link.get());
        store = made.get();
        auto holder = std::make_shared<std::unique_ptr<MetaStore>>(std::move(made));
        actor = system.CreateActorOf(
            system.GetDefaultDispatcher(), "PullingClient" + std::to_string(node),
            [holder] { return std::make_unique<SyncTest::ClientStoreActor>(std::move(*holder)); });
        system.RunUntilIdle();
    }
    ~PullingClient() { system.StopActor(actor, 30); }

    TestActorSystem& system;
    std::unique_ptr<AwaitableSyncStoreAdapter> link;
    MetaStore* store = nullptr;
    ActorRef actor;
};

// What a client of the node pulls as its snapshot list: the list of its snapshot stage.
SnapshotList PullSnapshots(TestActorSystem& system, TestHub& hub, std::uint32_t node)
{
    PullingClient client(system, hub, node);
    return ActorsTest::RunInActor<SyncTest::ClientStoreActor>(
        system, client.actor, [&client](auto&) {
            const ClientSnapshot* snapshots = client.store->FindStage<ClientSnapshot>();
            if (snapshots == nullptr)
            {
                throw std::logic_error("the client's store has no snapshot stage");
            }
            return snapshots->GetSnapshots();
        });
}

// The value of the text key as a client of the node reads it in the snapshot (live data for
// KeyRangeQuery::LiveSnapshot), through its store's actor as the file system reads; empty when
// there is none.
std::string ReadInSnapshot(TestActorSystem& system, TestHub& hub, std::uint32_t node,
                           std::uint32_t snapshotId, const std::string& key)
{
    PullingClient client(system, hub, node);
    KeyRangeQuery query(TupleRange(MakeTuple(key), MakeTuple(key)));
    query.snapshotId = snapshotId;
    const std::unique_ptr<TupleIterator> found = HubTest::AwaitFromOutside(
        system, ExternalQuery<>::SendCall(0, client.actor, &TupleKeyStore::GetIterator, query));
    return found->IsValid() ? found->GetValue().Get(0).TextAsString() : std::string();
}

// The copies are taken in the transaction that stores the snapshot's record, so a client reads
// the records as they were then, whatever came after; the deletion takes them all away.
TEST_F(HubSnapshotServiceTest, ClientsReadTheRecordsAsTheyWereWhenTheSnapshotWasTaken)
{
    HubTest::HubKeyStoreClient& writer = hub->KeyStore().Phantom(7);
    writer.Write("a", "one");
    writer.Write("b", "kept");
    const std::uint32_t first = Create("before").back().id;
    writer.Write("a", "two");
    writer.Write("c", "later");
    const std::uint32_t second = Create("after").back().id;
    writer.Write("a", "three");

    EXPECT_EQ(ReadInSnapshot(system, *hub, 5, first, "a"), "one");
    EXPECT_EQ(ReadInSnapshot(system, *hub, 5, first, "b"), "kept");
    EXPECT_EQ(ReadInSnapshot(system, *hub, 5, first, "c"), "");
    EXPECT_EQ(ReadInSnapshot(system, *hub, 5, second, "a"), "two");
    EXPECT_EQ(ReadInSnapshot(system, *hub, 6, second, "c"), "later");
    EXPECT_EQ(ReadInSnapshot(system, *hub, 5, KeyRangeQuery::LiveSnapshot, "a"), "three");

    Delete(first);
    const std::string copies = hub->KeyStore().Dump(KeySpaces::SnapView);
    EXPECT_EQ(copies.find("one"), std::string::npos) << copies;
    EXPECT_NE(copies.find("two"), std::string::npos) << copies;
    EXPECT_EQ(ReadInSnapshot(system, *hub, 5, second, "b"), "kept");
    Delete(second);
    EXPECT_EQ(hub->KeyStore().Dump(KeySpaces::SnapView), R"({"records":[],"space":62})");
}

// A running node pulls only what the hub stamped after its last pull: the snapshot transactions
// must be stamped, and a removal must leave a tombstone, or a node that listed a snapshot would
// go on listing (and showing) it after its removal.
TEST_F(HubSnapshotServiceTest, ARunningNodeLearnsOfNewAndRemovedSnapshotsAtItsNextPull)
{
    const std::uint32_t kept = Create("kept").back().id;
    PullingClient client(system, *hub, 5);
    const auto pullAndList = [&] {
        HubTest::AwaitFromOutside(
            system,
            ExternalQuery<>::SendCall(0, client.actor, &ClientSynchronizerControl::Synchronize));
        return ActorsTest::RunInActor<SyncTest::ClientStoreActor>(
            system, client.actor, [&client](SyncTest::ClientStoreActor&) {
                std::vector<std::uint32_t> ids;
                for (const SnapshotInfo& info :
                     client.store->FindStage<ClientSnapshot>()->GetSnapshots())
                {
                    ids.push_back(info.id);
                }
                return ids;
            });
    };
    EXPECT_EQ(pullAndList(), std::vector<std::uint32_t>{kept});
    const std::uint32_t dropped = Create("dropped").back().id;
    EXPECT_EQ(pullAndList(), (std::vector<std::uint32_t>{kept, dropped}));
    Delete(dropped);
    EXPECT_EQ(pullAndList(), std::vector<std::uint32_t>{kept});
}

// The hub keeps a removed record as a tombstone; a snapshot taken after the removal must not show
// the record again.
TEST_F(HubSnapshotServiceTest, ARecordRemovedBeforeTheSnapshotIsNotInIt)
{
    HubTest::HubKeyStoreClient& writer = hub->KeyStore().Phantom(7);
    writer.Write("gone", "was here");
    const std::uint32_t before = Create("before").back().id;
    writer.Remove("gone");
    ASSERT_NE(hub->KeyStore().Dump(KeySpaces::App).find("DELETED"), std::string::npos);
    const std::uint32_t after = Create("after").back().id;
    EXPECT_EQ(ReadInSnapshot(system, *hub, 5, before, "gone"), "was here");
    EXPECT_EQ(ReadInSnapshot(system, *hub, 5, after, "gone"), "");
}

TEST(HubSnapshotStoreTest, AHubRestartedOnItsFolderKeepsTheRecordsAndTheNextId)
{
    ScratchFolder folder;
    TestActorSystem system;
    TestHubOptions options;
    options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
    options.storeFolder = folder.Path() / "store";
    SnapshotList kept;
    Version hubTime;
    {
        TestHub hub(options, system);
        hub.KeyStore().Phantom(3).Write("k", "v");
        hub.Snapshots().Create("kept");
        hub.Snapshots().Create("dropped");
        hub.Snapshots().Delete(2);
        kept = PullSnapshots(system, hub, 4);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].version, VersionVector{Version(0, HubSynchronizer::BirthCounter + 1)});
        hubTime = hub.KeyStore().Hub().Synchronizer().GetHubTime();
    }
    TestHub restarted(options, system);
    EXPECT_EQ(PullSnapshots(system, restarted, 4), kept);
    const std::vector<HubTest::HubSnapshot> after = restarted.Snapshots().Create("later");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].name, "kept");
    EXPECT_EQ(after[1].id, 3u);
    // The hub's time goes on from where it was, the snapshot transactions included.
    EXPECT_EQ(after[1].version, VersionVector{hubTime});
}

TEST(HubSnapshotOpenSessionTest, RequestWithoutThePayloadIsRefused)
{
    ScratchFolder folder;
    TestActorSystem system;
    TestHubOptions options;
    options.openSession = true;
    options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
    TestHub hub(options, system);
    hub.AttachDirect(system, true);
    const ActorRef service = system.GetActor(hub.DirectAddress(HubTest::SnapshotServiceName));
    std::future<std::uint64_t> bare = StartBareCall(system, service);
    EXPECT_EQ(FailureOf<InvalidArgumentException>(bare), "No snapshot request type in the call");
    EXPECT_TRUE(hub.Snapshots().List().empty());
}

} // namespace
} // namespace HubSnapshotServiceTestLocal
