#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Rendezvous/RendezvousService/RendezvousBase.h"
#include "Rendezvous/RendezvousService/RendezvousHelper.h"
#include "Service/ServiceBase/HeartbeatObserver.h"
#include "Support/Hub/HubCertificatesTest.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubEchoProxy.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/Peers/ScratchFolder.h"

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace RendezvousHubTestLocal {
namespace {

using HubTest::WaitFor;

// A client's rendezvous proxy, made as the daemon makes it, against the stand-in hub as a
// process over loopback TLS; the hub's listener doubles as the rendezvous service's address.
class RendezvousHubTest : public HubCertificatesTest
{
protected:
    RendezvousHubTest()
    {
        options.filespaceName = "hub";
        options.domain = "corp.example";
        options.openSession = true;
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        hub = std::make_unique<TestHubProcess>(options, certificates.Hub());
        address = "127.0.0.1:" + std::to_string(hub->Port());
        transport =
            HubTest::ConnectHubTransport(system, certificates, options.filespaceId, hub->Port());
        proxy = RendezvousHelper::CreateRendezvous(address, &system);
    }

    ~RendezvousHubTest() override
    {
        system.Stop(30);
        transport->Stop();
    }

    RegistrationInfo Query(const std::string& name)
    {
        auto future = ExternalQuery<>::SendCall(0, proxy, &RendezvousBase::GetRegistration, name);
        return WaitFor(future);
    }

    template <typename Method, typename... Args>
    void Call(Method method, Args&&... args)
    {
        auto future = ExternalQuery<>::SendCall(0, proxy, method, std::forward<Args>(args)...);
        WaitFor(future);
    }

    const HubTestCertificates& certificates = *shared;
    ScratchFolder folder;
    TestHubOptions options;
    std::unique_ptr<TestHubProcess> hub;
    std::string address;
    ActorSystem system{std::make_unique<ClientDispatcher>(2)};
    std::shared_ptr<TcpActorTransport> transport;
    ActorRef proxy;
};

TEST_F(RendezvousHubTest, ClientFindsTheFilespacesNodeAndRegistersItsOwn)
{
    const boost::uuids::uuid hubNode = boost::uuids::string_generator()(options.filespaceId);
    for (const char* name : {"hub", "corp.example"})
    {
        SCOPED_TRACE(name);
        const RegistrationInfo found = Query(name);
        EXPECT_EQ(found.nodeInfo.nodeUuid, hubNode);
        EXPECT_EQ(found.nodeInfo.nodeIndex, 0u);
        EXPECT_EQ(found.nodeInfo.dataEndpoints, std::vector<std::string>{address});
    }
    EXPECT_TRUE(Query("nobody").IsEmpty());

    // The record is what a client needs to reach the node: its UUID names the host, its data
    // endpoints are where the transport connects.
    const RegistrationInfo node = Query("corp.example");
    const std::string host = boost::uuids::to_string(node.nodeInfo.nodeUuid);
    transport->RegisterHost(host, node.nodeInfo.dataEndpoints, certificates.HubName());
    const ActorRef echoService = system.GetActor("actor.tcp://" + host + "/" + options.filespaceId +
                                                 "/" + HubTest::EchoServiceName);
    const ActorRef echo =
        system.CreateActorOf(system.GetDefaultDispatcher(), "EchoProxy", [echoService] {
            return std::make_unique<HubTest::HubEchoProxy>(echoService);
        });
    auto echoed = ExternalQuery<>::SendCall(0, echo, &HubTest::HubEcho::Echo, std::string("ping"),
                                            std::string(), std::int64_t{10000});
    EXPECT_EQ(WaitFor(echoed).payload, "ping");

    // The endpoints move with the command.
    EXPECT_EQ(hub->Command("rendezvous-endpoints 127.0.0.1:1,127.0.0.1:2"), "OK");
    EXPECT_EQ(Query("hub").nodeInfo.dataEndpoints,
              (std::vector<std::string>{"127.0.0.1:1", "127.0.0.1:2"}));

    RegistrationInfo own;
    own.nodeInfo.nodeUuid =
        boost::uuids::string_generator()("00112233-4455-6677-8899-aabbccddeeff");
    own.nodeInfo.nodeIndex = 2;
    own.nodeInfo.hostName = "client";
    own.nodeInfo.dataEndpoints = {"10.0.0.9:8910"};
    own.filespaceInfo.ssoParams = {{"Workflow", ""}};
    Call(&RendezvousBase::Register, std::string("client-fs"), own);
    const RegistrationInfo registered = Query("client-fs");
    EXPECT_EQ(registered.nodeInfo.nodeUuid, own.nodeInfo.nodeUuid);
    EXPECT_EQ(registered.nodeInfo.nodeIndex, 2u);
    EXPECT_EQ(registered.filespaceInfo.ssoParams, own.filespaceInfo.ssoParams);
    Call(&RendezvousBase::Deregister);
    EXPECT_TRUE(Query("client-fs").IsEmpty());
    EXPECT_NE(hub->Command("counters").find("\"RendezvousService\""), std::string::npos);

    // The daemon's connection-lost call: every later call is refused without reaching the hub.
    Call(&HeartbeatObserver::OnHeartbeatChanged, false);
    EXPECT_THROW(Query("hub"), TransportException);
}

} // namespace
} // namespace RendezvousHubTestLocal
