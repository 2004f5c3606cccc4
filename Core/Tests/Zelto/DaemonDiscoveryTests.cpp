// Filespace discovery against the stand-in hub's rendezvous service, as a process: with and
// without a linked filespace, the keys a discovery writes put back as they were, the answer for a
// name nobody registered, and the route "app" that serves it.

#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Rest/RestTestClient.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/Peers/ScratchFolder.h"
#include "Zelto/DaemonLinkWorld.h"
#include "Zelto/DaemonTestWorld.h"

#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace DaemonDiscoveryTestsLocal {

using namespace DaemonLinkSupport;

namespace {

// Expected word for word in three places: the exception, the end of the error line in the log, and
// the body of the route's answer.
constexpr const char* UnknownText =
    "There is currently no active Filespace registered by this name.";

// Two stand-in hubs for the suite (their start is the slow part): one that registers itself as
// "hub", and one whose node id is all zero, which is how the rendezvous service says that
// nobody registered the name.
class DaemonDiscoveryTest : public ::testing::Test
{
protected:
    // The order matters: the hubs need the certificates and the token key file, which is written
    // into the scratch folder. The options are copied only once they are filled in, so the second
    // hub has the same name and key and differs in its node id alone.
    static void SetUpTestSuite()
    {
        certificates = std::make_unique<HubTestCertificates>("hub");
        folder = std::make_unique<ScratchFolder>();
        options.filespaceName = "hub";
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder->Path());
        hub = std::make_unique<TestHubProcess>(options, certificates->Hub());
        TestHubOptions empty = options;
        empty.filespaceId = "00000000-0000-0000-0000-000000000000";
        emptyHub = std::make_unique<TestHubProcess>(empty, certificates->Hub());
    }
    // Runs in reverse order of the setup, so the hubs are gone before the folder with their key
    // file and the certificates are released.
    static void TearDownTestSuite()
    {
        emptyHub.reset();
        hub.reset();
        folder.reset();
        certificates.reset();
    }

    static std::string HubAddress() { return "127.0.0.1:" + std::to_string(hub->Port()); }
    static std::string EmptyHubAddress() { return "127.0.0.1:" + std::to_string(emptyHub->Port()); }

    void Prepare(DaemonTestWorld& world) const
    {
        world.keys->setString("tls.caFile", certificates->CaFile().string());
    }

    // Takes a snapshot of the three keys a discovery may write. An absent key is stored as
    // nullopt, so comparing two snapshots also catches a key that was missing before and came back
    // as an empty text.
    static std::map<std::string, std::optional<std::string>>
    Keys(const Poco::Util::AbstractConfiguration& configuration)
    {
        std::map<std::string, std::optional<std::string>> keys;
        for (const char* key : {"fileSystemName", "proxy", "rendezvousAddress"})
        {
            keys[key] =
                configuration.has(key) ? std::optional(configuration.getString(key)) : std::nullopt;
        }
        return keys;
    }

    static inline std::unique_ptr<HubTestCertificates> certificates;
    static inline std::unique_ptr<ScratchFolder> folder;
    static inline TestHubOptions options;
    static inline std::unique_ptr<TestHubProcess> hub;
    static inline std::unique_ptr<TestHubProcess> emptyHub;
};

TEST_F(DaemonDiscoveryTest, WithoutALinkTheTemporaryEnvironmentGoesAndTheKeysComeBack)
{
    struct DiscoveryCase
    {
        const char* name;
        std::map<std::string, std::string> before;
        bool found;
    };
    // These values differ from the ones passed to the discovery, and nothing is expected to answer
    // at "old:1". A row with them succeeds only if the passed address wins over the saved one.
    const std::map<std::string, std::string> saved = {
        {"fileSystemName", "stale"}, {"proxy", "saved-proxy:3128"}, {"rendezvousAddress", "old:1"}};
    // Success and failure are each crossed with absent and present keys, since putting a key back
    // means removing it in one case and rewriting it in the other.
    const std::vector<DiscoveryCase> cases = {
        {"found, nothing set before", {}, true},
        {"found, keys set before", saved, true},
        {"unknown, nothing set before", {}, false},
        {"unknown, keys set before", saved, false},
    };
    for (const DiscoveryCase& row : cases)
    {
        SCOPED_TRACE(row.name);
        DaemonTestWorld world("zt-discovery-unlinked");
        Prepare(world);
        for (const auto& [key, value] : row.before)
        {
            world.keys->setString(key, value);
        }
        TestDaemon& daemon = world.Make();
        // Taken after the daemon is made, so anything its construction writes belongs to the state
        // that has to come back.
        const auto before = Keys(*world.configuration);
        // Both hubs go by the same name, so the address alone decides whether the row finds a
        // filespace.
        const DiscoverFilespaceParams params = {
            {"fileSystemName", "hub"},
            {"rendezvousAddress", row.found ? HubAddress() : EmptyHubAddress()}};
        LogCapture capture("Daemon");
        if (row.found)
        {
            const RegistrationInfo registration = daemon.DiscoverFilespace(params);
            EXPECT_EQ(registration.nodeInfo.nodeUuid,
                      boost::uuids::string_generator()(options.filespaceId));
            EXPECT_TRUE(capture.Contains(LogLevel::Info, "Discovering filespace hub..."));
            EXPECT_TRUE(capture.Contains(LogLevel::Info, "Discovered filespace hub."));
        }
        else
        {
            EXPECT_EQ(ThrownMessage<std::runtime_error>([&] { daemon.DiscoverFilespace(params); }),
                      UnknownText);
            EXPECT_TRUE(capture.Contains(
                LogLevel::Error, std::string("Failed to discover filespace hub: ") + UnknownText));
        }
        // Checked after both branches: the keys must come back even when the discovery ends in an
        // exception, and neither a rendezvous actor nor a client may be left behind.
        EXPECT_EQ(Keys(*world.configuration), before);
        EXPECT_EQ(daemon.GetRendezvous(), nullptr);
        EXPECT_EQ(daemon.GetClient(), nullptr);
    }
}

