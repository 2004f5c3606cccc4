#include "Common/LogCapture.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubEchoProxy.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubServices.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/Peers/ScratchFolder.h"
#include "Zelto/Discovery/DiscoveryWorld.h"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ServerDiscoveryHubTestLocal {
namespace {

using namespace DiscoveryTest;
using Strings = std::vector<std::string>;

std::string Loopback(std::uint16_t port)
{
    return "127.0.0.1:" + std::to_string(port);
}

// Calls of the service's operation that the hub counted.
std::uint64_t Calls(TestHubProcess& hub, const std::string& service, const std::string& operation)
{
    Poco::JSON::Parser parser;
    const auto all = parser.parse(hub.Command("counters")).extract<Poco::JSON::Object::Ptr>();
    const auto counted = all->getObject("services")->getObject(service);
    return counted ? counted->getObject(operation)->getValue<std::uint64_t>("calls") : 0;
}

std::uint64_t Connections(TestHubProcess& hub)
{
    Poco::JSON::Parser parser;
    const auto all = parser.parse(hub.Command("counters")).extract<Poco::JSON::Object::Ptr>();
    return all->getValue<std::uint64_t>("connections");
}

std::uint64_t EchoCalls(TestHubProcess& hub)
{
    return Calls(hub, HubTest::EchoServiceName, "Echo");
}

// Clients of the stand-in hub process over loopback TLS: a discoverer with the daemon's transport
// and rendezvous proxy on the virtual clock, which then calls the hub's "EchoService" through the
// node it registered.
class ServerDiscoveryHubTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { certificates = new HubTestCertificates("hub"); }
    static void TearDownTestSuite()
    {
        delete certificates;
        certificates = nullptr;
    }

    ServerDiscoveryHubTest()
    {
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        options.openSession = true;
    }

    // The stand-in's own listener serves its rendezvous service.
    static DiscoveryWorld::Options Client(DnsDiscoveryParams dns, std::uint16_t rendezvousPort)
    {
        DiscoveryWorld::Options client;
        client.dns = std::move(dns);
        client.makeTransport = [](ActorSystem& system) -> std::shared_ptr<TcpTransport> {
            return HubTest::MakeHubTransport(system, *certificates);
        };
        client.rendezvousAddress = Loopback(rendezvousPort);
        return client;
    }

    // The echo of a call through "actor.tcp://<node UUID>/<filespace id>/EchoService".
    std::string Echo(DiscoveryWorld& world, const std::string& node)
    {
        const ActorRef service = world.system.GetActor(
            "actor.tcp://" + node + "/" + options.filespaceId + "/" + HubTest::EchoServiceName);
        const ActorRef proxy = world.system.CreateActorOf(
            world.system.GetDefaultDispatcher(), "EchoProxy" + std::to_string(++proxies),
            [service] { return std::make_unique<HubTest::HubEchoProxy>(service); });
        auto answer = ActorsTest::SendCall(0, proxy, &HubTest::HubEcho::Echo, std::string("ping"),
                                           std::string(), std::int64_t{10000});
        return world.SettleFor(answer).payload;
    }

    static inline HubTestCertificates* certificates = nullptr;
    ScratchFolder folder;
    TestHubOptions options;
    int proxies = 0;
};

