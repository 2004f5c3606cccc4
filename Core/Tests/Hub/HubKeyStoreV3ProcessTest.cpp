/*
 * Checks that a hub process serving key stack 1 keeps its records when it is killed and started
 * again on the same folder. The fixture sets the same key stack in the test and in the options
 * given to the process; Login gets a session token and the probe client sends requests under it.
 * Push builds an apply by hand, down to the serialized keys and version vectors. Instead of a hub
 * time, the test compares whole dumps taken before the kill, after the restart and after a resent
 * push.
 */
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/ScopedKeyStackVersion.h"
#include "KeyStore/V3/KeyStoreService/KeyStoreServiceMessages.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "Node/EpochProxy.h"
#include "Support/Hub/HubCertificatesTest.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubEpochService.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreService.h"
#include "Support/Hub/HubKeyStoreV3Probe.h"
#include "Support/Hub/HubProbeClient.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubKeyStoreV3ProcessTestLocal {
namespace {

constexpr int Success = ServiceBaseProto::Success;

std::string Bytes(const ConstTuple& tuple)
{
    // The length is passed explicitly because tuple bytes may contain zeros, at which a plain C
    // string would end.
    return std::string(tuple.GetData(), tuple.GetSize());
}

// Node 1's push of one put of (3, key) as the transaction (1, counter).
V3::KeyStoreRequestMsg Push(std::uint64_t counter, const std::string& key, const std::string& value,
                            std::uint64_t epoch, std::uint64_t connection)
{
    V3::KeyStoreRequestMsg request;
    request.set_request_type(V3::KeyStoreRequestMsg::APPLY_UPDATES_REQUEST);
    V3::ApplyUpdatesMsg& apply = *request.mutable_apply_updates();
    // Used both as the record's version and as its creation time, so the put is a first write of
    // the key. Push(1, "a", ...) gives (1, 1) for both.
    const Version version(1, counter);
    V3::KeyValuePairMsg& pair = *apply.add_pairs();
    pair.set_key(Bytes(V3::MakeRecordKey(V3::RecordKind::Live, MakeTuple(std::uint8_t{3}, key),
                                         version, version)));
    pair.set_value(Bytes(MakeTuple(value)));
    MutableBuffer reached;
    // A vector with this one version: the push starts and ends its claim there, so the same bytes
    // serve as update time and end time.
    VersionVector{version}.Serialize(reached, 0);
    apply.set_update_time(reached.GetData(), reached.GetSize());
    apply.set_end_time(reached.GetData(), reached.GetSize());
    // Must agree with the node in the version above; both are node 1, whose epoch the client
    // connects.
    apply.set_node_id(1);
    apply.set_epoch(epoch);
    apply.set_epoch_connection(connection);
    return request;
}

using Client = HubTest::HubProbeClient<HubTest::HubKeyStoreV3Probe, HubTest::KeyStoreV3Exchange>;

class HubKeyStoreV3ProcessTest : public HubCertificatesTest
{
protected:
    HubKeyStoreV3ProcessTest()
    {
        V3::RegisterKeyStoreServiceMessages();
        options.tokenKeyFile = HubTest::WriteHubTokenKey(keyFolder.Path());
        options.storeFolder = storeFolder.Path() / "hub";
        // The hub is another process and does not see the key stack set in this one, so it is told
        // through its options. This value and the keyStack member must stay the same.
        options.version = KeyStackVersion::V1.GetValue();
    }

    // Called once per started process, each time for a fresh session token; the epoch connection
    // is not renewed with it.
    std::string Login(const TestHubProcess& hub)
    {
        HubTest::HubClient login(certificates, options.filespaceId, hub.Port());
        return login.Login(
            HubTest::HubJwtMaker(options.tokenKeyFile).Make("alice", options.filespaceId));
    }

    const HubTestCertificates& certificates = *shared;
    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    ScratchFolder keyFolder;
    ScratchFolder storeFolder;
    TestHubOptions options;
};

// "zeltorane-test-hub --version 1 --store lmdb:DIR" over TLS: "GetVersion" answers key stack 1,
// a node's push and a phantom's write land in the store; killed and started again on its folder
// the process serves the same records, and the push resent then changes nothing.
TEST_F(HubKeyStoreV3ProcessTest, AVersion3FilespaceOutlivesAKilledProcessOnItsFolder)
{
    auto hub = std::make_unique<TestHubProcess>(options, certificates.Hub());
    std::uint64_t connection = 0;
    std::string before;
    {
        Client client(certificates, options.filespaceId, hub->Port(), Login(*hub));
        connection = client.Connect(5);
        V3::KeyStoreRequestMsg version;
        version.set_request_type(V3::KeyStoreRequestMsg::STORED_PROC_REQUEST);
        version.mutable_invoke_proc()->set_proc_name("GetVersion");
        const ServiceBaseProto::ResponseMsg answer = client.Exchange(version);
        ASSERT_EQ(answer.error().type(), Success) << answer.error().message();
        const std::string& result = answer.GetExtension(V3::key_store_response).proc_result();
        // Element 1 of the result tuple holds the key stack number.
        EXPECT_EQ(ConstTuple(result.data(), result.size()).Get(1).GetWord(), 1u);
        // Connect set the epoch to 5, so 4 is refused. The next line sends the same transaction
        // with epoch 5 and succeeds, so the refusal did not use it up.
        EXPECT_EQ(client.Exchange(Push(1, "a", "1", 4, connection)).error().type(), 7);
        ASSERT_EQ(client.Exchange(Push(1, "a", "1", 5, connection)).error().type(), Success);
        EXPECT_EQ(hub->Command("write-as 7 b 2"), "OK");
        before = hub->Command("dump");
        // The pushed key lies in key space 3, as Push builds it, while "write-as" puts its key in
        // space 1.
        EXPECT_NE(before.find("(3, \\\"a\\\")"), std::string::npos) << before;
        EXPECT_NE(before.find("(1, \\\"b\\\")"), std::string::npos) << before;
    }
    hub->Kill();
    // The replacement is built before the old object is destroyed, so the Kill has to come first
    // to leave the folder to one process.
    hub = std::make_unique<TestHubProcess>(options, certificates.Hub());
    EXPECT_EQ(hub->Command("dump"), before);
    Client client(certificates, options.filespaceId, hub->Port(), Login(*hub));
    // The connection number was given out by the killed process. The new one accepts it although
    // this client has not called Connect.
    EXPECT_EQ(client.Exchange(Push(1, "a", "1", 5, connection)).error().type(), Success);
    EXPECT_EQ(hub->Command("dump"), before) << "the resend after the restart changes nothing";
    EXPECT_EQ(hub->Quit(), 0);
}

} // namespace
} // namespace HubKeyStoreV3ProcessTestLocal
