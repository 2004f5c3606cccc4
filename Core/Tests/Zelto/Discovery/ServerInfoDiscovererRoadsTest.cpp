/*
 * Checks which of two roads a discovery takes, DNS or rendezvous, and how the endpoints found on
 * the way are merged into one node. A table covers single first discoveries, each in a world of
 * its own. The remaining tests repeat discoveries in one world, because a fallback lookup left
 * running, its late answer and the last registered node all carry over to the next discovery. Time
 * moves on a virtual clock, so a delayed lookup answers only once the test advances it.
 */
#include "Common/LogCapture.h"
#include "Zelto/Discovery/DiscoveryWorld.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ServerInfoDiscovererRoadsTestLocal {
namespace {

using namespace DiscoveryTest;
using Strings = std::vector<std::string>;

// One first discovery: what the discoverer is given, what its peers answer, and what it asks and
// registers.
struct RoadCase
{
    const char* name;
    // The DNS road needs both a hub endpoint and a filespace id; with either one empty the
    // rendezvous road is taken. Of several endpoints the first alone counts.
    Strings hubEndpoints;
    std::string filespaceId;
    std::string preferredEndpoint;
    // Name answers of the resolver.
    std::map<std::string, std::vector<Endpoint>> answers;
    // Rendezvous registrations by name (filespace name or domain): their data endpoints.
    std::map<std::string, Strings> registered;
    // Expected: the texts resolved, the names looked up, the node's data endpoints and FQDN.
    Strings resolves;
    // Lookups are counted when sent, so an unawaited fallback appears here even though its answer
    // adds nothing to the endpoints of the same discovery.
    Strings lookups;
    Strings endpoints;
    // The first hub endpoint as given, with ":443" appended if it has no colon: "fe80::1" stays as
    // it is. It is empty without a hub endpoint.
    std::string fqdn;
};

// Rows are filled by position in the order of the fields. Neighbours of the same type, such as
// resolves and lookups, can be swapped without a compile error.
std::vector<RoadCase> RoadCases()
{
    const std::string hub = "hub.zeltorane.invalid";
    const std::string name = DiscoveryWorld::FilespaceName;
    return {
        {"port named: resolved there, its own FQDN; the fallback runs unawaited",
         {hub + ":7443"},
         HubId,
         "",
         {{hub + ":7443", {Ip("10.0.0.1", 7443)}}},
         {{hub, {"10.0.0.9:7443"}}},
         {hub + ":7443"},
         {hub},
         {"10.0.0.1:7443"},
         hub + ":7443"},
        {"no port: 443 in the FQDN; later hub endpoints unused",
         {hub, "other.zeltorane.invalid:1"},
         HubId,
         "",
         {{hub, {Ip("10.0.0.1", 443)}}},
         {},
         {hub},
         {hub},
         {"10.0.0.1:443"},
         hub + ":443"},
        {"both families in the resolver's order, IPv6 in brackets",
         {hub},
         HubId,
         "",
         {{hub, {Ip("::1", 443), Ip("10.0.0.1", 443)}}},
         {},
         {hub},
         {hub},
         {"[::1]:443", "10.0.0.1:443"},
         hub + ":443"},
        {"no address: the fallback is awaited and gives the endpoints",
         {hub},
         HubId,
         "",
         {},
         {{hub, {"10.0.0.9:443", "10.0.0.8:443"}}},
         {hub},
         {hub},
         {"10.0.0.9:443", "10.0.0.8:443"},
         hub + ":443"},
        {"a bare IPv6 address is refused by the transport: fallback by the text before ':'",
         {"fe80::1"},
         HubId,
         "",
         {},
         {{"fe80", {"10.0.0.9:443"}}},
         {},
         {"fe80"},
         {"10.0.0.9:443"},
         "fe80::1"},
        {"no filespace id: the rendezvous road, no name resolved, FQDN from the hub endpoint",
         {hub},
         "",
         "",
         {},
         {{name, {"10.0.0.2:443"}}},
         {},
         {name},
         {"10.0.0.2:443"},
         hub + ":443"},
        {"no hub endpoint: the rendezvous road with an empty FQDN",
         {},
         HubId,
         "",
         {},
         {{name, {"10.0.0.2:443"}}},
         {},
         {name},
         {"10.0.0.2:443"},
         ""},
        {"preferred endpoint first on the rendezvous road, even when answered too",
         {},
         HubId,
         "10.0.0.2:443",
         {},
         {{name, {"10.0.0.2:443", "10.0.0.3:443"}}},
         {},
         {name},
         {"10.0.0.2:443", "10.0.0.2:443", "10.0.0.3:443"},
         ""},
        {"preferred endpoint in front of the awaited fallback's endpoints",
         {hub},
         HubId,
         "10.0.0.2:443",
         {},
         {{hub, {"10.0.0.9:443"}}},
         {hub},
         {hub},
         {"10.0.0.2:443", "10.0.0.9:443"},
         hub + ":443"},
    };
}

TEST(ServerInfoDiscovererRoadsTest, ChoosesTheRoadAndMergesTheEndpoints)
{
    for (const RoadCase& row : RoadCases())
    {
        SCOPED_TRACE(row.name);
        // A new world for each row keeps lookups, registrations and the last node of one row out
        // of the next.
        DiscoveryWorld world({row.hubEndpoints, row.filespaceId}, row.preferredEndpoint);
        world.transport->answers = row.answers;
        for (const auto& [name, endpoints] : row.registered)
        {
            // The node carries HubId under whatever name it is registered, so the id checks below
            // hold on both roads.
            world.rendezvous->registrations[name] = Registration(MakeNode(HubId, "", endpoints));
        }
        const ServerInfo info = world.Discover();

        Strings resolved;
        for (const auto& [text, port] : world.transport->resolves)
        {
            resolved.push_back(text);
            // The port passed beside the text is the default and stays 443 even when the text
            // names another, as in "hub.zeltorane.invalid:7443".
            EXPECT_EQ(port, 443);
        }
        EXPECT_EQ(resolved, row.resolves);
        EXPECT_EQ(world.rendezvous->lookups, row.lookups);
        EXPECT_EQ(info.nodeInfo.dataEndpoints, row.endpoints);
        EXPECT_EQ(boost::uuids::to_string(info.nodeInfo.nodeUuid), HubId);
        ASSERT_EQ(world.transport->registrations.size(), 1u);
        EXPECT_EQ(world.transport->registrations[0].name, HubId);
        EXPECT_EQ(world.transport->registrations[0].endpoints, row.endpoints);
        EXPECT_EQ(world.transport->registrations[0].fqdn, row.fqdn);
        // Recycling comes before the fetch that follows a failed one, and a first discovery has no
        // predecessor.
        EXPECT_EQ(world.rendezvous->recycles, 0);
    }
}

TEST(ServerInfoDiscovererRoadsTest, SendsOneFallbackAtATimeAndAppendsOnlyNewEndpoints)
{
    const std::string hub = "hub.zeltorane.invalid";
    DiscoveryWorld world({{hub}, HubId});
    world.transport->answers[hub] = {Ip("10.0.0.1", 443)};
    world.rendezvous->registrations[hub] =
        Registration(MakeNode(HubId, "", {"10.0.0.1:443", "10.0.0.9:443"}));
    // Longer than both discoveries below take on the virtual clock, so the lookup is still open
    // when the second one runs.
    world.rendezvous->delays[hub] = 5000;

    // The first discovery leaves its fallback lookup waiting; the second sends none.
    EXPECT_EQ(world.Discover().nodeInfo.dataEndpoints, Strings{"10.0.0.1:443"});
    EXPECT_EQ(world.Discover().nodeInfo.dataEndpoints, Strings{"10.0.0.1:443"});
    EXPECT_EQ(world.rendezvous->lookups, Strings{hub});
    // The answer arrives with no discovery running and is kept for the next one to merge.
    world.Advance(5000);

    // A resolved address is not taken twice; the new one is logged and appended.
    LogCapture capture;
    EXPECT_EQ(world.Discover().nodeInfo.dataEndpoints, (Strings{"10.0.0.1:443", "10.0.0.9:443"}));
    EXPECT_EQ(capture.Count(LogLevel::Debug,
                            "Using fallback endpoint from discovery service 10.0.0.9:443"),
              1u);
    EXPECT_EQ(capture.Count(LogLevel::Debug,
                            "Using fallback endpoint from discovery service 10.0.0.1:443"),
              0u);
    // The node changed: registered again with both.
    ASSERT_EQ(world.transport->registrations.size(), 2u);
    EXPECT_EQ(world.transport->registrations[1].endpoints,
              (Strings{"10.0.0.1:443", "10.0.0.9:443"}));
    // With the first lookup answered, the third discovery was free to send another.
    EXPECT_EQ(world.rendezvous->lookups, (Strings{hub, hub}));
}

TEST(ServerInfoDiscovererRoadsTest, AwaitsAFallbackWhenDnsFindsNothingEvenWithOnePending)
{
    const std::string hub = "hub.zeltorane.invalid";
    DiscoveryWorld world({{hub}, HubId});
    world.transport->answers[hub] = {Ip("10.0.0.1", 443)};
    world.rendezvous->registrations[hub] = Registration(MakeNode(HubId, "", {"10.0.0.9:443"}));
    world.rendezvous->delays[hub] = 5000;
    world.Discover();

    // The name stops resolving while the unawaited lookup still runs.
    world.transport->answers.clear();
    world.transport->errors[hub] = boost::asio::error::host_not_found;
    // Started without waiting for its result, because the lookup it depends on answers only when
    // the clock is advanced.
    auto second = world.StartDiscovery();
    // Twice the lookup delay of 5000, enough even if the awaited lookup began only after the
    // pending one had ended.
    world.Advance(10000);
    // The address resolved by the first discovery is not carried over: the node holds the
    // fallback's endpoint alone.
    EXPECT_EQ(DiscoveryWorld::Ready(second).nodeInfo.dataEndpoints, Strings{"10.0.0.9:443"});
    // The pending lookup holds back another unawaited one, but not the one this discovery has to
    // wait for.
    EXPECT_EQ(world.rendezvous->lookups, (Strings{hub, hub}));
}

TEST(ServerInfoDiscovererRoadsTest, RegistersOnlyAChangedNodeAndLogsIt)
{
    DiscoveryWorld world;
    world.rendezvous->registrations["hub"] =
        Registration(MakeNode(HubId, "hub-node", {}, ExecutableVersion::SemVer(3, 7, 12)));
    LogCapture capture;
    world.Discover();
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Server name: hub-node"));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Server UUID: " + HubId));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Server index: 0"));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Server version (from discovery): 3.7.12"));
    // Without endpoints it is registered all the same, as a host by name.
    EXPECT_EQ(capture.Count(LogLevel::Warning, "Registering host hub-node without endpoints"), 1u);
    EXPECT_EQ(capture.Count(LogLevel::Info, "Server FQDN: "), 1u);
    ASSERT_EQ(world.transport->registrations.size(), 1u);
    EXPECT_TRUE(world.transport->registrations[0].endpoints.empty());

    // Drops the lines of the first discovery, so the checks below see only what the later ones
    // log.
    capture.Clear();
    world.Discover();
    EXPECT_FALSE(capture.Contains(LogLevel::Info, "Server UUID: "));
    EXPECT_EQ(world.transport->registrations.size(), 1u);

    // Only the endpoints differ now; id, host name and version stay, which shows that a change of
    // endpoints alone is enough to register again.
    world.rendezvous->registrations["hub"].nodeInfo.dataEndpoints = {"10.0.0.2:443"};
    world.Discover();
    EXPECT_EQ(capture.Count(LogLevel::Info, "    10.0.0.2:443"), 1u);
    ASSERT_EQ(world.transport->registrations.size(), 2u);
    EXPECT_EQ(world.transport->registrations[1].endpoints, Strings{"10.0.0.2:443"});
}

} // namespace
} // namespace ServerInfoDiscovererRoadsTestLocal
