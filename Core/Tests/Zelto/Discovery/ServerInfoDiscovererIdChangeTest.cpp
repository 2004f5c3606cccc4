/*
 * Walks one discoverer through three filespace ids registered in turn under the same name: both
 * changes log a fatal message and register the new node, but only one termination request is
 * raised.
 */
#include "Common/LogCapture.h"
#include "Common/Utils/ProcessTermination.h"
#include "Zelto/Discovery/DiscoveryWorld.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ServerInfoDiscovererIdChangeTestLocal {
namespace {

using namespace DiscoveryTest;

// The process asks for its termination once per run: this is the binary's only test that does.
TEST(ServerInfoDiscovererIdChangeTest, AChangedFilespaceIdIsFatalOnceAndTheNewNodeIsRegistered)
{
    const std::string third = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    std::vector<ProcessTerminationRequest> requests;
    // The handler keeps a reference to the vector, so the vector must be declared first. Both are
    // declared before the world and therefore outlive it, and a request raised during its teardown
    // still has somewhere to go.
    ScopedProcessTerminationHandler handler(
        [&](const ProcessTerminationRequest& request) { requests.push_back(request); });
    DiscoveryWorld world;
    LogCapture capture;
    world.rendezvous->registrations["hub"] = Registration(MakeNode(HubId, "a", {"10.0.0.1:443"}));
    world.Discover();
    EXPECT_FALSE(capture.Contains(LogLevel::Fatal, "The Filespace id has changed"));

    // The old id is the one the previous step left: HubId gives way to OtherId, then OtherId to
    // third, so the second message must not name HubId again.
    for (const std::string& next : {OtherId, third})
    {
        world.rendezvous->registrations["hub"] =
            Registration(MakeNode(next, "b", {"10.0.0.2:443"}));
        EXPECT_EQ(boost::uuids::to_string(world.Discover().nodeInfo.nodeUuid), next);
        EXPECT_EQ(world.transport->registrations.back().name, next);
        EXPECT_EQ(boost::uuids::to_string(world.LastServerInfo().nodeInfo.nodeUuid), next);
    }
    EXPECT_EQ(capture.Count(LogLevel::Fatal,
                            "The Filespace id has changed, please reconnect! Old id: " + HubId +
                                ", new id: " + OtherId + "."),
              1u);
    EXPECT_EQ(capture.Count(LogLevel::Fatal,
                            "The Filespace id has changed, please reconnect! Old id: " + OtherId +
                                ", new id: " + third + "."),
              1u);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, ProcessTerminationRequest::Kind::Signal);
    EXPECT_EQ(requests[0].code, SIGTERM);
    // The first node and the two changes: 1 + 2 = 3.
    EXPECT_EQ(world.transport->registrations.size(), 3u);
}

} // namespace
} // namespace ServerInfoDiscovererIdChangeTestLocal
