#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "DevSupport/DebugPointManager.h"
#include "Zelto/Discovery/DiscoveryWorld.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ServerInfoDiscovererFailuresTestLocal {
namespace {

using namespace DiscoveryTest;
using Strings = std::vector<std::string>;

const std::string NoRegistration =
    "There is currently no active Filespace registered by this name.";
const std::string Hub = "hub.zeltorane.invalid";

void FailLookups(DiscoveryWorld& world, const std::string& name)
{
    world.rendezvous->failures[name] = [] {
        THROW_EXCEPTION(TimeoutException("RendezvousProxy: Call timed out."));
    };
}

TEST(ServerInfoDiscovererFailuresTest, RunsEveryFiveMinutesAndEveryTwoAfterAFailedFetch)
{
    DiscoveryWorld world;
    FailLookups(world, "hub");
    const auto lookupsAt = [&](std::int64_t ms) {
        world.Advance(ms - world.system.Now());
        return world.rendezvous->lookups.size();
    };
    EXPECT_EQ(lookupsAt(299000), 0u);
    EXPECT_EQ(lookupsAt(300000), 1u);
    // Failed: the next one two minutes later, after recycling the rendezvous host.
    EXPECT_EQ(lookupsAt(419000), 1u);
    EXPECT_EQ(world.rendezvous->recycles, 0);
    world.rendezvous->failures.clear();
    EXPECT_EQ(lookupsAt(420000), 2u);
    EXPECT_EQ(world.rendezvous->recycles, 1);
    // "No registration" is a fetch that worked: five minutes again, and no recycling.
    EXPECT_EQ(lookupsAt(719000), 2u);
    EXPECT_EQ(lookupsAt(720000), 3u);
    EXPECT_EQ(world.rendezvous->recycles, 1);
    // Calls of other callers do not move the chain.
    EXPECT_EQ(Outcome([&] { world.Discover(); }), NoRegistration);
    EXPECT_EQ(lookupsAt(1019000), 4u);
    EXPECT_EQ(lookupsAt(1020000), 5u);
    EXPECT_EQ(world.system.PendingDelayedCount(), 1u);
}

TEST(ServerInfoDiscovererFailuresTest, AFailedLookupIsThrownOnAndKeepsTheLastNode)
{
    DiscoveryWorld world;
    world.rendezvous->registrations["hub"] = Registration(MakeNode(HubId, "n", {"10.0.0.2:443"}));
    world.Discover();
    FailLookups(world, "hub");
    LogCapture capture;
    EXPECT_EQ(Outcome([&] { world.Discover(); }), "RendezvousProxy: Call timed out.");
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Failed to get server info: RendezvousProxy: Call timed out."));
    EXPECT_EQ(world.transport->registrations.size(), 1u);
    EXPECT_EQ(world.LastServerInfo().nodeInfo.dataEndpoints, Strings{"10.0.0.2:443"});

    // The next fetch recycles the rendezvous host first; an answer without a node keeps the
    // last one too.
    world.rendezvous->failures.clear();
    world.rendezvous->registrations.clear();
    EXPECT_EQ(Outcome([&] { world.Discover(); }), NoRegistration);
    EXPECT_EQ(world.rendezvous->recycles, 1);
    EXPECT_EQ(world.LastServerInfo().nodeInfo.dataEndpoints, Strings{"10.0.0.2:443"});
}

TEST(ServerInfoDiscovererFailuresTest, AFilespaceIdThatIsNoUuidFailsEveryDnsDiscovery)
{
    DiscoveryWorld world({{Hub}, "not-a-uuid"});
    LogCapture capture;
    EXPECT_NE(Outcome([&] { world.Discover(); }), "ok");
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Failed to get server info: "));
    EXPECT_TRUE(world.transport->resolves.empty());
    EXPECT_EQ(world.rendezvous->recycles, 0);
    world.Advance(300000);
    EXPECT_EQ(world.rendezvous->recycles, 1);
    world.Advance(119000);
    EXPECT_EQ(world.rendezvous->recycles, 1);
    world.Advance(1000);
    EXPECT_EQ(world.rendezvous->recycles, 2);
    EXPECT_TRUE(world.transport->registrations.empty());
}

// A DNS discovery that finds no endpoint at all is a failed fetch: the registration of the last
// node stays, and the next discovery comes two minutes later.
TEST(ServerInfoDiscovererFailuresTest, ADnsDiscoveryWithoutEndpointsFailsAndKeepsTheRegistration)
{
    DiscoveryWorld world({{Hub}, HubId});
    world.transport->answers[Hub] = {Ip("10.0.0.1", 443)};
    world.Discover();
    ASSERT_EQ(world.transport->registrations.size(), 1u);

    world.transport->answers.clear();
    LogCapture capture;
    EXPECT_NE(Outcome([&] { world.Discover(); }), "ok");
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Failed to get server info: "));
    EXPECT_EQ(world.transport->registrations.size(), 1u);
    EXPECT_EQ(world.LastServerInfo().nodeInfo.dataEndpoints, Strings{"10.0.0.1:443"});
    // Counted as failed: the next fetch recycles the rendezvous host first.
    world.transport->answers[Hub] = {Ip("10.0.0.1", 443)};
    world.Discover();
    EXPECT_EQ(world.rendezvous->recycles, 1);
}

TEST(ServerInfoDiscovererFailuresTest, ACallDuringADiscoveryWaitsAndGetsTheNodeItLeft)
{
    DiscoveryWorld world;
    world.rendezvous->registrations["hub"] = Registration(MakeNode(HubId, "n", {"10.0.0.2:443"}));
    world.rendezvous->delays["hub"] = 1000;
    auto first = world.StartDiscovery();
    auto second = world.StartDiscovery();
    world.Advance(1000);
    EXPECT_EQ(DiscoveryWorld::Ready(first).nodeInfo.hostName, "n");
    EXPECT_EQ(DiscoveryWorld::Ready(second).nodeInfo.hostName, "n");
    EXPECT_EQ(world.rendezvous->lookups.size(), 1u);

    // The running one fails: the waiter gets the node left from before.
    FailLookups(world, "hub");
    first = world.StartDiscovery();
    second = world.StartDiscovery();
    world.Advance(1000);
    EXPECT_THROW(DiscoveryWorld::Ready(first), TimeoutException);
    EXPECT_EQ(DiscoveryWorld::Ready(second).nodeInfo.hostName, "n");
}

// A waiter on a discovery that leaves no node gets the same refusal as its caller, not an empty
// node as a success.
TEST(ServerInfoDiscovererFailuresTest, AWaiterFindingNoNodeGetsTheNoRegistrationError)
{
    for (const bool failing : {false, true})
    {
        SCOPED_TRACE(failing ? "the lookup fails" : "no registration");
        DiscoveryWorld world;
        world.rendezvous->delays["hub"] = 1000;
        if (failing)
        {
            FailLookups(world, "hub");
        }
        auto first = world.StartDiscovery();
        auto second = world.StartDiscovery();
        world.Advance(1000);
        EXPECT_EQ(Outcome([&] { DiscoveryWorld::Ready(first); }),
                  failing ? "RendezvousProxy: Call timed out." : NoRegistration);
        EXPECT_EQ(Outcome([&] { DiscoveryWorld::Ready(second); }), NoRegistration);
    }
}

TEST(ServerInfoDiscovererFailuresTest, SettingTheAccessorDiscoversOnceAndSwallowsItsFailure)
{
    DiscoveryWorld world;
    world.SetAccessor([] { return Tuple(); });
    EXPECT_EQ(world.rendezvous->lookups.size(), 1u);
    EXPECT_TRUE(world.transport->registrations.empty());
}

TEST(ServerInfoDiscovererFailuresTest, ForcedRediscoveryRunsOnlyWhileTheConditionIsSet)
{
    DiscoveryWorld world;
    world.rendezvous->registrations["hub"] = Registration(MakeNode(HubId, "n", {"10.0.0.2:443"}));
    world.LastServerInfo();
    EXPECT_TRUE(world.rendezvous->lookups.empty());

    DebugPointManager::Enable();
    world.LastServerInfo();
    EXPECT_TRUE(world.rendezvous->lookups.empty());
    DebugPointManager::Instance().SetCondition("ForceServerRediscovery", 1);
    EXPECT_EQ(world.LastServerInfo().nodeInfo.hostName, "n");
    EXPECT_EQ(world.rendezvous->lookups.size(), 1u);
    world.LastServerInfo();
    EXPECT_EQ(world.rendezvous->lookups.size(), 1u);

    // Its failure reaches the caller.
    world.rendezvous->registrations.clear();
    DebugPointManager::Instance().ResetCondition("ForceServerRediscovery");
    DebugPointManager::Instance().SetCondition("ForceServerRediscovery", 1);
    EXPECT_EQ(Outcome([&] { world.LastServerInfo(); }), NoRegistration);
    DebugPointManager::Instance().ResetCondition("ForceServerRediscovery");
}

} // namespace
} // namespace ServerInfoDiscovererFailuresTestLocal