TEST_F(ServerDiscoveryHubTest, BothRoadsFindTheHubNodeAndReachItsServices)
{
    options.domain = "127.0.0.1";
    TestHubProcess hub(options, certificates->Hub());
    const std::string listener = Loopback(hub.Port());

    // Only the filespace id and the hub's address: the DNS road.
    DiscoveryWorld byDns(Client({{listener}, options.filespaceId}, hub.Port()));
    const ServerInfo dns = byDns.Discover();
    EXPECT_EQ(boost::uuids::to_string(dns.nodeInfo.nodeUuid), options.filespaceId);
    EXPECT_EQ(dns.nodeInfo.dataEndpoints, Strings{listener});
    ASSERT_EQ(byDns.transport->registrations.size(), 1u);
    EXPECT_EQ(byDns.transport->registrations[0].name, options.filespaceId);
    EXPECT_EQ(byDns.transport->registrations[0].fqdn, listener);
    EXPECT_EQ(Echo(byDns, options.filespaceId), "ping");
    // The unawaited fallback asked for the domain "127.0.0.1", under which the hub registered
    // the same listener: the next discovery takes it once, and the node stays as it was.
    ASSERT_TRUE(byDns.SettleUntil(
        [&] { return Calls(hub, HubTest::RendezvousServiceName, "QUERY") == 1; }));
    EXPECT_EQ(byDns.Discover().nodeInfo.dataEndpoints, Strings{listener});
    EXPECT_EQ(byDns.transport->registrations.size(), 1u);

    // Only the filespace name: the rendezvous road, to the same node.
    DiscoveryWorld byName(Client({}, hub.Port()));
    const ServerInfo named = byName.Discover();
    EXPECT_EQ(named.nodeInfo.nodeUuid, dns.nodeInfo.nodeUuid);
    EXPECT_EQ(named.nodeInfo.dataEndpoints, Strings{listener});
    EXPECT_FALSE(named.nodeInfo.hostName.empty());
    EXPECT_NE(named.nodeInfo.version, ExecutableVersion::SemVer());
    ASSERT_EQ(byName.transport->registrations.size(), 1u);
    EXPECT_EQ(byName.transport->registrations[0].fqdn, "");
    EXPECT_EQ(Echo(byName, options.filespaceId), "ping");
    EXPECT_EQ(EchoCalls(hub), 2u);
}

TEST_F(ServerDiscoveryHubTest, TheNextPeriodicDiscoveryFollowsAMovedRegistration)
{
    TestHubProcess first(options, certificates->Hub());
    TestHubProcess second(options, certificates->Hub());
    DiscoveryWorld world(Client({}, first.Port()));
    world.Discover();
    EXPECT_EQ(Echo(world, options.filespaceId), "ping");
    EXPECT_EQ(EchoCalls(first), 1u);

    ASSERT_EQ(first.Command("rendezvous-endpoints " + Loopback(second.Port())), "OK");
    world.Advance(ServerInfoDiscoverer::DiscoveryIntervalMs - 1000);
    EXPECT_EQ(world.transport->registrations.size(), 1u);
    world.Advance(1000);
    ASSERT_TRUE(world.SettleUntil([&] { return world.transport->registrations.size() == 2; }));
    EXPECT_EQ(world.transport->registrations[1].name, options.filespaceId);
    EXPECT_EQ(world.transport->registrations[1].endpoints, Strings{Loopback(second.Port())});

    EXPECT_EQ(Echo(world, options.filespaceId), "ping");
    EXPECT_EQ(EchoCalls(second), 1u);
    EXPECT_EQ(EchoCalls(first), 1u);
}

TEST_F(ServerDiscoveryHubTest, AFailedLookupIsRetriedTwoMinutesLaterOverANewConnection)
{
    // Made before the client and dropped after it: the logger's channel is swapped without a
    // lock, so a capture that starts or ends while the transport's threads log races with them.
    LogCapture capture;
    TestHubProcess hub(options, certificates->Hub());
    DiscoveryWorld world(Client({}, hub.Port()));
    world.Discover();
    const auto queries = [&] { return Calls(hub, HubTest::RendezvousServiceName, "QUERY"); };

    ASSERT_EQ(hub.Command("fail RendezvousService.QUERY*1 4 not now"), "OK");
    capture.Clear();
    world.Advance(ServerInfoDiscoverer::DiscoveryIntervalMs);
    ASSERT_TRUE(world.SettleUntil(
        [&] { return capture.Contains(LogLevel::Warning, "Failed to get server info: not now"); }));
    EXPECT_EQ(queries(), 2u);

    // The retry comes two minutes later, after the rendezvous host was recycled: over a new
    // connection.
    world.Advance(ServerInfoDiscoverer::RetryIntervalMs - 1000);
    EXPECT_EQ(queries(), 2u);
    const std::uint64_t connections = Connections(hub);
    world.Advance(1000);
    ASSERT_TRUE(world.SettleUntil([&] { return queries() == 3; }));
    EXPECT_GT(Connections(hub), connections);
    EXPECT_EQ(world.transport->registrations.size(), 1u);
}

} // namespace
} // namespace ServerDiscoveryHubTestLocal
