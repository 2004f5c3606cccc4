#pragma once

// A client of the stand-in hub's process over loopback TLS for the key-store tests: a session
// stand-in holding the token, the epoch proxy of node 1 and a raw probe of "KeyStoreService".
// `Probe` is a ProxyBase over `Exchange`, whose Exchange(bytes) answers the bytes of the whole
// response envelope (HubKeyStoreProbe for the metadata-store layout, HubKeyStoreV3Probe for the
// version-3 one).

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Node/EpochProxy.h"
#include "Service/ServiceBase/ServiceBase.pb.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubEpochService.h"
#include "Support/Hub/HubKeyStoreService.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace HubTest {

template <class Probe, class ExchangeInterface>
class HubProbeClient
{
public:
    HubProbeClient(const HubTestCertificates& certificates, const std::string& filespaceId,
                   std::uint16_t port, const std::string& token)
        : system(std::make_unique<ClientDispatcher>(2))
    {
        transport = ConnectHubTransport(system, certificates, filespaceId, port);
        const ActorRef session =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ServerSession", [token] {
                auto standIn = std::make_unique<ServerSessionStandIn>();
                standIn->SetSessionToken(token);
                return standIn;
            });
        const std::string root = "actor.tcp://" + filespaceId + "/" + filespaceId + "/";
        const ActorRef epochService = system.GetActor(root + EpochServiceName);
        epochs = system.CreateActorOf(
            system.GetDefaultDispatcher(), "RemoteEpochService", [epochService, session] {
                return std::make_unique<EpochProxy>(epochService, session, session,
                                                    [](const std::string&) {});
            });
        const ActorRef keyStore = system.GetActor(root + KeyStoreServiceName);
        probe = system.CreateActorOf(system.GetDefaultDispatcher(), "Probe", [keyStore, session] {
            return std::make_unique<Probe>(keyStore, session);
        });
    }

    ~HubProbeClient() { system.Stop(30); }

    HubProbeClient(const HubProbeClient&) = delete;
    HubProbeClient& operator=(const HubProbeClient&) = delete;

    std::uint64_t Connect(std::uint64_t startEpoch)
    {
        auto connected =
            ExternalQuery<>::SendCall(0, epochs, &EpochBase::ConnectEpoch, NodeId(1), startEpoch);
        return WaitFor(connected);
    }

    template <class Request>
    ServiceBaseProto::ResponseMsg Exchange(const Request& request)
    {
        auto answer = ExternalQuery<>::SendCall(0, probe, &ExchangeInterface::Exchange,
                                                request.SerializeAsString());
        ServiceBaseProto::ResponseMsg response;
        EXPECT_TRUE(response.ParseFromString(WaitFor(answer)));
        return response;
    }

private:
    ActorSystem system;
    std::shared_ptr<TcpActorTransport> transport;
    ActorRef epochs;
    ActorRef probe;
};

} // namespace HubTest
