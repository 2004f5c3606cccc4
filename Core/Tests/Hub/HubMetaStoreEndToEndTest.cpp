#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ScopedKeyStackVersion.h"
#include "DevSupport/DebugPointManager.h"
#include "MetaStore/Common/ClientSynchronizerControl.h"
#include "MetaStore/MetaStoreProxy/MetaStoreProxy.h"
#include "MetaStore/MetaStoreProxy/MetaStoreServiceMessages.h"
#include "MetaStore/MetaStoreProxy/RemoteKeystoreSettings.h"
#include "Node/EpochManager.h"
#include "Node/EpochProxy.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Hub/HubCertificatesTest.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubEpochService.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreClient.h"
#include "Support/Hub/HubKeyStoreService.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/MetaStore/StandInHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubMetaStoreEndToEndTestLocal {
namespace {

// One client node against the stand-in hub's process over loopback TLS, on an actor system of
// its own: the hub session (a stand-in holding the node's session token), the epoch proxy and the
// node's epoch manager (handshake done, handed to the metadata-store proxy), the real
// MetaStoreProxy as "RemoteKeystore", and the client chain of the synchronisation linked to it.
class RemoteNode
{
public:
    // The epoch file lives in `epochFolder`, as a node's does across its starts.
    RemoteNode(const HubTestCertificates& certificates, const std::string& filespaceId,
               std::uint16_t port, const std::string& token, std::uint32_t node,
               const std::filesystem::path& epochFolder)
        : system(std::make_unique<ClientDispatcher>(2))
        , certificates(certificates)
        , filespaceId(filespaceId)
    {
        transport = HubTest::ConnectHubTransport(system, certificates, filespaceId, port);
        session = system.CreateActorOf(system.GetDefaultDispatcher(), "ServerSession", [token] {
            auto standIn = std::make_unique<ServerSessionStandIn>();
            standIn->SetSessionToken(token);
            return standIn;
        });
        const std::string root = "actor.tcp://" + filespaceId + "/" + filespaceId + "/";
        const ActorRef epochService = system.GetActor(root + HubTest::EpochServiceName);
        const ActorRef sessionRef = session;
        epochs = system.CreateActorOf(
            system.GetDefaultDispatcher(), "RemoteEpochService", [epochService, sessionRef] {
                return std::make_unique<EpochProxy>(epochService, sessionRef, sessionRef,
                                                    [](const std::string&) {});
            });
        const ActorRef keyStore = system.GetActor(root + HubTest::KeyStoreServiceName);
        proxy = system.CreateActorOf(
            system.GetDefaultDispatcher(), "RemoteKeystore", [keyStore, sessionRef] {
                return std::make_unique<MetaStoreProxy>(keyStore, sessionRef, sessionRef, 5);
            });
        auto manager = std::make_unique<EpochManager>(EpochManagerParameters{
            epochFolder.string(), node, epochs, [this](const std::string& text) {
                const std::lock_guard lock(mutex);
                epochFailures.push_back(text);
            }});
        manager->PerformHandshake();
        auto handed = ExternalQuery<>::SendCall(0, proxy, &ProxyEpochControl::SetEpochManager,
                                                std::move(manager));
        HubTest::WaitFor(handed);
        ClientSynchronizerParams params;
        params.onStaleMetadata = [this](const std::string& text) {
            const std::lock_guard lock(mutex);
            staleReports.push_back(text);
        };
        store = std::make_unique<HubTest::HubKeyStoreClient>(
            system,
            std::make_unique<TestSyncStoreAdapter>(proxy, std::make_shared<StandInHubControl>(),
                                                   nullptr),
            node, "Client" + std::to_string(node), std::move(params));
    }

    ~RemoteNode()
    {
        store.reset();
        system.Stop(30);
    }

    // The hub came back on another port: the transport goes there and the session takes the new
    // login's token.
    void MoveTo(std::uint16_t port, const std::string& token)
    {
        transport->RegisterHost(filespaceId, {"127.0.0.1:" + std::to_string(port)},
                                certificates.HubName());
        auto changed = ActorsTest::SendActorTask<ServerSessionStandIn>(
            session, [token](ServerSessionStandIn& standIn) { standIn.SetSessionToken(token); });
        HubTest::WaitFor(changed);
    }

