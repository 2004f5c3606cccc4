#include "Actors/EventHandlerBase.h"
#include "Common/KilledChild.h"
#include "Common/LogCapture.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/ThrownMessage.h"
#include "KeyStore/Common/PrefixKeyRange.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/V3/KeyStoreSynchronizer/SynchronizerInterfaces.h"
#include "MetaStore/Common/SnapshotManagerBase.h"
#include "MetaStore/Common/SnapshotObservable.h"
#include "MetaStore/Common/StaleMetadata.h"
#include "MetaStore/Common/StaleMetadataObserver.h"
#include "Support/Hub/HubCertificatesTest.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreService.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/V3/V3Node.h"

#include <Poco/JSON/Parser.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace V3HubEndToEndTestLocal {
namespace {

using V3Test::UserKey;
using V3Test::V3Node;
using Contents = std::map<std::string, std::string>;

std::string Text(const std::string& value)
{
    return MakeTuple(value).ToString();
}

// What a stale-metadata observer heard, in order; read from the test's thread.
struct StaleLog
{
    std::vector<std::string> Take()
    {
        const std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
    void Add(const char* event)
    {
        const std::lock_guard lock(mutex);
        events.emplace_back(event);
    }

    std::mutex mutex;
    std::vector<std::string> events;
};

class StaleEvents final : public CallableActor<StaleMetadataObserver>
{
public:
    explicit StaleEvents(std::shared_ptr<StaleLog> log)
        : log(std::move(log))
    {}
    void OnStaleMetadataDetected() override { log->Add("detected"); }
    void OnStaleMetadataInvalidated() override { log->Add("cleared"); }

private:
    std::shared_ptr<StaleLog> log;
};

// The snapshot entries a snapshot key store reported, read from the test's thread.
class SnapshotEntryLog final : public EventHandlerBase<SnapshotObservable::SnapshotEntry>
{
public:
    void Handle(SnapshotObservable::SnapshotEntry entry) override
    {
        const std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    bool IsEqual(const EventHandlerBase& other) const override { return &other == this; }

    bool HeardSynced(std::uint32_t id)
    {
        const std::lock_guard lock(mutex);
        return std::any_of(entries.begin(), entries.end(),
                           [id](const auto& entry) { return entry.id == id && entry.synced; });
    }

private:
    std::mutex mutex;
    std::vector<SnapshotObservable::SnapshotEntry> entries;
};

// The raw records of a closed node's database whose keys begin with the kind byte.
std::size_t CountStoredRecordsOfKind(const std::filesystem::path& stateFolder, std::uint8_t kind)
{
    LMDBStore lmdb(std::make_shared<TupleIKeyComparator>());
    lmdb.Open(stateFolder / "metadb", PersistentKeyStore::ResourcePolicy::Keep);
    std::size_t count = 0;
    for (auto records = lmdb.GetIterator(MakePrefixKeyRange(MakeTuple(kind))); records->IsValid();
         records->MoveNext())
    {
        ++count;
    }
    lmdb.Close();
    return count;
}

// Two nodes of a version-3 filespace and the stand-in hub as a process of its own on an LMDB
// folder ("zeltorane-test-hub --version 1 --store lmdb:DIR"), reached over loopback TLS with a
// login each: node 1 is A, node 2 is B.
class V3HubEndToEndTest : public HubCertificatesTest
{
protected:
    V3HubEndToEndTest()
    {
        options.version = KeyStackVersion::V1.GetValue();
        options.tokenKeyFile = HubTest::WriteHubTokenKey(scratch.Path());
        options.storeFolder = scratch.Path() / "hub";
        hub = std::make_unique<TestHubProcess>(options, shared->Hub());
    }

    ~V3HubEndToEndTest() override
    {
        for (auto* node : {&a, &b})
        {
            node->reset();
        }
        hub.reset();
    }

    std::string Login(const std::string& principal)
    {
        HubTest::HubClient login(*shared, options.filespaceId, hub->Port());
        return login.Login(
            HubTest::HubJwtMaker(options.tokenKeyFile).Make(principal, options.filespaceId));
    }

