/*
 * Runs the same calls against a hub over three roads, in process with and without the wire mode
 * and through a listening port, and requires equal results. RunScript turns each call into text by
 * way of Outcome, so answers and exceptions can be compared alike. The later tests cover what
 * belongs to the listener: its server name check, its limit on connections that send nothing, and
 * the commands that need it. Those that listen use real sockets on the loopback address, so they
 * wait for real time to pass.
 */
#include "Actors/TcpTransport/TcpConnectionBase.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Eventually.h"
#include "Support/Hub/HubCertificatesTest.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubCommands.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHub.h"
#include "Support/Peers/ScratchFolder.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <sys/socket.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubRoadsTestLocal {
namespace {

using namespace std::chrono_literals;
using HubTest::HubClient;

// What a call came to, as text that another road's run can be compared with.
std::string Outcome(const std::function<std::string()>& call)
{
    try
    {
        return call();
    }
    catch (const std::exception& error)
    {
        // The type name is part of the text, so two roads that fail with the same message but
        // different exception types still differ. Anything not derived from std::exception passes
        // through.
        return std::string(typeid(error).name()) + ": " +
               ExceptionToString(std::current_exception(), "", ExceptionDetails::Brief);
    }
}

// One script of calls against a fresh hub, over the client's road.
std::vector<std::string> RunScript(TestHub& hub, HubClient& client)
{
    const HubTest::HubJwtMaker tokens(hub.Options().tokenKeyFile);
    ScratchFolder other;
    // Signs with a key from a separate folder, so its tokens are well formed but don't match the
    // hub's key.
    const HubTest::HubJwtMaker forger(HubTest::WriteHubTokenKey(other.Path(), "forged"));
    const std::string filespace = hub.Options().filespaceId;
    std::string session;
    std::vector<std::string> outcomes;
    outcomes.push_back(Outcome([&] {
        // Sets the session that later calls use. Only its length is recorded, so runs compare
        // equal whatever token each hub hands out; if the login throws, session stays empty and
        // the error text is recorded.
        session = client.Login(tokens.Make("alice", filespace));
        return std::to_string(session.size());
    }));
    const auto echo = [&](const std::string& payload, const std::string& token) {
        return Outcome([&] {
            const HubTest::HubEchoAnswer answer = client.Echo(payload, token);
            return answer.payload + "/" + answer.principal;
        });
    };
    outcomes.push_back(echo("ping", session));
    // A large payload that must survive each road. Ten characters are kept, enough to tell
    // "cccccccccc" from the start of an error text without storing the whole echo.
    outcomes.push_back(echo(std::string(100000, 'c'), session).substr(0, 10));
    outcomes.push_back(echo("ping", ""));
    // As long as a real session token, 64 characters, but never handed out by the hub. This tests
    // an unknown session, where the call above tests a missing one.
    outcomes.push_back(echo("ping", std::string(64, '0')));
    outcomes.push_back(Outcome([&] { return client.Login(forger.Make("alice", filespace)); }));
    // Properly signed but made for another filespace, so the signature is not what decides this
    // outcome.
    outcomes.push_back(Outcome([&] { return client.Login(tokens.Make("bob", "other")); }));
    // Each fault rule is meant for one call, and the echo right after it uses it up before the
    // next rule is added. Reordering these lines would change which outcome belongs to which
    // fault.
    hub.Faults().Add("fail EchoService*1 4 no such thing");
    outcomes.push_back(echo("ping", session));
    hub.Faults().Add("fail EchoService*1 999 from a newer hub");
    outcomes.push_back(echo("ping", session));
    hub.Faults().Add("cut EchoService*1");
    outcomes.push_back(echo("ping", session));
    return outcomes;
}

class HubRoadsTest : public HubCertificatesTest
{
protected:
    TestHubOptions Options() const
    {
        TestHubOptions options;
        options.tokenKeyFile = keyFile;
        return options;
    }