    std::vector<std::string> EpochFailures()
    {
        const std::lock_guard lock(mutex);
        return epochFailures;
    }
    std::vector<std::string> StaleReports()
    {
        const std::lock_guard lock(mutex);
        return staleReports;
    }

    ActorSystem system;
    const HubTestCertificates& certificates;
    std::string filespaceId;
    std::shared_ptr<TcpActorTransport> transport;
    ActorRef session;
    ActorRef epochs;
    ActorRef proxy;
    std::unique_ptr<HubTest::HubKeyStoreClient> store;

private:
    std::mutex mutex;
    std::vector<std::string> epochFailures;
    std::vector<std::string> staleReports;
};

// The records of a "dump" line as key -> value texts.
std::map<std::string, std::string> Records(const std::string& dump)
{
    Poco::JSON::Parser parser;
    const auto records = parser.parse(dump).extract<Poco::JSON::Object::Ptr>()->getArray("records");
    std::map<std::string, std::string> result;
    for (std::size_t i = 0; i < records->size(); ++i)
    {
        const auto record = records->getObject(static_cast<unsigned>(i));
        result.emplace(record->getValue<std::string>("key"),
                       record->getValue<std::string>("value"));
    }
    return result;
}

// The operation's counter of the "counters" line.
std::uint64_t Counter(TestHubProcess& hub, const std::string& operation, const std::string& name)
{
    Poco::JSON::Parser parser;
    const auto all = parser.parse(hub.Command("counters")).extract<Poco::JSON::Object::Ptr>();
    const auto service = all->getObject("services")->getObject(HubTest::KeyStoreServiceName);
    if (!service || !service->getObject(operation))
    {
        return 0;
    }
    return service->getObject(operation)->getValue<std::uint64_t>(name);
}

// Every call the hub's services took, over all of them.
std::uint64_t AllCalls(TestHubProcess& hub)
{
    Poco::JSON::Parser parser;
    const auto all = parser.parse(hub.Command("counters")).extract<Poco::JSON::Object::Ptr>();
    const auto services = all->getObject("services");
    std::uint64_t calls = 0;
    for (const std::string& service : services->getNames())
    {
        const auto operations = services->getObject(service);
        for (const std::string& operation : operations->getNames())
        {
            calls += operations->getObject(operation)->getValue<std::uint64_t>("calls");
        }
    }
    return calls;
}

class HubMetaStoreEndToEndTest : public HubCertificatesTest
{
protected:
    HubMetaStoreEndToEndTest()
    {
        RegisterMetaStoreServiceMessages();
        options.tokenKeyFile = HubTest::WriteHubTokenKey(keyFolder.Path());
        options.storeFolder = storeFolder.Path() / "hub";
        hub = std::make_unique<TestHubProcess>(options, certificates.Hub());
    }

    ~HubMetaStoreEndToEndTest() override
    {
        DebugPointManager::Instance().ResetCondition("PauseRemoteSync");
    }

    std::string Login(const std::string& principal)
    {
        HubTest::HubClient login(certificates, options.filespaceId, hub->Port());
        return login.Login(
            HubTest::HubJwtMaker(options.tokenKeyFile).Make(principal, options.filespaceId));
    }

    std::unique_ptr<RemoteNode> Node(std::uint32_t node)
    {
        return std::make_unique<RemoteNode>(certificates, options.filespaceId, hub->Port(),
                                            Login("node" + std::to_string(node)), node,
                                            nodeFolders.at(node).Path());
    }

    // Each node puts one record, then passes run until both hold both.
    static void ShareTwoRecords(RemoteNode& first, RemoteNode& second)
    {
        first.store->Put("a", "from 1");
        second.store->Put("b", "from 2");
        first.store->Synchronize();
        second.store->Synchronize();
        first.store->Synchronize();
    }

