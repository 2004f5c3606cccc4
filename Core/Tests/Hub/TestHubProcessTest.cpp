#include "Support/Hub/TestHubProcess.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Crypto/CryptoRandom.h"
#include "Support/Hub/HubCertificatesTest.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Peers/ScratchFolder.h"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TestHubProcessTestLocal {
namespace {

using namespace std::chrono_literals;

using HubTest::HubClient;

template <typename T>
T Wait(std::future<T>& future)
{
    return HubTest::WaitFor(future);
}

// A number of the hub's "counters" reply: {"connections":N} at the top, or a field of the
// service's operation.
std::uint64_t Counter(TestHubProcess& hub, const std::string& field,
                      const std::string& service = "", const std::string& operation = "")
{
    Poco::JSON::Parser parser;
    const auto all = parser.parse(hub.Command("counters")).extract<Poco::JSON::Object::Ptr>();
    if (service.empty())
    {
        return all->getValue<std::uint64_t>(field);
    }
    return all->getObject("services")
        ->getObject(service)
        ->getObject(operation)
        ->getValue<std::uint64_t>(field);
}

class TestHubProcessTest : public HubCertificatesTest
{
protected:
    TestHubProcessTest()
    {
        options.filespaceName = "hub";
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
    }

    // A login of the principal with a token signed by the hub's key; the session token.
    std::string LogIn(HubClient& client, const std::string& principal = "alice") const
    {
        return client.Login(
            HubTest::HubJwtMaker(options.tokenKeyFile).Make(principal, options.filespaceId));
    }

    // Made once: every test of the suite takes the same set.
    ScratchFolder folder;
    const HubTestCertificates& certificates = *shared;
    TestHubOptions options;
};

TEST_F(TestHubProcessTest, ClientsLogInOverTlsAndCallWithTheirSession)
{
    TestHubProcess hub(options, certificates.Hub());
    const HubTest::HubJwtMaker tokens(options.tokenKeyFile);
    HubClient first(certificates, options.filespaceId, hub.Port());
    const std::string token = first.Login(tokens.Make("alice", options.filespaceId));
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(first.Echo("ping", token), (HubTest::HubEchoAnswer{"ping", "alice"}));

    ScratchFolder other;
    const HubTest::HubJwtMaker forger(HubTest::WriteHubTokenKey(other.Path(), "not the key"));
    EXPECT_THROW(first.Login(forger.Make("alice", options.filespaceId)), UnauthorizedException);
    EXPECT_THROW(first.Login(tokens.Make("alice", options.filespaceId, -5s)),
                 UnauthorizedException);
    EXPECT_THROW(first.Echo("ping", ""), UnauthorizedException);

    HubClient second(certificates, options.filespaceId, hub.Port());
    EXPECT_EQ(second.Echo("pong", token).payload, "pong");

    // The stand-in's rules reach calls over the road, and each client came on one connection.
    EXPECT_EQ(hub.Command("fail EchoService*1 4 no"), "OK");
    EXPECT_THROW(second.Echo("x", token), InvalidArgumentException);
    EXPECT_EQ(Counter(hub, "connections"), 2u);
    EXPECT_EQ(Counter(hub, "calls", "EchoService", "Echo"), 4u);
    EXPECT_EQ(Counter(hub, "failures", "EchoService", "Echo"), 2u);
    EXPECT_EQ(Counter(hub, "failures", "SessionService", "LOGIN"), 2u);
    EXPECT_EQ(hub.Quit(), 0);
}

TEST_F(TestHubProcessTest, ConnectionFaultsCutTheRoadAndTheClientComesBack)
{
    TestHubProcess hub(options, certificates.Hub());
    HubClient client(certificates, options.filespaceId, hub.Port());
    const std::string token = LogIn(client);
    // Compressed both ways.
    const std::string compressible(200000, 'z');
    EXPECT_EQ(client.Echo(compressible, token).payload, compressible);

    // The connection closes right after the small call: the large one being written then is cut
    // off, handed back and sent again over the next connection. The small call's answer is lost
    // with the connection it would have gone back on.
    std::string large(16 << 20, '\0');
    FillCryptoRandom(large.data(), large.size());
    EXPECT_EQ(hub.Command("close-after 1"), "OK");
    auto small = client.StartEcho("small", token, 3000);
    auto cut = client.StartEcho(large, token, 20000);
    EXPECT_EQ(Wait(cut).payload, large);
    EXPECT_THROW(Wait(small), TimeoutException);

    EXPECT_EQ(hub.Command("disconnect"), "OK");
    EXPECT_EQ(client.Echo("after disconnect", token).payload, "after disconnect");

    // Calls made during a pause wait in the client's queue and go out once the hub reads again.
    EXPECT_EQ(hub.Command("pause 1500"), "OK");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Echo("after pause", token).payload, "after pause");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(hub.Quit(), 0);
}

// A connection held by a pause belongs to the transport that accepted it; a disconnect meanwhile
// replaces that transport, and the held connection still closes cleanly when the pause ends.
TEST_F(TestHubProcessTest, ADisconnectDuringAPauseLeavesTheHubRunning)
{
    TestHubProcess hub(options, certificates.Hub());
    HubClient client(certificates, options.filespaceId, hub.Port());
    const std::string token = LogIn(client);
    EXPECT_EQ(hub.Command("pause 1500"), "OK");
    auto held = client.StartEcho("held", token, 10000);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(hub.Command("disconnect"), "OK");
    EXPECT_EQ(Wait(held).payload, "held");
    EXPECT_EQ(hub.Command("sessions"), R"({"sessions":1})");
    EXPECT_EQ(hub.Quit(), 0);
}

