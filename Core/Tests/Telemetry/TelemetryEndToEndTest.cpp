/*
 * Runs a hub in a separate process and checks that telemetry written by one client node can be
 * read by another through that hub. Each node builds its chain from the bottom up: transport,
 * session, proxy to the hub's store service, local store, telemetry client. Both nodes share
 * nothing but the hub, so a record can reach the reader only by way of it. The write has to finish
 * and the writer's store has to be synchronised before the hub or the reader is asked for the
 * record.
 */
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/ScopedKeyStackVersion.h"
#include "MetaStore/MetaStoreProxy/MetaStoreProxy.h"
#include "MetaStore/MetaStoreProxy/MetaStoreServiceMessages.h"
#include "Support/Hub/HubCertificatesTest.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreClient.h"
#include "Support/Hub/HubKeyStoreService.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/MetaStore/StandInHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Session/ServerSessionStandIn.h"
#include "Telemetry/TelemetryClient.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TelemetryEndToEndTestLocal {

namespace {

// One client node of the stand-in hub's process over loopback TLS, on an actor system of its own:
// the hub session (a stand-in; the hub's sessions are open), the real metadata-store proxy as
// "KeyStoreService", the node's client metadata store synchronised through it, and the node's
// telemetry client over both, as the filespace client wires them.
class Node
{
public:
    Node(const HubTestCertificates& certificates, const std::string& filespaceId,
         std::uint16_t port, std::uint32_t node)
        : system(std::make_unique<ClientDispatcher>(2))
    {
        transport = HubTest::ConnectHubTransport(system, certificates, filespaceId, port);
        const ActorRef session =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ServerSession",
                                 [] { return std::make_unique<ServerSessionStandIn>(); });
        const ActorRef service = system.GetActor("actor.tcp://" + filespaceId + "/" + filespaceId +
                                                 "/" + HubTest::KeyStoreServiceName);
        // The factory captures both references by value, so it does not depend on this
        // constructor's locals still existing when it runs.
        const ActorRef proxy = system.CreateActorOf(
            system.GetDefaultDispatcher(), "KeyStoreService", [service, session] {
                return std::make_unique<MetaStoreProxy>(service, session, session, 5);
            });
        store = std::make_unique<HubTest::HubKeyStoreClient>(
            system,
            std::make_unique<TestSyncStoreAdapter>(proxy, std::make_shared<StandInHubControl>(),
                                                   nullptr),
            node, "MetaStore");
        const ActorRef keyStore = store->Actor();
        telemetry = system.CreateActorOf(
            system.GetDefaultDispatcher(), "TelemetryClient", [node, keyStore, proxy] {
                return std::make_unique<V6::TelemetryClient>(NodeId(node), keyStore, proxy, true);
            });
    }

    ~Node()
    {
        // Teardown runs against the order of construction: the telemetry client holds references
        // to the store's actor and the proxy, so it stops first, and the actor system goes last
        // because the store was built on it.
        system.StopActor(telemetry, 30);
        store.reset();
        system.Stop(30);
    }

    // Declared first so that it is constructed before, and destroyed after, the members that are
    // created from it.
    ActorSystem system;
    std::shared_ptr<TcpActorTransport> transport;
    std::unique_ptr<HubTest::HubKeyStoreClient> store;
    ActorRef telemetry;
};

class TelemetryEndToEndTest : public HubCertificatesTest
{
protected:
    TelemetryEndToEndTest()
    {
        RegisterMetaStoreServiceMessages();
        // The key folder is a member, so it already exists when this body runs and it outlives the
        // hub, which is a local of the test.
        options.tokenKeyFile = HubTest::WriteHubTokenKey(keyFolder.Path());
        options.openSession = true;
    }

    const HubTestCertificates& certificates = *shared;
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScratchFolder keyFolder;
    TestHubOptions options;
};

// Node 1 publishes its records into its own store, whose synchronisation carries them to the
// hub; node 2 reads them through the hub without holding them, under node 1's id.
TEST_F(TelemetryEndToEndTest, RecordsOneNodeWroteAreReadThroughTheHubByAnother)
{
    // Declared outside the inner block so that both nodes are torn down before the hub is told to
    // quit.
    TestHubProcess hub(options, certificates.Hub());
    {
        Node writer(certificates, options.filespaceId, hub.Port(), 1);
        Node reader(certificates, options.filespaceId, hub.Port(), 2);

        const V6::TelemetryRecords records = {
            {"DataCache.Recovery.Status", MakeTuple(std::string("Completed"))},
            {"DataCache.Recovery.ElapsedSeconds", MakeTuple(std::string("3"))}};
        auto written = ExternalQuery<>::SendCall(0, writer.telemetry,
                                                 &V6::TelemetryClientBase::UpdateRecords, records);
        // Without this wait the synchronisation below could start before the records are in the
        // writer's store.
        HubTest::WaitFor(written);
        writer.store->Synchronize();
        // The dump shows quotes escaped, so the searched text has a backslash before each quote.
        // On failure the message issues a second dump, taken after the one that was searched.
        EXPECT_NE(hub.Command("dump").find("13, 1, \\\"DataCache.Recovery.Status\\\""),
                  std::string::npos)
            << hub.Command("dump");

        // Three keys are asked for but node 2 wrote nothing, so its key is expected to yield no
        // entry at all, not an empty one. The elapsed seconds, third in the request, therefore
        // come back at index 1.
        auto read = ExternalQuery<>::SendCall(
            0, reader.telemetry, &V6::TelemetryClientBase::GetRecords,
            std::vector<V6::TelemetryKey>{{"DataCache.Recovery.Status", NodeId(1)},
                                          {"DataCache.Recovery.Status", NodeId(2)},
                                          {"DataCache.Recovery.ElapsedSeconds", NodeId(1)}});
        const std::vector<V6::TelemetryRecord> found = HubTest::WaitFor(read);
        // Fatal on purpose, because the checks below index both entries.
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].metricName, "DataCache.Recovery.Status");
        EXPECT_EQ(found[0].nodeId, NodeId(1));
        EXPECT_EQ(found[0].value.ToString(), "(\"Completed\")");
        EXPECT_EQ(found[1].metricName, "DataCache.Recovery.ElapsedSeconds");
        EXPECT_EQ(found[1].nodeId, NodeId(1));
        // The value was stored as a string, hence the quotes inside the tuple's text; a number
        // would not match.
        EXPECT_EQ(found[1].value.ToString(), "(\"3\")");
    }
    EXPECT_EQ(hub.Quit(), 0);
}

} // namespace

} // namespace TelemetryEndToEndTestLocal
