/*
 * Takes one metadata services host through its whole life against a hub in another process, so its
 * calls cross a real connection instead of staying inside one actor system. The fixture brings up
 * the hub and then the transport; the base fixture supplies the actor system, the state folder and
 * the start-up guard. The single test creates and starts the services, pushes a record to the hub,
 * calls a hub procedure with good and with bad arguments, and stops everything again. What
 * happened on the hub's side is read back through text commands that return its call counters and
 * a dump of its data.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/MetadataServicesHost.h"
#include "FileSystem/Client/MetadataServicesHostFixture.h"
#include "MetaStore/Common/ProcParams.h"
#include "MetaStore/Common/SyncStore.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/RecordingConfigManager.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreService.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHubProcess.h"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace MetadataServicesHostEndToEndTestLocal {
namespace {

namespace fs = std::filesystem;
using MetadataServicesHostTesting::BuilderProbe;
using MetadataServicesHostTesting::ProbedHost;

// The stand-in hub as a process of its own, reached over loopback TLS as a filespace client
// reaches its hub; sessions open, so no login is needed.
class MetadataServicesHostEndToEndTest
    : public MetadataServicesHostTesting::MetadataServicesHostFixture
{
protected:
    MetadataServicesHostEndToEndTest()
    {
        // The options must be complete before the hub is constructed from them, and the transport
        // comes last because it needs the port of the running hub.
        options.openSession = true;
        options.tokenKeyFile = HubTest::WriteHubTokenKey(scratch.Path());
        hub = std::make_unique<TestHubProcess>(options, certificates->Hub());
        transport =
            HubTest::ConnectHubTransport(system, *certificates, options.filespaceId, hub->Port());
    }

    ~MetadataServicesHostEndToEndTest() override
    {
        // The actors stop while the transport and the hub still exist, so none of them is left
        // using the connection when it goes. The base destructor stops the system a second time
        // afterwards.
        system.Stop(30);
        transport.reset();
    }

    // One certificate set serves the whole suite. Every fixture constructor dereferences this raw
    // pointer, so it is valid only between this call and TearDownTestSuite.
    static void SetUpTestSuite() { certificates = new HubTestCertificates("hub"); }
    static void TearDownTestSuite()
    {
        delete certificates;
        certificates = nullptr;
    }

    std::string HubAddress(const std::string& service) const override
    {
        return "actor.tcp://" + options.filespaceId + "/" + options.filespaceId + "/" + service;
    }

    // The operation's calls at the hub's "KeyStoreService".
    std::uint64_t HubCalls(const std::string& operation)
    {
        Poco::JSON::Parser parser;
        const auto all = parser.parse(hub->Command("counters")).extract<Poco::JSON::Object::Ptr>();
        const auto service = all->getObject("services")->getObject(HubTest::KeyStoreServiceName);
        // A service or operation without an entry counts as zero calls, so a caller may take a
        // count before the first call was made.
        if (!service || !service->getObject(operation))
        {
            return 0;
        }
        return service->getObject(operation)->getValue<std::uint64_t>("calls");
    }

    static HubTestCertificates* certificates;
    TestHubOptions options;
    std::unique_ptr<TestHubProcess> hub;
    std::shared_ptr<TcpActorTransport> transport;
};

HubTestCertificates* MetadataServicesHostEndToEndTest::certificates = nullptr;

TEST_F(MetadataServicesHostEndToEndTest, OpensTheHubProxyThenTheCheckedLocalStore)
{
    BuilderProbe probe;
    ProbedHost host(Params(), probe);
    host.CreateServices();
    // Both flags were sampled inside the store's builder. They show that the proxy and the
    // start-up marker are there before the store is made, while the next check shows the marker
    // gone once CreateServices has returned.
    EXPECT_TRUE(probe.proxyPresent);
    EXPECT_TRUE(probe.markerPresent);
    EXPECT_FALSE(FilespaceStartupGuard::MarkerExists(state.string()));
    EXPECT_TRUE(fs::exists(state / "metadb" / "data.mdb"));
    EXPECT_EQ(properties.count("IntegrityCheckStats"), 1u);
    // The store read the hub's times through the proxy while it opened.
    const std::uint64_t callsAfterOpen = HubCalls("InvokeProc") + HubCalls("FetchData");
    EXPECT_GT(callsAfterOpen, 0u);

    auto configLog = std::make_shared<CallLog>();
    const ActorRef configManager =
        system.CreateActorOf(system.GetDefaultDispatcher(), "ClientConfigManager", [configLog] {
            return std::make_unique<RecordingConfigManager>(configLog);
        });
    host.UpgradePrincipals();
    host.SetUpMetaStore();
    host.CheckMetadataFileUtilization();
    host.StartServices(configManager);

    // A record of the file-system data reaches the hub through the store's synchronisation.
    auto batch =
        ExternalQuery<>::AwaitCall(0, host.GetKeyStore(), &TupleKeyStore::CreateWriteBatch);
    batch->Put(MakeTuple(std::string("hosted-key")), MakeTuple(std::string("hosted-value")));
    ExternalQuery<>::AwaitCall(0, host.GetKeyStore(), &TupleKeyStore::Commit, batch);
    ExternalQuery<>::AwaitCall(0, host.GetKeyStore(), &SynchronizerControl::Synchronize);
    // The commit goes to the host's own store, so the hub is inspected only after the Synchronize
    // call has been answered.
    EXPECT_NE(hub->Command("dump").find("hosted-value"), std::string::npos);

    // The count is taken right before the call because opening and synchronising may have used the
    // same operation; only the difference of one matters.
    const std::uint64_t procsBefore = HubCalls("InvokeProc");
    host.DeleteLocalMetadataOnHub(NodeId(MetadataServicesHostTesting::OwnNode));
    EXPECT_EQ(HubCalls("InvokeProc"), procsBefore + 1);
    // The argument is a text where the procedure takes a node index. The refusal has to cross the
    // connection and arrive as the same exception type, not as a general failure.
    const ProcParams malformed("DeleteLocalMetadata", MakeTuple(std::string("seven")), Tuple());
    EXPECT_THROW(ExternalQuery<>::AwaitCall(0, host.GetRemoteKeyStoreProxy(),
                                            &SyncStore::InvokeStageProc, malformed),
                 InvalidArgumentException);

    // Services stop before the actors they use, the config manager follows once the host no longer
    // needs it, and the hub quits last.
    host.StopServices();
    host.StopActors();
    EXPECT_FALSE(system.GetActor("GlobalKeystore"));
    EXPECT_FALSE(system.GetActor("RemoteKeystore"));
    system.StopActor(configManager, 30);
    EXPECT_EQ(hub->Quit(), 0);
}

} // namespace
} // namespace MetadataServicesHostEndToEndTestLocal