TEST_F(DaemonDiscoveryTest, AMissingNameChangesNothing)
{
    DaemonTestWorld world("zt-discovery-noname");
    Prepare(world);
    world.keys->setString("proxy", "saved-proxy:3128");
    TestDaemon& daemon = world.Make();
    LogCapture capture("Daemon");
    // Parameter names are case sensitive: "FileSystemName" does not count as "fileSystemName". The
    // call also passes a proxy, to show that the name is checked before any parameter reaches the
    // configuration.
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] {
                  daemon.DiscoverFilespace({{"FileSystemName", "hub"}, {"proxy", "p:1"}});
              }),
              "Filesystem name must be passed");
    EXPECT_EQ(world.configuration->getString("proxy"), "saved-proxy:3128");
    // The opening line of a discovery is absent, so the call was turned down before the work
    // began.
    EXPECT_FALSE(capture.Contains(LogLevel::Info, "Discovering filespace"));
    EXPECT_EQ(daemon.GetRendezvous(), nullptr);
}

TEST_F(DaemonDiscoveryTest, ALinkedDaemonAsksThroughItsFilespaceAndIgnoresAProxy)
{
    DaemonTestWorld world("zt-discovery-linked");
    Prepare(world);
    // The linked filespace takes its hub from this key. The discoveries below pass no address and
    // so depend on the existing link.
    world.keys->setString("rendezvousAddress", HubAddress());
    TestDaemon& daemon = world.Make();
    daemon.ActivateMemFilespace("hub");
    // Kept to compare with the actor after the discoveries: a linked daemon must go on using the
    // same one and not replace it with a temporary one.
    const ActorRef rendezvous = daemon.GetRendezvous();
    const auto before = Keys(*world.configuration);

    LogCapture capture("Daemon");
    const RegistrationInfo registration =
        daemon.DiscoverFilespace({{"fileSystemName", "hub"}, {"proxy", "10.0.0.1:3128"}});
    EXPECT_EQ(registration.nodeInfo.nodeUuid,
              boost::uuids::string_generator()(options.filespaceId));
    // Counted, not just looked for, so that a warning repeated within one discovery would fail the
    // test as well.
    int warnings = 0;
    for (const auto& record : capture.GetRecords())
    {
        warnings +=
            record.text == "Proxy parameter is not supported while Zelto is linked to a Filespace."
                ? 1
                : 0;
    }
    EXPECT_EQ(warnings, 1);
    // This hub does have a registered filespace, but under another name. The answer is the same
    // text that the hub with the all-zero id leads to.
    EXPECT_EQ(ThrownMessage<std::runtime_error>([&] {
                  daemon.DiscoverFilespace({{"fileSystemName", "nosuch"}});
              }),
              UnknownText);

    // The linked filespace's environment and keys are untouched.
    EXPECT_EQ(Keys(*world.configuration), before);
    EXPECT_EQ(daemon.GetRendezvous(), rendezvous);
    EXPECT_NE(daemon.GetClient(), nullptr);
    daemon.Deactivate();
}

TEST_F(DaemonDiscoveryTest, TheRouteAnswersForTheFirstNameAndKeepsASavedProxy)
{
    LinkWorld world("zt-discovery-route");
    Prepare(world);
    TestDaemon& daemon = world.MakeStarted();
    // Set once the daemon is running, so this is a live setting that the discoveries through the
    // route must leave alone.
    world.SetKey("proxy", "saved-proxy:3128");
    RestfulServiceBase& service = *daemon.GetRestService();
    const std::string endpoint = service.GetEndpoints().front();
    const auto port = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));

    // The name is given twice, first "hub" and then "nosuch". A 200 with the hub's id shows that
    // the first one counts, since the second would have ended in an error.
    const RestReply found = SendRest(service, port, "GET",
                                     "/app/discovery/filespace?fileSystemName=hub&fileSystemName="
                                     "nosuch&rendezvousAddress=" +
                                         HubAddress());
    ASSERT_EQ(found.status, 200) << found.body;
    // Both body checks are text searches and include the spacing of the JSON, so a change in how
    // replies are laid out breaks them.
    EXPECT_NE(found.body.find("\"nodeUuid\": \"" + options.filespaceId + "\""), std::string::npos)
        << found.body;
    EXPECT_NE(found.body.find("\"dataEndpoints\": [ \"" + HubAddress() + "\" ]"), std::string::npos)
        << found.body;

    // The same name is now asked of the hub without a registration. The route turns the exception
    // into a 400 and hands its message on as the whole body.
    const RestReply unknown = SendRest(
        service, port, "GET",
        "/app/discovery/filespace?fileSystemName=hub&rendezvousAddress=" + EmptyHubAddress());
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.body, UnknownText);

    // A question never costs the saved settings their proxy.
    EXPECT_EQ(world.configuration->getString("proxy"), "saved-proxy:3128");
    // This key was not set before the requests, so it must be gone again, not merely empty.
    EXPECT_FALSE(world.configuration->has("rendezvousAddress"));
    // The settings file is read as well as the configuration in memory, because a value could be
    // right in one and lost in the other.
    EXPECT_NE(world.SettingsFileText().find("saved-proxy:3128"), std::string::npos);
    daemon.Stop();
}

} // namespace
} // namespace DaemonDiscoveryTestsLocal
