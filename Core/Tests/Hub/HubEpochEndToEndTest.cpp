/*
 * Runs the epoch handshake and the updates after it between client nodes and a hub process over
 * TLS. Each client has its own actor system with an epoch proxy bound to one session token, and
 * builds epoch managers on a folder that outlives it. The test first logs in to get the tokens,
 * restarts a node on its folder, makes the hub lose the chain, and then sends reports that mix up
 * nodes and connections. Failures come back in two ways: as exceptions from the futures and as
 * texts collected by callbacks.
 */
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Node/EpochExceptions.h"
#include "Node/EpochManager.h"
#include "Node/EpochProxy.h"
#include "Support/Hub/HubCertificatesTest.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubEpochService.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubEpochEndToEndTestLocal {
namespace {

constexpr const char* BrokenChain = "Broken epoch chain detected while executing a handshake.";

// One client node against the stand-in hub's process over loopback TLS: its epoch proxy
// "RemoteEpochService", whose session is a stand-in holding the node's session token, and the
// epoch managers it builds on a folder, as the filespace client does at each start.
class NodeClient
{
public:
    // The token decides whose session the requests carry, while the node number only goes into the
    // managers. The two are independent, so the caller has to pair them.
    NodeClient(const HubTestCertificates& certificates, const std::string& filespaceId,
               std::uint16_t port, const std::string& token, std::uint32_t node)
        : node(node)
        , system(std::make_unique<ClientDispatcher>(2))
    {
        transport = HubTest::ConnectHubTransport(system, certificates, filespaceId, port);
        const ActorRef session =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ServerSession", [token] {
                auto standIn = std::make_unique<ServerSessionStandIn>();
                standIn->SetSessionToken(token);
                return standIn;
            });
        const ActorRef service = system.GetActor("actor.tcp://" + filespaceId + "/" + filespaceId +
                                                 "/" + HubTest::EpochServiceName);
        // The factory and the failure callback keep a pointer to this client, so the client must
        // stay in place until its actor system has stopped.
        proxy = system.CreateActorOf(
            system.GetDefaultDispatcher(), "RemoteEpochService", [this, service, session] {
                return std::make_unique<EpochProxy>(service, session, session,
                                                    [this](const std::string& text) {
                                                        // The callback runs for the proxy actor on the
                                                        // system's threads while the test may be reading the
                                                        // list.
                                                        const std::lock_guard lock(mutex);
                                                        proxyFailures.push_back(text);
                                                    });
            });
    }

    // Stopped here, before any member goes: the mutex and the failure list are declared after the
    // system and would be destroyed first, while the proxy could still report into them.
    ~NodeClient() { system.Stop(30); }

    // Each call builds a new manager on the folder, as a restart would. Its failure callback
    // refers to this client, so the manager has to be destroyed before the client.
    std::unique_ptr<EpochManager> Manager(const ScratchFolder& folder)
    {
        return std::make_unique<EpochManager>(EpochManagerParameters{
            folder.Path().string(), node, proxy,
            [this](const std::string& text) { managerFailures.push_back(text); }});
    }

    // The node named in the request is a parameter and not the client's own number, so that a test
    // can speak for another node. The future carries the connection number or the failure.
    std::future<std::uint64_t> Connect(std::uint32_t as, std::uint64_t startEpoch)
    {
        return ExternalQuery<>::SendCall(0, proxy, &EpochBase::ConnectEpoch, NodeId(as),
                                         startEpoch);
    }
    std::future<std::uint64_t> Report(std::uint32_t as, std::uint64_t epoch,
                                      std::uint64_t connection)
    {
        return ExternalQuery<>::SendCall(0, proxy, &EpochBase::ReportEpoch, NodeId(as), epoch,
                                         connection);
    }

    // Returns a copy made under the lock, which the caller can compare without holding it.
    std::vector<std::string> ProxyFailures()
    {
        const std::lock_guard lock(mutex);
        return proxyFailures;
    }

    std::vector<std::string> managerFailures;

private:
    std::uint32_t node;
    ActorSystem system;
    std::shared_ptr<TcpActorTransport> transport;
    ActorRef proxy;
    std::mutex mutex;
    std::vector<std::string> proxyFailures;
};

class HubEpochEndToEndTest : public HubCertificatesTest
{
protected:
    // The key file is written before a token is made or a hub started, as both read it by this
    // path.
    HubEpochEndToEndTest() { options.tokenKeyFile = HubTest::WriteHubTokenKey(keyFolder.Path()); }

