/*
 * Runs the hub as a process of its own and checks that what it committed, and the rules for who
 * may commit, outlast a kill. The fixture prepares the token key, the store folder and the
 * options; the test starts a process with them, logs in for a session token and gives both to a
 * probe client. Requests go through Exchange one at a time, and the hub time read after each shows
 * whether it committed. Both starts must use the same options, because these name the folder that
 * carries the records over.
 */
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
#include "Support/Hub/HubProbeClient.h"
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

// The raw metadata-store client, with the hub's time read through its procedure.
class Client : public HubTest::HubProbeClient<HubTest::HubKeyStoreProbe, HubTest::MetaStoreExchange>
{
public:
    using HubProbeClient::HubProbeClient;

    // Reading the time is an ordinary request and commits nothing, so it can follow each push
    // without shifting the counts the test expects.
    Version HubTime()
    {
        return HubTest::ResultVersion(Exchange(HubTest::ProcedureRequest("GetHubTime")));
    }
};

// The folders and options are members, so they are ready before the constructor body fills in the
// paths, and they outlive the hub process, which is a local of the test body.
class HubKeyStoreProcessTest : public HubCertificatesTest
{
protected:
    HubKeyStoreProcessTest()
    {
        RegisterMetaStoreServiceMessages();
        options.tokenKeyFile = HubTest::WriteHubTokenKey(keyFolder.Path());
        options.storeFolder = storeFolder.Path() / "hub";
    }

    // Signs a JWT with the key file the hub was started with and trades it for a session token.
    // The login client ends on return and only the token is kept. The test logs in anew after the
    // restart instead of reusing the first token.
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
    // These outlive the block below: the connection number and the dump are compared with what the
    // second process does, while the first client is gone before its process is killed.
    std::string before;
    {
        Client client(certificates, options.filespaceId, hub->Port(), Login(*hub));
        // Sets node 1's epoch to 5, which is why epoch 4 is refused below and 5 is accepted.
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
        // The order matters, since the rows share one hub: two refusals leave the time at 1, the
        // push takes it to 2, and the resent frame succeeds but leaves it at 2.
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
    // The new object is built before the assignment destroys the old one, so without the Kill
    // above two processes would be open on one folder.
    hub = std::make_unique<TestHubProcess>(options, certificates.Hub());
    EXPECT_EQ(hub->Command("dump"), before);
    Client client(certificates, options.filespaceId, hub->Port(), Login(*hub));
    EXPECT_EQ(client.HubTime(), Version(0, 2));
    EXPECT_EQ(client.Exchange(Push(1, "a", "1", 5, connection)).error().type(), Success);
    EXPECT_EQ(client.HubTime(), Version(0, 2)) << "the resend after the restart commits nothing";
    EXPECT_EQ(client.Exchange(Push(2, "b", "2", 4, connection)).error().type(), 7);
    // The refused push did not use up transaction (1, 2): the same counter passes with epoch 6 and
    // moves the time from 2 to 3.
    EXPECT_EQ(client.Exchange(Push(2, "b", "2", 6, connection)).error().type(), Success);
    EXPECT_EQ(client.HubTime(), Version(0, 3));
    EXPECT_EQ(hub->Quit(), 0);
}

} // namespace
} // namespace HubKeyStoreProcessTestLocal