    std::unique_ptr<V3Node> MakeNode(std::uint32_t index, std::uint8_t mountKind = 0)
    {
        return V3Test::OpenHubNode(*shared, options.filespaceId, hub->Port(), options.tokenKeyFile,
                                   scratch.Path(), index, mountKind);
    }

    void OpenBoth()
    {
        a = MakeNode(1);
        b = MakeNode(2);
    }

    // The calls of the operation at the hub's key-store service so far.
    std::uint64_t HubCalls(const std::string& operation)
    {
        Poco::JSON::Parser parser;
        const auto all = parser.parse(hub->Command("counters")).extract<Poco::JSON::Object::Ptr>();
        const auto service = all->getObject("services")->getObject(HubTest::KeyStoreServiceName);
        if (!service || !service->getObject(operation))
        {
            return 0;
        }
        return service->getObject(operation)->getValue<std::uint64_t>("calls");
    }

    // Waits (60 s at most) until the operation was called more than `calls` times.
    void AwaitHubCallsAbove(const std::string& operation, std::uint64_t calls)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (HubCalls(operation) <= calls)
        {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << operation << " never came";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    ScopedFilespaceVersion filespaceVersion{FilespaceVersion::V3};
    ScratchFolder scratch;
    TestHubOptions options;
    std::unique_ptr<TestHubProcess> hub;
    std::unique_ptr<V3Node> a;
    std::unique_ptr<V3Node> b;
    std::shared_ptr<StaleLog> events = std::make_shared<StaleLog>();
};

// What A writes, renames and deletes through its "GlobalKeystore" reaches B with B's next run;
// B's own write comes back to A the same way.
TEST_F(V3HubEndToEndTest, WritesRenamesAndDeletesReachTheOtherNode)
{
    OpenBoth();
    a->Commit({{UserKey("kept"), "1"}, {UserKey("moved"), "2"}, {UserKey("gone"), "3"}}, {});
    a->Synchronize();
    b->Synchronize();
    EXPECT_EQ(b->UserData(), a->UserData());
    ASSERT_EQ(b->UserData().size(), 3U);

    a->Rename(UserKey("moved"), UserKey("there"));
    a->Delete(UserKey("gone"));
    a->Put(UserKey("kept"), "1b");
    a->Synchronize();
    b->Put(UserKey("from-b"), "4");
    b->Synchronize();
    a->Synchronize();
    const Contents expected{{UserKey("from-b").ToString(), Text("4")},
                            {UserKey("kept").ToString(), Text("1b")},
                            {UserKey("there").ToString(), Text("2")}};
    EXPECT_EQ(b->UserData(), expected);
    EXPECT_EQ(a->UserData(), expected);
    EXPECT_EQ(a->LiveView(), b->LiveView());
}

// Both nodes change one key while B's pull is answered from before A's push: B's push comes late,
// the hub refuses it (conflict), and B's next run settles the conflict, so that both end equal.
TEST_F(V3HubEndToEndTest, AConflictingLatePushIsRefusedAndSettledByTheNextPull)
{
    OpenBoth();
    a->Put(UserKey("shared"), "base");
    a->Synchronize();
    b->Synchronize();

    a->Put(UserKey("shared"), "from-a");
    b->Put(UserKey("shared"), "from-b");
    const std::uint64_t fetches = HubCalls("FETCH_UPDATES_REQUEST");
    const std::uint64_t applies = HubCalls("APPLY_UPDATES_REQUEST");
    ASSERT_EQ(hub->Command("delay KeyStoreService.FETCH_UPDATES_REQUEST@2*1 3000"), "OK");
    auto late = std::async(std::launch::async, [&] { b->Synchronize(); });
    AwaitHubCallsAbove("FETCH_UPDATES_REQUEST", fetches);
    a->Synchronize();
    bool refused = false;
    try
    {
        late.get();
    }
    catch (const std::exception& error)
    {
        refused = true;
        EXPECT_NE(std::string(error.what()).find("Conflict"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(refused) << "B's late push went through";
    EXPECT_GE(HubCalls("APPLY_UPDATES_REQUEST"), applies + 2);

    b->Synchronize();
    a->Synchronize();
    EXPECT_EQ(a->UserData(), b->UserData());
    const std::string settled = a->UserData().at(UserKey("shared").ToString());
    EXPECT_TRUE(settled == Text("from-a") || settled == Text("from-b")) << settled;
    EXPECT_EQ(a->LiveView(), b->LiveView());
}

// A phantom's transaction written at the hub reaches both nodes.
TEST_F(V3HubEndToEndTest, APhantomsWriteReachesBothNodes)
{
    OpenBoth();
    ASSERT_EQ(hub->Command("write-as 9 ghost boo"), "OK");
    a->Synchronize();
    b->Synchronize();
    const std::string key = MakeTuple(std::uint8_t{1}, std::string("ghost")).ToString();
    ASSERT_EQ(a->LiveView().count(key), 1U);
    EXPECT_EQ(a->LiveView().at(key), Text("boo"));
    EXPECT_EQ(a->LiveView(), b->LiveView());
}

// The hub no longer takes the epoch connection the proxy's manager holds (the node connected again
// elsewhere): the push is refused with type 7, whose text reaches the manager's failure handler,
// not the caller, and nothing of it lands; after a new start of the node its updates go through.
TEST_F(V3HubEndToEndTest, AnApplyOnAStaleEpochConnectionReachesTheFailureHandler)
{
    OpenBoth();
    b->ConnectEpochAgain(0);
    b->Put(UserKey("refused"), "x");
    const std::uint64_t applies = HubCalls("APPLY_UPDATES_REQUEST");
    b->Synchronize();
    EXPECT_GT(HubCalls("APPLY_UPDATES_REQUEST"), applies);
    const std::vector<std::string> failures = b->EpochFailures();
    ASSERT_EQ(failures.size(), 1U);
    EXPECT_NE(failures.front().find("is not the current epoch connection of node 2"),
              std::string::npos)
        << failures.front();
    EXPECT_EQ(hub->Command("dump").find("refused"), std::string::npos);
    a->Synchronize();
    EXPECT_TRUE(a->UserData().empty());

    b->Close();
    b->Open();
    b->Synchronize();
    a->Synchronize();
    EXPECT_EQ(a->UserData(), (Contents{{UserKey("refused").ToString(), Text("x")}}));
}

// The stand-in killed and started again on its folder: both nodes move to its new port, log in
// again and converge, and the hub's records are what they were plus what was pushed since,
// nothing lost and nothing twice.
TEST_F(V3HubEndToEndTest, BothNodesConvergeAfterTheHubIsKilledAndRestarted)
{
    OpenBoth();
    a->Commit({{UserKey("a1"), "1"}, {UserKey("a2"), "2"}}, {});
    a->Synchronize();
    b->Put(UserKey("b1"), "3");
    b->Synchronize();
    const std::string before = hub->Command("dump");

    hub->Kill();
    hub = std::make_unique<TestHubProcess>(options, shared->Hub());
    EXPECT_EQ(hub->Command("dump"), before);
    a->MoveTo(hub->Port(), Login("user1"));
    b->MoveTo(hub->Port(), Login("user2"));
    // The first run after the loss may meet the closed connection; the next one goes through.
    for (V3Node* node : {a.get(), b.get()})
    {
        try
        {
            node->Synchronize();
        }
        catch (const std::exception&)
        {}
    }
    EXPECT_EQ(hub->Command("dump"), before) << "a run with nothing new changed the hub";
    b->Put(UserKey("b2"), "4");
    a->Delete(UserKey("a2"));
    b->Synchronize();
    a->Synchronize();
    b->Synchronize();
    const Contents expected{{UserKey("a1").ToString(), Text("1")},
                            {UserKey("b1").ToString(), Text("3")},
                            {UserKey("b2").ToString(), Text("4")}};
    EXPECT_EQ(a->UserData(), expected);
    EXPECT_EQ(b->UserData(), expected);
    const std::string after = hub->Command("dump");
    for (const char* name : {"a1", "b1", "b2"})
    {
        const std::string shown = std::string("\\\"") + name + "\\\"";
        const auto first = after.find(shown);
        ASSERT_NE(first, std::string::npos) << name << " " << after;
    }
}

// B is stopped while the hub's collector removes a deletion B never pulled (past B's sync time):
// at its restart B enters full-sync mode, drops the key whose deletion record is gone, and ends
// equal to A.
TEST_F(V3HubEndToEndTest, ANodeBehindTheCollectorFullSyncsAtRestart)
{
    OpenBoth();
    a->Commit({{UserKey("stays"), "1"}, {UserKey("goes"), "2"}}, {});
    a->Synchronize();
    b->Synchronize();
    ASSERT_EQ(b->UserData().size(), 2U);
    b->Close();

    a->Delete(UserKey("goes"));
    a->Put(UserKey("new"), "3");
    a->Synchronize();
    // The first iteration saves a marker after the deletion; the second, run once that marker is
    // older than the retention of 2 ms on the hub's wall clock, removes the deletion record.
    ASSERT_EQ(hub->Command("gc 2"), "OK");
    const auto marked = std::chrono::system_clock::now();
    while (std::chrono::system_clock::now() < marked + std::chrono::milliseconds(20))
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(hub->Command("gc 2"), "OK");

    LogCapture capture("FullSyncState", LogLevel::Info);
    b->Open();
    b->Put(UserKey("own"), "4");
    const ActorRef observer =
        b->System().CreateActorOf(b->System().GetDefaultDispatcher(), "StaleObserver",
                                  [this] { return std::make_unique<StaleEvents>(events); });
    ExternalQuery<>::AwaitCall(0, b->Synchronizer(), &StaleMetadata::RegisterStaleMetaObserver,
                               observer);
    b->Synchronize();
    EXPECT_FALSE(ExternalQuery<>::AwaitCall(0, b->Synchronizer(),
                                            &V3::SynchronizerInternal::IsFullSyncModeActive));
    const std::vector<std::string> heard = events->Take();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), "detected");
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "detected"), 1);
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "deleted keys: 1,"));
    a->Synchronize();
    const Contents expected{{UserKey("new").ToString(), Text("3")},
                            {UserKey("own").ToString(), Text("4")},
                            {UserKey("stays").ToString(), Text("1")}};
    EXPECT_EQ(b->UserData(), expected);
    EXPECT_EQ(a->LiveView(), b->LiveView());
}

// B killed with SIGKILL in a push whose request the hub took but whose answer it holds back: at
// B's restart the integrity check of its local database passes, the push is made again without
// doubling anything at the hub, and both nodes converge.
TEST_F(V3HubEndToEndTest, ANodeKilledInsideAPushPassesTheCheckAndConverges)
{
    OpenBoth();
    a->Put(UserKey("from-a"), "1");
    a->Synchronize();
    b->Synchronize();
    b->Close();
    a->Close();
    const std::string token = Login("user2");
    const std::uint64_t applies = HubCalls("APPLY_UPDATES_REQUEST");
    ASSERT_EQ(hub->Command("delay KeyStoreService.APPLY_UPDATES_REQUEST@2 600000"), "OK");

    V3Test::V3NodeParams params;
    params.certificates = shared;
    params.filespaceId = options.filespaceId;
    params.port = hub->Port();
    params.sessionToken = token;
    params.nodeIndex = 2;
    params.stateFolder = scratch.Path() / "node2";
    KilledChild child([&](int reportFd) {
        char step = 'f';
        try
        {
            V3Node node(params);
            node.Open();
            std::vector<std::pair<Tuple, std::string>> puts;
            for (int i = 0; i < 200; ++i)
            {
                puts.emplace_back(UserKey("b" + std::to_string(i)), std::string(100, 'v'));
            }
            node.Commit(puts, {});
            step = 'p';
            (void)::write(reportFd, &step, 1);
            node.Synchronize();
            step = 'r';
        }
        catch (...)
        {}
        (void)::write(reportFd, &step, 1);
        ::_exit(0);
    });
    char step = 0;
    ASSERT_TRUE(child.Read(step));
    ASSERT_EQ(step, 'p') << "the child failed before its push";
    AwaitHubCallsAbove("APPLY_UPDATES_REQUEST", applies);
    child.Kill();
    const std::string landed = hub->Command("dump 50");
    ASSERT_EQ(hub->Command("clear"), "OK");

    b = std::make_unique<V3Node>(params);
    b->Open();
    EXPECT_EQ(b->Properties().count("IntegrityCheckStats"), 1U);
    EXPECT_EQ(b->Properties().count("ResetLocalIndex"), 0U);
    EXPECT_EQ(b->UserData().size(), 201U);
    b->Synchronize();
    a = MakeNode(1);
    a->Synchronize();
    EXPECT_EQ(a->UserData(), b->UserData());
    EXPECT_EQ(a->LiveView(), b->LiveView());
    ASSERT_NE(landed.find("b199"), std::string::npos) << "the hub did not take the push";
    EXPECT_EQ(hub->Command("dump 50"), landed) << "the resent push changed the hub";
}

// A snapshot taken through the hub's snapshot service keeps what A had written then: a third
// node mounted on snapshots reads f = 1 and g under the snapshot's id and A's later f = 2 without g
// under the live id, refuses its own write, hears that the snapshot is fully synced, and loses the
// kept records once the snapshot is deleted on the hub.
TEST_F(V3HubEndToEndTest, ASnapshotMountReadsTheKeptViewAndFollowsItsDeletion)
{
    a = MakeNode(1);
    a->Commit({{UserKey("f"), "1"}, {UserKey("g"), "kept"}}, {});
    a->Synchronize();
    const SnapshotList created = ExternalQuery<>::AwaitCall(
        0, a->HubSnapshots(), &SnapshotManagerBase::CreateSnapshot, std::string("before"));
    ASSERT_EQ(created.size(), 1U);
    const std::uint32_t snapshot = created.back().id;
    a->Put(UserKey("f"), "2");
    a->Delete(UserKey("g"));
    a->Synchronize();

    auto c = MakeNode(3, 1);
    const auto entries = std::make_shared<SnapshotEntryLog>();
    ExternalQuery<>::AwaitCall(0, c->KeyStore(), &SnapshotObservable::RegisterSnapshotHandler,
                               std::shared_ptr<SnapshotObservable::SnapshotHandler>(entries));
    c->Synchronize();
    EXPECT_EQ(c->UserData(snapshot), (Contents{{UserKey("f").ToString(), Text("1")},
                                               {UserKey("g").ToString(), Text("kept")}}));
    EXPECT_EQ(c->UserData(), (Contents{{UserKey("f").ToString(), Text("2")}}));
    EXPECT_EQ(ThrownMessage<std::exception>([&] { c->Put(UserKey("f"), "3"); }),
              "Snapshots are read-only.");
    EXPECT_EQ(c->UserData(), (Contents{{UserKey("f").ToString(), Text("2")}}));
    // The snapshot manager checks every few seconds whether the sync time covers the snapshot.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!entries->HeardSynced(snapshot))
    {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never heard fully synced";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    c->Close();
    EXPECT_GT(CountStoredRecordsOfKind(c->StateFolder(), 3), 0U);

    c->Open();
    ExternalQuery<>::AwaitCall(0, a->HubSnapshots(), &SnapshotManagerBase::DeleteSnapshot,
                               snapshot);
    c->Synchronize();
    EXPECT_EQ(c->UserData(), (Contents{{UserKey("f").ToString(), Text("2")}}));
    c->Close();
    EXPECT_EQ(CountStoredRecordsOfKind(c->StateFolder(), 3), 0U);
}

} // namespace
} // namespace V3HubEndToEndTestLocal