    std::string Jwt(const std::string& principal) const
    {
        return HubTest::HubJwtMaker(options.tokenKeyFile).Make(principal, options.filespaceId);
    }

    const HubTestCertificates& certificates = *shared;
    ScratchFolder keyFolder;
    ScratchFolder nodeFolder;
    TestHubOptions options;
};

using Stored = std::tuple<std::uint64_t, bool>;

// The handshake at each start continues the chain; after the hub loses it the next handshake
// reports the broken chain; updates take and acknowledge their epochs around the requests; and a
// node's session cannot use another node's epoch connection or name another node.
TEST_F(HubEpochEndToEndTest, HandshakesUpdatesAndRefusalsOverTls)
{
    TestHubProcess hub(options, certificates.Hub());
    HubTest::HubClient login(certificates, options.filespaceId, hub.Port());
    // Alice's session is used for node 1 and bob's for node 2; the hub has to keep the two apart
    // later on.
    const std::string firstToken = login.Login(Jwt("alice"));
    const std::string secondToken = login.Login(Jwt("bob"));

    // Both passes use the same folder with a new client and manager, so the first start ends at
    // epoch 1 and the second at 2.
    for (int start = 1; start <= 2; ++start)
    {
        SCOPED_TRACE("start " + std::to_string(start));
        NodeClient client(certificates, options.filespaceId, hub.Port(), firstToken, 1);
        const auto manager = client.Manager(nodeFolder);
        manager->PerformHandshake();
        EXPECT_EQ(manager->LoadEpoch(), Stored(start, true));
        EXPECT_NE(manager->GetConnection(), 0u);
        EXPECT_TRUE(client.managerFailures.empty());
    }

    // Only the hub forgets node 1's chain; the folder still stands at epoch 2.
    ASSERT_EQ(hub.Command("epoch-reset 1"), "OK");
    NodeClient first(certificates, options.filespaceId, hub.Port(), firstToken, 1);
    const auto manager = first.Manager(nodeFolder);
    manager->PerformHandshake();
    // The break is reported, but the handshake goes through: the next line finds epoch 3,
    // acknowledged.
    EXPECT_EQ(first.managerFailures, std::vector<std::string>{BrokenChain});
    EXPECT_EQ(manager->LoadEpoch(), Stored(3, true));

    // Each update request between its NextEpoch and its AcknowledgeEpoch.
    for (std::uint64_t update = 4; update <= 5; ++update)
    {
        const std::uint64_t epoch = manager->NextEpoch();
        EXPECT_EQ(epoch, update);
        // The flag is false while an epoch is taken but not yet acknowledged, and true again after
        // AcknowledgeEpoch.
        EXPECT_EQ(manager->LoadEpoch(), Stored(update, false));
        EXPECT_EQ(login.Echo("update", firstToken).payload, "update");
        manager->AcknowledgeEpoch(epoch);
        EXPECT_EQ(manager->LoadEpoch(), Stored(update, true));
    }

    NodeClient second(certificates, options.filespaceId, hub.Port(), secondToken, 2);
    auto secondConnect = second.Connect(2, 0);
    const std::uint64_t secondConnection = HubTest::WaitFor(secondConnect);
    // Node and session match here; only the connection is foreign, as it was opened by node 2.
    auto crossed = first.Report(1, 6, secondConnection);
    try
    {
        HubTest::WaitFor(crossed);
        ADD_FAILURE() << "a report on another node's connection went through";
    }
    catch (const ReportEpochExtendedException& error)
    {
        EXPECT_EQ(error.GetErrorCode(), 1u);
        EXPECT_EQ(error.GetNodeId(), 1u);
    }
    EXPECT_EQ(first.ProxyFailures(), std::vector<std::string>{"Epoch failure."});
    // Now the connection fits node 2, but the session is node 1's. This fails as unauthorized, not
    // as an epoch error.
    auto impostor = first.Report(2, 1, secondConnection);
    EXPECT_THROW(HubTest::WaitFor(impostor), UnauthorizedException);

    // The node's own connection still goes on from the epoch of the last report.
    auto own = first.Report(1, 6, manager->GetConnection());
    // The answer is 3 and not 5: epochs 4 and 5 were taken and acknowledged without a report to
    // the hub, and the refused report of 6 left the chain as it was.
    EXPECT_EQ(HubTest::WaitFor(own), 3u);
    EXPECT_EQ(hub.Quit(), 0);
}

} // namespace
} // namespace HubEpochEndToEndTestLocal