// Takes about 41 s, nearly all of it waiting, so it costs the parallel suite little.
TEST_F(TestHubProcessTest, ALongPauseMakesTheClientGiveUpAndComeBackLater)
{
    TestHubProcess hub(options, certificates.Hub());
    // Passes 100 ms apart: the host's 30 passes end after 3 s, well before the pause does.
    TcpTransportConfig quick;
    quick.reconnectIntervalMs = 100;
    HubClient client(certificates, options.filespaceId, hub.Port(), "",
                     std::make_shared<const TcpTransportConfig>(quick));
    const std::string token = LogIn(client);
    EXPECT_EQ(client.Echo("before", token).payload, "before");

    EXPECT_EQ(hub.Command("pause 6000"), "OK");
    const auto started = std::chrono::steady_clock::now();
    auto pending = client.StartEcho("queued", token, 7000);
    // The host gives up after its 30 passes and deletes its queue, which tells the call nothing:
    // it fails with its own time-out.
    EXPECT_EQ(pending.wait_for(6s), std::future_status::timeout);
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    EXPECT_THROW(pending.get(), TimeoutException);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 7s);

    // The pause is over: a later call reconnects, and the deleted call never reaches the hub.
    EXPECT_EQ(client.Echo("after", token).payload, "after");
    EXPECT_EQ(Counter(hub, "calls", "EchoService", "Echo"), 2u);
    EXPECT_EQ(hub.Quit(), 0);
}

TEST_F(TestHubProcessTest, CommandsAreAnsweredOneLineEachAndBadOnesWithErr)
{
    TestHubProcess hub(options, certificates.Hub());
    struct Case
    {
        std::string command;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"delay EchoService.Echo 2000", "OK"},
        {"drop SessionService.LOGIN*2", "OK"},
        {"faults", R"({"faults":["delay EchoService.Echo 2000","drop SessionService.LOGIN*2"]})"},
        {"clear EchoService.Echo", "OK"},
        {"faults", R"({"faults":["drop SessionService.LOGIN*2"]})"},
        {"clear", "OK"},
        {"cut EchoService", "OK"},
        {"sessions", R"({"sessions":0})"},
        {"fail EchoService 9", "ERR fail: the error type must be 1 to 8 or 999, not 9"},
        {"launch", "ERR unknown command 'launch'"},
        {"", "ERR empty command"},
        {"pause soon", "ERR pause: the argument must be a whole number from 0, not 'soon'"},
        {"close-after 0", "ERR close-after: the argument must be a whole number from 1, not '0'"},
        {"close-after 3", "OK"},
        {"quit now", "ERR quit takes no arguments"},
        // The bad commands changed nothing.
        {"faults", R"({"faults":["cut EchoService"]})"},
        {"counters", R"({"connections":0,"services":{}})"},
        {"stop", "OK"},
        {"restart", "OK"},
        {"disconnect", "OK"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(hub.Command(c.command), c.reply) << c.command;
    }
    EXPECT_EQ(hub.Quit(), 0);
}

TEST_F(TestHubProcessTest, BadArgumentsEndTheProcessWithStatus2AndTheUsage)
{
    const std::vector<std::string> good = {"--listen",
                                           "127.0.0.1:0",
                                           "--cert",
                                           certificates.Hub().certificate.string(),
                                           "--key",
                                           certificates.Hub().key.string(),
                                           "--filespace-id",
                                           "fs",
                                           "--filespace-name",
                                           "hub",
                                           "--version",
                                           "3",
                                           "--token-key",
                                           options.tokenKeyFile.string()};
    struct Case
    {
        std::string name;
        std::vector<std::string> arguments;
        std::string text;
    };
    auto with = [&good](std::size_t index, const std::string& value) {
        std::vector<std::string> arguments = good;
        arguments[index] = value;
        return arguments;
    };
    auto layout = [&good](const std::string& value) {
        std::vector<std::string> arguments = good;
        arguments.insert(arguments.end(), {"--filespace-version", value});
        return arguments;
    };
    const std::vector<Case> cases = {
        {"none", {}, "missing --listen"},
        {"unknown", {"--colour", "red"}, "unknown argument --colour"},
        {"no value", {"--listen"}, "--listen needs a value"},
        {"version", with(11, "three"), "--version needs a number from 0 to 65535"},
        {"version too large", with(11, "70000"), "--version needs a number"},
        {"filespace version", layout("ten"), "--filespace-version needs a filespace version"},
        {"filespace version below the entries' layouts", layout("3"),
         "--filespace-version needs a filespace version from 4 to 11, not 3"},
        {"filespace version above the latest", layout("12"), "--filespace-version needs"},
        {"key file", with(13, (folder.Path() / "missing").string()),
         "cannot read the token key file"},
        {"certificate", with(3, (folder.Path() / "missing").string()), "missing"},
        {"address", with(1, "nowhere"), ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string output;
        EXPECT_EQ(TestHubProcess::Run(c.arguments, &output), 2);
        EXPECT_NE(output.find(c.text), std::string::npos) << output;
        EXPECT_NE(output.find("usage: zeltorane-test-hub"), std::string::npos) << output;
    }
}

} // namespace
} // namespace TestHubProcessTestLocal
