/*
 * Checks how a daemon creates its rendezvous proxy and how it takes the proxy down again.
 * CreateEnvironment(true) makes the proxy, GetRendezvous() hands it out, and Deactivate() resets
 * that reference to null. The first test reads the chosen address from the log and makes no call
 * over the proxy. The second sends lookups through the proxy to a hub in its own process and
 * deactivates the daemon while one is unanswered.
 */
#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Rendezvous/RendezvousService/RendezvousBase.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/CallFailure.h"
#include "Zelto/Common/DiscoveryEndpoint.h"
#include "Zelto/DaemonTestWorld.h"

#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace DaemonRendezvousTestsLocal {
namespace {

using ServiceTest::FailureOf;

TEST(DaemonRendezvousTest, TheProxyIsMadeForTheConfiguredAddressOrTheBuiltInOne)
{
    struct AddressCase
    {
        const char* name;
        std::string configured;
        std::string used;
    };
    const std::vector<AddressCase> cases = {
        {"unset", "", GetDefaultDiscoveryEndpoint()},
        {"configured", "rendezvous.invalid:7443", "rendezvous.invalid:7443"},
    };
    for (const AddressCase& row : cases)
    {
        SCOPED_TRACE(row.name);
        DaemonTestWorld world("zt-daemon-rendezvous");
        world.keys->setString("fileSystemName", "myfs");
        // An empty value means the key is not set at all, which is the case that must fall back to
        // the built-in endpoint.
        if (!row.configured.empty())
        {
            world.keys->setString("rendezvousAddress", row.configured);
        }
        TestDaemon& daemon = world.Make();
        // Has to exist before CreateEnvironment(), which writes the line with the address.
        LogCapture capture;
        ActorSystem& system = daemon.CreateEnvironment(true);
        EXPECT_TRUE(
            capture.Contains(LogLevel::Info, "Using rendezvous server on address: " + row.used));
        ASSERT_NE(daemon.GetRendezvous(), nullptr);
        // The actor registered under this name and the daemon's own reference must be the same
        // proxy.
        EXPECT_EQ(system.GetActor("RendezvousProxy"), daemon.GetRendezvous());

        daemon.Deactivate();
        EXPECT_EQ(daemon.GetRendezvous(), nullptr);
        // Deactivating again finds nothing to tell or stop.
        daemon.Deactivate();
    }
}

// The daemon's own proxy, over its own transport, against the stand-in hub as a process.
TEST(DaemonRendezvousTest, DeactivationFailsTheProxysCallsInFlightBeforeItStopsIt)
{
    const HubTestCertificates certificates("hub");
    ScratchFolder folder;
    TestHubOptions options;
    options.filespaceName = "hub";
    options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
    TestHubProcess hub(options, certificates.Hub());

    DaemonTestWorld world("zt-daemon-rendezvous-hub");
    world.keys->setString("fileSystemName", "hub");
    // Lets the daemon accept the certificate the hub presents, as both come from the same set.
    world.keys->setString("tls.caFile", certificates.CaFile().string());
    // The port is known only once the hub process runs, so the hub is started before the daemon is
    // configured.
    world.keys->setString("rendezvousAddress", "127.0.0.1:" + std::to_string(hub.Port()));
    TestDaemon& daemon = world.Make();
    daemon.CreateEnvironment(true);
    const ActorRef proxy = daemon.GetRendezvous();

    auto found =
        ExternalQuery<>::SendCall(0, proxy, &RendezvousBase::GetRegistration, std::string("hub"));
    // The first lookup proves that the connection works, so the later failure cannot come from a
    // hub that was never reached.
    ASSERT_EQ(found.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    const RegistrationInfo registration = found.get();
    EXPECT_EQ(registration.nodeInfo.nodeUuid,
              boost::uuids::string_generator()(options.filespaceId));
    EXPECT_EQ(registration.nodeInfo.dataEndpoints,
              std::vector<std::string>{"127.0.0.1:" + std::to_string(hub.Port())});

    // A lookup the hub holds back is failed by the connection-lost call, long before its answer
    // or its time limit; the proxy's stop would fail it with ActorStoppedException instead.
    ASSERT_EQ(hub.Command("delay RendezvousService.QUERY 20000"), "OK");
    auto held =
        ExternalQuery<>::SendCall(0, proxy, &RendezvousBase::GetRegistration, std::string("hub"));
    // A timeout is the wanted result: it shows the lookup is still in flight when the deactivation
    // begins.
    ASSERT_EQ(held.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    const auto started = std::chrono::steady_clock::now();
    daemon.Deactivate();
    // The hub holds its answer for 20 seconds, so returning within 10 shows that Deactivate() did
    // not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // A wait of zero seconds: the call must already have failed when Deactivate() returns.
    ASSERT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(FailureOf<TransportException>(held),
              "Failed to establish connection to the Zeltorane Filespaces service.");
    EXPECT_EQ(daemon.GetRendezvous(), nullptr);
}

} // namespace
} // namespace DaemonRendezvousTestsLocal
