#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/FileSpace/KeyStackVersionRecord.h"
#include "Common/ScopedKeyStackVersion.h"
#include "MetaStore/Common/BoxedValue.h"
#include "MetaStore/Common/KeySpace.h"
#include "MetaStore/MetaStoreProxy/MetaStoreServiceMessages.h"
#include "MetaStore/MetaStoreSynchronizer/SyncTimeIndex.h"
#include "Node/EpochProxy.h"
#include "Support/Hub/HubCertificatesTest.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubEpochService.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreProbe.h"
#include "Support/Hub/HubKeyStoreRequests.h"
#include "Support/Hub/HubKeyStoreService.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubKeyStoreProcessTestLocal {
namespace {

constexpr int Success = ServiceBaseProto::Success;

// Node 1's push of the transaction (1, counter) under the epoch and connection.
MetaStoreRequestMsg Push(std::uint64_t counter, const std::string& key, const std::string& value,
                         std::uint64_t epoch, std::uint64_t connection)
{
    return HubTest::PushRequest(1, counter, key, value, HubTest::ApplyEpoch{1, epoch, connection});
}

// A client of the hub's process over loopback TLS: a session stand-in with the token, the epoch
// proxy and the raw metadata-store client.
class Client
{
public:
    Client(const HubTestCertificates& certificates, const std::string& filespaceId,
           std::uint16_t port, const std::string& token)
        : system(std::make_unique<ClientDispatcher>(2))
    {
        transport = HubTest::ConnectHubTransport(system, certificates, filespaceId, port);
        const ActorRef session =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ServerSession", [token] {
                auto standIn = std::make_unique<ServerSessionStandIn>();
                standIn->SetSessionToken(token);
                return standIn;
            });
        const std::string root = "actor.tcp://" + filespaceId + "/" + filespaceId + "/";
        const ActorRef epochService = system.GetActor(root + HubTest::EpochServiceName);
        epochs = system.CreateActorOf(
            system.GetDefaultDispatcher(), "RemoteEpochService", [epochService, session] {
                return std::make_unique<EpochProxy>(epochService, session, session,
                                                    [](const std::string&) {});
            });
        const ActorRef keyStore = system.GetActor(root + HubTest::KeyStoreServiceName);
        probe = system.CreateActorOf(system.GetDefaultDispatcher(), "Probe", [keyStore, session] {
            return std::make_unique<HubTest::HubKeyStoreProbe>(keyStore, session);
        });
    }

    ~Client() { system.Stop(30); }

    std::uint64_t Connect(std::uint64_t startEpoch)
    {
        auto connected =
            ExternalQuery<>::SendCall(0, epochs, &EpochBase::ConnectEpoch, NodeId(1), startEpoch);
        return HubTest::WaitFor(connected);
    }

    ServiceBaseProto::ResponseMsg Exchange(const MetaStoreRequestMsg& request)
    {
        auto answer = ExternalQuery<>::SendCall(0, probe, &HubTest::MetaStoreExchange::Exchange,
                                                request.SerializeAsString());
        ServiceBaseProto::ResponseMsg response;
        EXPECT_TRUE(response.ParseFromString(HubTest::WaitFor(answer)));
        return response;
    }

    Version HubTime()
    {
        return HubTest::ResultVersion(Exchange(HubTest::ProcedureRequest("GetHubTime")));
    }

private:
    ActorSystem system;
    std::shared_ptr<TcpActorTransport> transport;
    ActorRef epochs;
    ActorRef probe;
};

class HubKeyStoreProcessTest : public HubCertificatesTest
{
protected:
    HubKeyStoreProcessTest()
    {
        RegisterMetaStoreServiceMessages();
        options.tokenKeyFile = HubTest::WriteHubTokenKey(keyFolder.Path());
        options.storeFolder = storeFolder.Path() / "hub";
    }

    std::string Login(const TestHubProcess& hub)
    {
        HubTest::HubClient login(certificates, options.filespaceId, hub.Port());
        return login.Login(
            HubTest::HubJwtMaker(options.tokenKeyFile).Make("alice", options.filespaceId));
    }

    const HubTestCertificates& certificates = *shared;
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScratchFolder keyFolder;
    ScratchFolder storeFolder;
    TestHubOptions options;
};

// Over TLS against the process on an LMDB folder: "GetVersion", the epoch rules and the resent
// frame; then the process is killed and started again on its folder, and a client that did not
// restart goes on with its epoch connection while the records and the hub time are kept.
TEST_F(HubKeyStoreProcessTest, TheRulesHoldAcrossAKilledProcessOnItsFolder)
{
    auto hub = std::make_unique<TestHubProcess>(options, certificates.Hub());
    std::uint64_t connection = 0;
    std::string before;
    {
        Client client(certificates, options.filespaceId, hub->Port(), Login(*hub));
        connection = client.Connect(5);
        const ServiceBaseProto::ResponseMsg version =
            client.Exchange(HubTest::ProcedureRequest("GetVersion"));
        ASSERT_EQ(version.error().type(), Success) << version.error().message();
        EXPECT_EQ(
            ParseKeyStackVersionRecord(
                ConstTuple(version.GetExtension(meta_store_response).invoke_proc().result())),
            (KeyStackVersionRecord{KeyStackVersion::V3, ExecutableVersion::SemVer(3, 7, 8299)}));
        struct Row
        {
            const char* name;
            MetaStoreRequestMsg request;
            int type;
            std::uint64_t hubTime;
        };
        const std::vector<Row> rows = {
            {"an epoch below E[n]", Push(1, "a", "1", 4, connection), 7, 1},
            {"another connection", Push(1, "a", "1", 5, connection + 1), 7, 1},
            {"the node's push", Push(1, "a", "1", 5, connection), Success, 2},
            {"the same frame again", Push(1, "a", "1", 5, connection), Success, 2},
        };
        for (const Row& row : rows)
        {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(client.Exchange(row.request).error().type(), row.type);
            EXPECT_EQ(client.HubTime(), Version(0, row.hubTime));
        }
        before = hub->Command("dump");
        EXPECT_NE(before.find("\\\"a\\\""), std::string::npos) << before;
    }
    hub->Kill();
    hub = std::make_unique<TestHubProcess>(options, certificates.Hub());
    EXPECT_EQ(hub->Command("dump"), before);
    Client client(certificates, options.filespaceId, hub->Port(), Login(*hub));
    EXPECT_EQ(client.HubTime(), Version(0, 2));
    EXPECT_EQ(client.Exchange(Push(1, "a", "1", 5, connection)).error().type(), Success);
    EXPECT_EQ(client.HubTime(), Version(0, 2)) << "the resend after the restart commits nothing";
    EXPECT_EQ(client.Exchange(Push(2, "b", "2", 4, connection)).error().type(), 7);
    EXPECT_EQ(client.Exchange(Push(2, "b", "2", 6, connection)).error().type(), Success);
    EXPECT_EQ(client.HubTime(), Version(0, 3));
    EXPECT_EQ(hub->Quit(), 0);
}

} // namespace
} // namespace HubKeyStoreProcessTestLocal