    ScratchFolder folder;
    // Needs folder to be constructed first, so the order of these two members matters.
    const std::filesystem::path keyFile = HubTest::WriteHubTokenKey(folder.Path());
};

TEST_F(HubRoadsTest, TheSameCallsGiveTheSameAnswersOverEveryRoad)
{
    std::vector<std::vector<std::string>> runs;
    for (const bool wire : {false, true})
    {
        // A new hub for each road, so that sessions, counters and fault rules of one run can't
        // colour the next.
        TestHub hub(Options());
        HubClient client(hub, wire);
        runs.push_back(RunScript(hub, client));
    }
    {
        TestHub hub(Options());
        // Port 0 lets the system pick a free port; Listen returns the one in use, which the client
        // needs.
        const std::uint16_t port = hub.Listen("127.0.0.1:0", shared->Hub());
        HubClient client(*shared, hub.Options().filespaceId, port);
        runs.push_back(RunScript(hub, client));
        // Still one connection after the script's ten calls, the cut echo included.
        EXPECT_EQ(hub.Counters().Connections(), 1u);
    }
    // Fixed expectations for the first run; the comparisons at the end carry them over to the
    // other two. Without them, three roads failing in the same way would pass.
    EXPECT_EQ(runs[0].at(0), "64");
    EXPECT_EQ(runs[0].at(1), "ping/alice");
    EXPECT_NE(runs[0].at(3).find("Invalid session: missing token"), std::string::npos);
    EXPECT_NE(runs[0].at(5).find("Invalid token: bad signature"), std::string::npos);
    // The cut echo comes back as an answer with empty payload and empty principal, joined by the
    // slash, and not as an exception.
    EXPECT_EQ(runs[0].at(9), "/");
    EXPECT_EQ(runs[1], runs[0]);
    EXPECT_EQ(runs[2], runs[0]);
}

TEST_F(HubRoadsTest, TheListenerTakesOnlyTheHubsServerName)
{
    TestHub hub(Options());
    EXPECT_EQ(hub.ServerName(), "hub." + HubTestCertificates::DomainSuffix());
    const std::uint16_t port = hub.Listen("127.0.0.1:0", shared->Hub());
    // A hub that already listens refuses a second Listen, even with port 0.
    EXPECT_THROW(hub.Listen("127.0.0.1:0", shared->Hub()), std::logic_error);
    // The client checks the certificate for the hub's name and sends another: the hub refuses.
    HubClient stranger(*shared, hub.Options().filespaceId, port,
                       "stranger." + HubTestCertificates::DomainSuffix());
    auto refused = stranger.StartEcho("ping", "", 1500);
    // The refused client gets no error answer, so its call ends by running out of time; the short
    // limit passed above keeps the test quick.
    EXPECT_THROW(HubTest::WaitFor(refused), TimeoutException);
    // No call reached the echo service, so the refusal came from the connection and not from the
    // empty session token.
    EXPECT_EQ(hub.Counters().Get(HubTest::EchoServiceName, "Echo").calls, 0u);
}

// Raw TCP peers that connect and never send a frame fill the hub listener's room for such
// connections; one more is closed at once, and once some of them go a client logs in again.
TEST_F(HubRoadsTest, TheListenerHoldsOnlySoManyConnectionsWithoutAFrame)
{
    TestHub hub(Options());
    const std::uint16_t port = hub.Listen("127.0.0.1:0", shared->Hub());
    const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), port);
    // Read from the default transport configuration, so the test follows the limit if that default
    // changes.
    const std::size_t room = TcpTransportConfig().maxConnectionsWithoutFrame;
    boost::asio::io_context context;
    std::deque<boost::asio::ip::tcp::socket> silent;
    for (std::size_t i = 0; i < room; ++i)
    {
        silent.emplace_back(context).connect(at);
    }
    // connect can return before the hub has counted the connection. Waiting for the full count
    // makes sure the next socket is the one over the limit.
    ASSERT_TRUE(Eventually([&] { return hub.Counters().Connections() == room; }));

    boost::asio::ip::tcp::socket beyond(context);
    beyond.connect(at);
    const timeval wait{5, 0};
    ::setsockopt(beyond.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    char byte = 0;
    boost::system::error_code error;
    // The error_code overload reports the end of the stream as a value instead of throwing; eof
    // means that the hub closed the connection.
    beyond.read_some(boost::asio::buffer(&byte, 1), error);
    EXPECT_EQ(error, boost::asio::error::eof);
    EXPECT_EQ(hub.Counters().Connections(), room);

    // Destroying a socket closes it, which frees room for the client below. The loop needs a limit
    // of at least eight, because pop_front on an empty deque is undefined.
    for (std::size_t i = 0; i < 8; ++i)
    {
        silent.pop_front();
    }
    const HubTest::HubJwtMaker tokens(hub.Options().tokenKeyFile);
    HubClient client(*shared, hub.Options().filespaceId, port);
    EXPECT_FALSE(client.Login(tokens.Make("alice", hub.Options().filespaceId)).empty());
}

TEST_F(HubRoadsTest, ConnectionCommandsNeedAListeningHub)
{
    // Listen is never called on this hub, which is why disconnect and pause are turned down while
    // drop, a fault rule, is accepted.
    TestHub hub(Options());
    HubTest::HubCommands commands(hub);
    EXPECT_EQ(commands.Execute("disconnect"), "ERR disconnect: not available on this hub");
    EXPECT_EQ(commands.Execute("pause 10"), "ERR pause: not available on this hub");
    EXPECT_EQ(commands.Execute("drop EchoService"), "OK");
    // The one rule is from drop; the two refused commands left none behind.
    EXPECT_EQ(hub.Faults().Rules().size(), 1u);
    EXPECT_FALSE(commands.QuitRequested());
    // quit answers OK and raises a flag that the owner of the commands has to ask for.
    EXPECT_EQ(commands.Execute("quit"), "OK");
    EXPECT_TRUE(commands.QuitRequested());
}

} // namespace
} // namespace HubRoadsTestLocal