    const HubTestCertificates& certificates = *shared;
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScratchFolder keyFolder;
    ScratchFolder storeFolder;
    std::vector<ScratchFolder> nodeFolders = std::vector<ScratchFolder>(3);
    TestHubOptions options;
    std::unique_ptr<TestHubProcess> hub;
};

// The two-store synchronisation scenarios across processes: the stores converge, a push meeting a
// phantom's write of the same key is refused with the hub's pair, merged, and the pass goes on; the
// GC time passing the clients is stale metadata; a node whose epoch connection another start of it
// took over is refused into its failure handler, and nothing of its push reaches the hub.
TEST_F(HubMetaStoreEndToEndTest, TwoStoresConvergeMergeConflictsAndAreFenced)
{
    const auto first = Node(1);
    const auto second = Node(2);
    ShareTwoRecords(*first, *second);
    const std::map<std::string, std::string> both = {{"a", "from 1"}, {"b", "from 2"}};
    EXPECT_EQ(first->store->Contents(), both);
    EXPECT_EQ(second->store->Contents(), both);
    EXPECT_EQ(Records(hub->Command("dump")).size(), 2u);

    // The pass stops after its pull until the phantom's write is in, so that its push meets it.
    const std::uint64_t refusedBefore = Counter(*hub, "ApplyData", "failures");
    const std::uint64_t fetchesBefore = Counter(*hub, "FetchData", "calls");
    first->store->Put("w", "mine");
    DebugPointManager::Enable();
    DebugPointManager::Instance().SetCondition("PauseRemoteSync");
    auto pass = ExternalQuery<>::SendCall(0, first->store->Actor(),
                                          &ClientSynchronizerControl::Synchronize);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Counter(*hub, "FetchData", "calls") == fetchesBefore &&
           std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(hub->Command("write-as 9 w theirs"), "OK");
    DebugPointManager::Instance().ResetCondition("PauseRemoteSync");
    EXPECT_NO_THROW(HubTest::WaitFor(pass));
    EXPECT_GT(Counter(*hub, "ApplyData", "failures"), refusedBefore) << "the conflict came back";
    second->store->Synchronize();
    first->store->Synchronize();
    EXPECT_EQ(first->store->Contents(), second->store->Contents());
    EXPECT_EQ(first->store->Read("w"), second->store->Read("w"));
    EXPECT_FALSE(first->store->Read("w").empty());
    EXPECT_EQ(Records(hub->Command("dump")).size(), 3u);

    EXPECT_TRUE(first->StaleReports().empty());
    ASSERT_EQ(hub->Command("gc"), "OK");
    first->store->Synchronize();
    EXPECT_FALSE(first->StaleReports().empty());

    // Another start of node 2 takes a new epoch connection: the old one is fenced.
    const auto restarted = Node(2);
    second->store->Put("late", "lost");
    try
    {
        second->store->Synchronize();
    }
    catch (const std::exception&)
    {}
    ASSERT_FALSE(second->EpochFailures().empty());
    EXPECT_EQ(Records(hub->Command("dump")).count("(\"late\")"), 0u) << hub->Command("dump");
    restarted->store->Write("after", "fenced");
    EXPECT_EQ(Records(hub->Command("dump")).count("(\"after\")"), 1u) << hub->Command("dump");
    EXPECT_EQ(hub->Quit(), 0);
}

// "GetVersion" through the proxy sets the process's key-stack version; the proxy keeps at most 5
// requests at the hub however many its callers start.
TEST_F(HubMetaStoreEndToEndTest, GetVersionSetsTheKeyStackAndAtMostFiveAreInFlight)
{
    const auto node = Node(1);
    {
        const ScopedKeyStackVersion unknown(KeyStackVersion::V0);
        auto version = ExternalQuery<>::SendCall(0, node->proxy, &SyncStore::InvokeStageProc,
                                                 ProcParams("GetVersion", Tuple(), Tuple()));
        HubTest::WaitFor(version);
        EXPECT_EQ(CurrentKeyStackVersion(), KeyStackVersion::V3);
    }
    ASSERT_EQ(hub->Command("delay KeyStoreService.FetchData 200"), "OK");
    std::vector<std::future<FetchResult>> fetches;
    for (int call = 0; call < 12; ++call)
    {
        fetches.push_back(
            ExternalQuery<>::SendCall(0, node->proxy, &SyncStore::FetchData,
                                      FetchQuery(BoxedRange::ForKeySpace(KeySpaces::App))));
    }
    for (std::future<FetchResult>& fetch : fetches)
    {
        HubTest::WaitFor(fetch);
    }
    EXPECT_EQ(Counter(*hub, "FetchData", "maxInFlight"), 5u);
    EXPECT_EQ(hub->Quit(), 0);
}

// A push whose frame the hub read and committed, but whose answer a cut connection lost, is sent
// again by the next pass and commits nothing the second time.
TEST_F(HubMetaStoreEndToEndTest, AFrameCutAfterItWasReadIsResentAndCommitsOnce)
{
    const auto node = Node(1);
    node->store->Write("x1", "first");
    // The frames one pass of one new transaction takes, the push last.
    node->store->Put("x2", "second");
    std::uint64_t before = AllCalls(*hub);
    node->store->Synchronize();
    const std::uint64_t frames = AllCalls(*hub) - before;
    ASSERT_GT(frames, 0u);

    // The call whose answer is lost fails when its connection closes, at the latest at its
    // time-out: a short one keeps the test short.
    auto shortened = ExternalQuery<>::SendCall(
        0, node->proxy, &Config::Configurable::Reconfigure,
        Config::SettingList{Config::GetRemoteKeystoreSettings().at(0).CreateSetting(2U)});
    HubTest::WaitFor(shortened);
    node->store->Put("x3", "third");
    const std::uint64_t appliesBefore = Counter(*hub, "ApplyData", "calls");
    const std::uint64_t answeredBefore = Counter(*hub, "ApplyData", "bytesOut");
    ASSERT_EQ(hub->Command("close-after " + std::to_string(frames)), "OK");
    EXPECT_ANY_THROW(node->store->Synchronize());
    // The client fails the push as soon as the connection closes, which can be before the hub's
    // service has run the frame it read: its answer, sent to nobody, says it has.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Counter(*hub, "ApplyData", "bytesOut") == answeredBefore &&
           std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string committed = hub->Command("dump");
    ASSERT_EQ(Records(committed).count("(\"x3\")"), 1u) << "the cut push was committed";
    EXPECT_NO_THROW(node->store->Synchronize());
    EXPECT_EQ(Counter(*hub, "ApplyData", "calls"), appliesBefore + 2) << "the push was resent";
    EXPECT_EQ(hub->Command("dump"), committed) << "the resent push committed nothing";
    EXPECT_EQ(node->store->Contents(), (std::map<std::string, std::string>{
                                           {"x1", "first"}, {"x2", "second"}, {"x3", "third"}}));
    EXPECT_EQ(hub->Quit(), 0);
}

// The hub's process killed and started again on its folder: the clients go to its new port, log
// in again and converge with their epoch connections, and nothing committed before is lost or
// committed again.
TEST_F(HubMetaStoreEndToEndTest, AKilledHubRestartedOnItsFolderLosesAndDoublesNothing)
{
    const auto first = Node(1);
    const auto second = Node(2);
    ShareTwoRecords(*first, *second);
    const std::map<std::string, std::string> committed = Records(hub->Command("dump"));
    ASSERT_EQ(committed.size(), 2u);
    first->store->Put("c", "after the crash");

    hub->Kill();
    hub = std::make_unique<TestHubProcess>(options, certificates.Hub());
    EXPECT_EQ(Records(hub->Command("dump")), committed);
    first->MoveTo(hub->Port(), Login("node1"));
    second->MoveTo(hub->Port(), Login("node2"));
    // The first pass of each may still meet the dead connection.
    for (RemoteNode* node : {first.get(), second.get(), first.get()})
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            try
            {
                node->store->Synchronize();
                break;
            }
            catch (const std::exception&)
            {}
        }
    }
    const std::map<std::string, std::string> all = {
        {"a", "from 1"}, {"b", "from 2"}, {"c", "after the crash"}};
    EXPECT_EQ(first->store->Contents(), all);
    EXPECT_EQ(second->store->Contents(), all);
    const std::map<std::string, std::string> after = Records(hub->Command("dump"));
    ASSERT_EQ(after.size(), 3u);
    for (const auto& [key, value] : committed)
    {
        EXPECT_EQ(after.at(key), value) << "committed again: " << key;
    }
    EXPECT_TRUE(first->EpochFailures().empty());
    EXPECT_TRUE(second->EpochFailures().empty());
    EXPECT_EQ(hub->Quit(), 0);
}

} // namespace
} // namespace HubMetaStoreEndToEndTestLocal
