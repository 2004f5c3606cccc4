#include "Actors/ProtoBufSerializer.h"
#include "Actors/TcpTransport/TcpActorMessage.h"
#include "Actors/TcpTransport/TcpActorTransport.h"
#include "Crypto/TLSConfiguration.h"
#include "Zelto/Discovery/DiscoveryWorld.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ServerInfoDiscovererTcpTestLocal {
namespace {

using namespace DiscoveryTest;
using Strings = std::vector<std::string>;

// The transport's own resolver on names that need no name server: IP literals, and names under
// ".invalid", which no resolver answers.
DiscoveryWorld::Options OverTcp(const std::string& hubEndpoint)
{
    DiscoveryWorld::Options options;
    options.dns = {{hubEndpoint}, HubId};
    options.makeTransport = [](ActorSystem& system) -> std::shared_ptr<TcpTransport> {
        auto transport = std::make_shared<TcpActorTransport>(
            &system, std::make_shared<ProtoBufSerializer>(),
            std::make_unique<TLSContextFactory>(TLSContextConfig{}),
            std::make_unique<TcpActorMessageFactory>(), "DIRECT", 8910, "actor.tcp", nullptr,
            nullptr, nullptr, nullptr, "Tcp");
        system.RegisterTransport(transport);
        return transport;
    };
    return options;
}

TEST(ServerInfoDiscovererTcpTest, ResolvesAddressLiteralsAndFallsBackForUnknownNames)
{
    struct Case
    {
        std::string hubEndpoint;
        Strings endpoints;
        Strings lookups;
        std::string fqdn;
    };
    const std::string unknown = "nohub.zeltorane.invalid";
    for (const Case& row : std::vector<Case>{
             {"127.0.0.1:7443", {"127.0.0.1:7443"}, {"127.0.0.1"}, "127.0.0.1:7443"},
             {"127.0.0.1", {"127.0.0.1:443"}, {"127.0.0.1"}, "127.0.0.1:443"},
             {unknown, {"10.0.0.9:443"}, {unknown}, unknown + ":443"},
         })
    {
        SCOPED_TRACE(row.hubEndpoint);
        DiscoveryWorld world(OverTcp(row.hubEndpoint));
        world.rendezvous->registrations[unknown] =
            Registration(MakeNode(HubId, "", {"10.0.0.9:443"}));
        EXPECT_EQ(world.Discover().nodeInfo.dataEndpoints, row.endpoints);
        // The unawaited fallback of a resolved name has run by now or runs while settling.
        ASSERT_TRUE(world.SettleUntil([&] { return !world.rendezvous->lookups.empty(); }));
        EXPECT_EQ(world.rendezvous->lookups, row.lookups);
        ASSERT_EQ(world.transport->registrations.size(), 1u);
        EXPECT_EQ(world.transport->registrations[0].name, HubId);
        EXPECT_EQ(world.transport->registrations[0].fqdn, row.fqdn);
    }
}

} // namespace
} // namespace ServerInfoDiscovererTcpTestLocal
