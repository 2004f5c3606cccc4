#include "Actors/TcpTransport/ConnectionHttpProxy.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/LogCapture.h"
#include "ConnectionTestOwner.h"
#include "Crypto/TLSConfiguration.h"
#include "Service/ServiceBase/ServiceMessages.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/HubTlsContexts.h"
#include "Support/Peers/TinyproxyPeer.h"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TlsConnectionTestsLocal {
namespace {

using boost::asio::ip::tcp;
using namespace std::chrono_literals;

// Two connections over loopback TLS: one accepted with a hub certificate, one connecting with
// the client context for the hub's name, as the transport makes them.
class TlsConnectionTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { certificates = std::make_unique<HubTestCertificates>("hub"); }
    static void TearDownTestSuite() { certificates.reset(); }

    void SetUp() override
    {
        RequestMessage::EnsureRegistered();
        acceptor.open(tcp::v4());
        acceptor.bind(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        acceptor.listen();
    }

    static std::shared_ptr<TLSContext> ServerContext(const CertificateFiles& files)
    {
        return MakeHubServerContext(files);
    }

    static std::shared_ptr<TLSContext> ClientContext()
    {
        return MakeHubClientContext(*certificates);
    }

    RemoteTcpEndpoint Listener(const std::string& name) const
    {
        return {name, acceptor.local_endpoint()};
    }

    // Accepts on the io thread's context, so the test thread is free to wait.
    void AcceptAsync(ConnectionTestOwner& owner, std::shared_ptr<TLSContext> tls)
    {
        auto socket = std::make_shared<tcp::socket>(io.Context());
        acceptor.async_accept(*socket,
                              [this, socket, &owner, tls](const boost::system::error_code& error) {
                                  if (error)
                                  {
                                      return;
                                  }
                                  auto connection = owner.Own(MakeAcceptedConnection(
                                      std::make_unique<tcp::socket>(std::move(*socket)), factory));
                                  connection->StartAccepted(nullptr, tls);
                              });
    }

    // The client connects to a server on the hub's certificate; returns once both are connected.
    void Connect(ConnectionTestOwner& client, ConnectionTestOwner& server)
    {
        AcceptAsync(server, ServerContext(certificates->Hub()));
        client.Own(MakeOutgoingConnection(io.Context(), Listener(certificates->HubName()),
                                          std::nullopt, factory, ClientContext(), nullptr));
        client.connection->Connect(0, false);
        ASSERT_TRUE(client.WaitFor([&] { return client.Connected() == 1; }));
        ASSERT_TRUE(server.WaitFor([&] { return server.Connected() == 1; }));
    }

    void Relisten()
    {
        acceptor = tcp::acceptor(io.Context(),
                                 tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    }

    static inline std::unique_ptr<HubTestCertificates> certificates;
    // Declared before the I/O thread, which may log until it is joined.
    LogCapture capture{"", LogLevel::Debug};
    TcpActorMessageFactory factory;
    IoThread io;
    boost::asio::io_context rawContext;
    tcp::acceptor acceptor{io.Context()};
};

// 1000 sizes from 1 byte to MaxTcpBodyLength, both included, most of them small.
std::vector<std::size_t> SpreadSizes()
{
    std::vector<std::size_t> sizes;
    const double top = std::log(static_cast<double>(MaxTcpBodyLength));
    for (int i = 0; i < 1000; ++i)
    {
        const double share = std::pow(i / 999.0, 8);
        sizes.push_back(static_cast<std::size_t>(std::llround(std::exp(top * share))));
    }
    sizes.back() = MaxTcpBodyLength;
    return sizes;
}

// Sends the sizes one after another and checks every frame that arrives, dropping it.
struct Exchange
{
    Exchange(ConnectionTestOwner& sender, ConnectionTestOwner& receiver,
             const std::vector<std::size_t>& sizes, std::uint32_t seed)
        : sizes(sizes)
    {
        sender.produce = [this, seed]() -> std::unique_ptr<TcpMessage> {
            if (next == this->sizes.size())
            {
                return nullptr;
            }
            const std::size_t index = next++;
            return PatternFrame(this->sizes[index], seed + static_cast<std::uint32_t>(index));
        };
        receiver.inspect = [this, seed](std::unique_ptr<TcpMessage>& frame) {
            const std::size_t index = checked++;
            if (index >= this->sizes.size() ||
                !HasPattern(*frame, this->sizes[index], seed + static_cast<std::uint32_t>(index)))
            {
                ++wrong;
            }
            frame.reset();
        };
    }

    const std::vector<std::size_t>& sizes;
    std::size_t next = 0;
    std::atomic<std::size_t> checked{0};
    std::atomic<int> wrong{0};
};

// Every byte of a frame is written and checked one at a time, about 340 MB each way, which
// the sanitizers' instrumentation slows several times over on a loaded machine.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr auto ExchangeBound = 480s;
#else
constexpr auto ExchangeBound = 120s;
#endif

void ExchangeBothWays(ConnectionTestOwner& client, ConnectionTestOwner& server,
                      const std::function<void()>& connect)
{
    const std::vector<std::size_t> sizes = SpreadSizes();
    ASSERT_EQ(sizes.front(), 1u);
    Exchange up(client, server, sizes, 1000);
    Exchange down(server, client, sizes, 5000);
    // Before the exchanges go, also when an assertion ends the function early.
    const ScopedAction stop([&] {
        client.StopTraffic();
        server.StopTraffic();
    });
    connect();
    ASSERT_TRUE(client.WaitFor([&] { return client.Connected() == 1; }));
    ASSERT_TRUE(server.WaitFor([&] { return server.Connected() == 1; }));
    ASSERT_TRUE(
        server.WaitFor([&] { return server.ReceivedCount() == sizes.size(); }, ExchangeBound))
        << server.ReceivedCount() << " of " << sizes.size() << " frames arrived";
    ASSERT_TRUE(
        client.WaitFor([&] { return client.ReceivedCount() == sizes.size(); }, ExchangeBound))
        << client.ReceivedCount() << " of " << sizes.size() << " frames arrived";
    EXPECT_EQ(up.wrong, 0);
    EXPECT_EQ(down.wrong, 0);
    EXPECT_EQ(client.connection->GetStatistics().messagesSent, sizes.size());
    EXPECT_EQ(server.connection->GetStatistics().messagesReceived, sizes.size());
    EXPECT_EQ(client.connection->GetStatistics().bytesSent,
              server.connection->GetStatistics().bytesReceived);
    EXPECT_EQ(client.Disconnected(), 0);
}

TEST_F(TlsConnectionTest, ThousandFramesEachWayOverLoopbackTls)
{
    ConnectionTestOwner client, server;
    AcceptAsync(server, ServerContext(certificates->Hub()));
    client.Own(MakeOutgoingConnection(io.Context(), Listener(certificates->HubName()), std::nullopt,
                                      factory, ClientContext(), nullptr));
    ExchangeBothWays(client, server, [&] { client.connection->Connect(0, false); });
}

// A frame whose option area and body came in the record of its header is read from what the TLS
// stream holds in the header's own completion, not at the event loop's next round: on a server
// whose loop this test runs one handler at a time, each frame has arrived when the one handler
// that the record's arrival runs has returned. Frames too large for one record still arrive whole.
TEST_F(TlsConnectionTest, AFrameTheStreamHoldsWholeArrivesInItsHeadersCompletion)
{
    boost::asio::io_context serverContext;
    const auto drive = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done() && std::chrono::steady_clock::now() < deadline)
        {
            serverContext.run_one_for(10ms);
        }
        return done();
    };
    {
        ConnectionTestOwner client, server;
        tcp::socket socket(serverContext);
        std::atomic<bool> accepted{false};
        acceptor.async_accept(socket,
                              [&](const boost::system::error_code& error) { accepted = !error; });
        client.Own(MakeOutgoingConnection(io.Context(), Listener(certificates->HubName()),
                                          std::nullopt, factory, ClientContext(), nullptr));
        client.connection->Connect(0, false);
        ASSERT_TRUE(client.WaitFor([&] { return accepted.load(); }));
        server.Own(
            MakeAcceptedConnection(std::make_unique<tcp::socket>(std::move(socket)), factory));
        server.connection->StartAccepted(nullptr, ServerContext(certificates->Hub()));
        ASSERT_TRUE(drive([&] { return server.Connected() == 1 && client.Connected() == 1; }));

        // Sizes whose frame fits one record, with a sender's address in the option area and
        // without.
        const std::vector<std::pair<std::size_t, std::string>> small = {
            {1, "actor.tcp://a/S"}, {100, ""}, {4000, "actor.tcp://a/S"}, {8000, ""}};
        std::size_t received = 0;
        for (const auto& [size, sender] : small)
        {
            client.Send(PatternFrame(size, static_cast<std::uint32_t>(size), sender));
            ASSERT_EQ(serverContext.run_one_for(5s), 1u);
            ++received;
            EXPECT_EQ(server.ReceivedCount(), received) << "a frame of " << size << " bytes";
        }
        std::vector<std::size_t> sizes;
        server.inspect = [&](std::unique_ptr<TcpMessage>& frame) {
            sizes.push_back(frame->bodyLength);
            if (!HasPattern(*frame, frame->bodyLength,
                            static_cast<std::uint32_t>(frame->bodyLength)))
            {
                sizes.push_back(0);
            }
        };
        // A write goes out in records of 8 KiB at most.
        for (const std::size_t size : {std::size_t{16000}, std::size_t{70000}, std::size_t{300}})
        {
            client.Send(PatternFrame(size, static_cast<std::uint32_t>(size)));
        }
        ASSERT_TRUE(drive([&] { return server.ReceivedCount() == received + 3; }));
        EXPECT_EQ(sizes, (std::vector<std::size_t>{16000, 70000, 300}));
        server.StopTraffic();
    }
    // The server connection's close runs on its context.
    serverContext.restart();
    serverContext.run_for(100ms);
}

// Frames added to a write before it begins go out in it, each arriving whole and in order;
// once the write has begun, or the connection is closed, nothing is added. A write closed
// before it begins hands its frames back together, in order.
TEST_F(TlsConnectionTest, FramesAddedToAWriteBeforeItBeginsGoOutInItInOrder)
{
    ConnectionTestOwner client, server;
    ASSERT_NO_FATAL_FAILURE(Connect(client, server));

    const std::vector<std::size_t> sizes = {1, 5, 300, 70000, 2, 1 << 20};
    const auto frame = [&](std::size_t index) {
        std::unique_ptr<TcpMessage> made =
            PatternFrame(sizes[index], 40 + static_cast<std::uint32_t>(index));
        made->PrepareToSend();
        return made;
    };
    // Holds the I/O thread, so that the write handed over cannot begin until released.
    const auto holdIo = [&] {
        auto release = std::make_shared<std::promise<void>>();
        boost::asio::post(io.Context(), [held = release->get_future().share()] { held.wait(); });
        return release;
    };

    // Handed over two at once, as a host hands over what waits in its queue: the frames added
    // go after the last of them.
    auto release = holdIo();
    std::unique_ptr<TcpMessage> handedOver = frame(0);
    handedOver->following = frame(1);
    client.connection->SendMessage(std::move(handedOver));
    for (std::size_t index = 2; index < 4; ++index)
    {
        std::unique_ptr<TcpMessage> added = frame(index);
        EXPECT_TRUE(client.connection->AppendToPendingWrite(added)) << index;
        EXPECT_FALSE(added);
    }
    // The write holds more than MaxWriteBatchBytes now.
    std::unique_ptr<TcpMessage> late = frame(4);
    EXPECT_FALSE(client.connection->AppendToPendingWrite(late));
    ASSERT_TRUE(late);
    release->set_value();
    ASSERT_TRUE(client.WaitFor([&] { return client.SendResultCount() == 1; }));
    const std::vector<ConnectionTestOwner::SendResult> written = client.TakeSendResults();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_FALSE(written.front().returned);
    EXPECT_FALSE(client.connection->AppendToPendingWrite(late));
    ASSERT_TRUE(late);
    client.connection->SendMessage(std::move(late));
    ASSERT_TRUE(server.WaitFor([&] { return server.ReceivedCount() == 5; }));
    const std::vector<std::unique_ptr<TcpMessage>> received = server.TakeReceived();
    for (std::size_t index = 0; index < received.size(); ++index)
    {
        EXPECT_TRUE(
            HasPattern(*received[index], sizes[index], 40 + static_cast<std::uint32_t>(index)))
            << index;
    }
    ASSERT_TRUE(client.WaitFor([&] { return client.SendResultCount() == 2; }));
    for (const auto& result : client.TakeSendResults())
    {
        EXPECT_FALSE(result.returned);
    }
    EXPECT_EQ(client.connection->GetStatistics().messagesSent, 5u);
    EXPECT_EQ(client.connection->GetStatistics().bytesSent,
              server.connection->GetStatistics().bytesReceived);

    release = holdIo();
    client.connection->SendMessage(frame(0));
    std::unique_ptr<TcpMessage> added = frame(5);
    ASSERT_TRUE(client.connection->AppendToPendingWrite(added));
    client.connection->Disconnect();
    std::unique_ptr<TcpMessage> afterClose = frame(1);
    EXPECT_FALSE(client.connection->AppendToPendingWrite(afterClose));
    release->set_value();
    std::vector<ConnectionTestOwner::SendResult> results;
    ASSERT_TRUE(client.WaitFor([&] {
        for (auto& result : client.TakeSendResults())
        {
            results.push_back(std::move(result));
        }
        return !results.empty();
    }));
    ASSERT_TRUE(results.front().returned);
    const TcpMessage& first = *results.front().returned;
    EXPECT_TRUE(HasPattern(first, sizes[0], 40));
    ASSERT_TRUE(first.following);
    EXPECT_TRUE(HasPattern(*first.following, sizes[5], 45));
    EXPECT_FALSE(first.following->following);
    ASSERT_TRUE(client.WaitFor([&] { return client.Disconnected() == 1; }));
}

// On the transport's thread a write begins only once the handlers that were ready when it was
// handed over have run: frames handed over meanwhile (as the answers to frames the thread has
// just delivered) go out in the same write, whole and in order, and the write is reported once.
TEST_F(TlsConnectionTest, AWriteHandedOverOnTheTransportThreadTakesTheFramesOfTheReadyHandlers)
{
    ConnectionTestOwner client, server;
    ASSERT_NO_FATAL_FAILURE(Connect(client, server));

    const std::vector<std::size_t> sizes = {3, 1, 40, 60000};
    const auto frame = [&](std::size_t index) {
        std::unique_ptr<TcpMessage> made =
            PatternFrame(sizes[index], 70 + static_cast<std::uint32_t>(index));
        made->PrepareToSend();
        return made;
    };
    std::promise<std::vector<bool>> appended;
    boost::asio::post(io.Context(), [&] {
        client.connection->SendMessage(frame(0));
        // Ready behind the write's own step, as further deliveries of a burst are.
        boost::asio::post(io.Context(), [&] {
            std::vector<bool> taken;
            for (std::size_t index = 1; index < sizes.size(); ++index)
            {
                std::unique_ptr<TcpMessage> added = frame(index);
                taken.push_back(client.connection->AppendToPendingWrite(added));
            }
            appended.set_value(taken);
        });
    });
    EXPECT_EQ(appended.get_future().get(), std::vector<bool>(sizes.size() - 1, true));
    ASSERT_TRUE(server.WaitFor([&] { return server.ReceivedCount() == sizes.size(); }));
    const std::vector<std::unique_ptr<TcpMessage>> received = server.TakeReceived();
    for (std::size_t index = 0; index < received.size(); ++index)
    {
        EXPECT_TRUE(
            HasPattern(*received[index], sizes[index], 70 + static_cast<std::uint32_t>(index)))
            << index;
    }
    ASSERT_TRUE(client.WaitFor([&] { return client.SendResultCount() == 1; }));
    const std::vector<ConnectionTestOwner::SendResult> written = client.TakeSendResults();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_FALSE(written.front().returned);
    EXPECT_EQ(client.connection->GetStatistics().messagesSent, sizes.size());
    EXPECT_EQ(client.connection->GetStatistics().bytesSent,
              server.connection->GetStatistics().bytesReceived);
}

struct ProxyCase
{
    const char* name;
    std::string user;
    std::string password;
};

// The same through tinyproxy: the tunnel is asked for the listener's address, and the TLS
// handshake with the hub's name runs through it.
TEST_F(TlsConnectionTest, ThousandFramesEachWayThroughTinyproxy)
{
    const std::vector<ProxyCase> cases = {{"no credentials", "", ""},
                                          {"basic credentials", "hubuser", "s3cret-word"}};
    for (const ProxyCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        capture.Clear();
        TinyproxyPeer proxy(c.user, c.password);
        const std::string userInfo = c.user.empty() ? "" : c.user + ":" + c.password + "@";
        ConnectionTestOwner client, server;
        AcceptAsync(server, ServerContext(certificates->Hub()));
        const std::string target = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
        client.Own(MakeOutgoingConnection(
            io.Context(), RemoteTcpEndpoint{target, acceptor.local_endpoint()},
            TcpProxyConfig("http://" + userInfo + "127.0.0.1:" + std::to_string(proxy.Port()), ""),
            factory, ClientContext(), nullptr));
        ExchangeBothWays(client, server, [&] { client.connection->Connect(0, false); });
        EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Proxy tunnel established"));
        EXPECT_NE(proxy.Log().find("CONNECT"), std::string::npos) << proxy.Log();
        for (const LogCapture::Record& record : capture.GetRecords())
        {
            EXPECT_EQ(record.text.find("s3cret-word"), std::string::npos) << record.text;
        }
        client.connection->Disconnect();
        // Both sides see the end on the I/O thread, maybe after this scope: neither may report
        // into an owner that is gone.
        ASSERT_TRUE(client.WaitFor([&] { return client.Disconnected() == 1; }));
        ASSERT_TRUE(server.WaitFor([&] { return server.Disconnected() == 1; }));
        server.connection.reset();
        client.connection.reset();
        Relisten();
    }
}

struct ProxyRefusalCase
{
    const char* name;
    std::string userInfo;
    bool targetListens;
    std::string line;
};

TEST_F(TlsConnectionTest, ProxyRefusalsEndWithTheInformationLine)
{
    TinyproxyPeer proxy("hubuser", "right");
    const std::vector<ProxyRefusalCase> cases = {
        {"no credentials", "", true, "Got HTTP error from proxy: 407 "},
        // Debian's tinyproxy answers wrong credentials with 401 and an unreachable target with
        // 500; the fake proxy's cases cover 502.
        {"wrong password", "hubuser:wrong@", true, "Got HTTP error from proxy: 401 "},
        {"nothing listens at the target", "hubuser:right@", false,
         "Got HTTP error from proxy: 500 "},
    };
    for (const ProxyRefusalCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        capture.Clear();
        const std::uint16_t port =
            c.targetListens ? acceptor.local_endpoint().port() : FindFreeTcpPort();
        ConnectionTestOwner client;
        client.Own(MakeOutgoingConnection(
            io.Context(),
            RemoteTcpEndpoint{"127.0.0.1:" + std::to_string(port),
                              tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port)},
            TcpProxyConfig("http://" + c.userInfo + "127.0.0.1:" + std::to_string(proxy.Port()),
                           ""),
            factory, ClientContext(), nullptr));
        client.connection->Connect(0, false);
        ASSERT_TRUE(client.WaitFor([&] { return client.Disconnected() == 1; }));
        EXPECT_EQ(client.Connected(), 0);
        EXPECT_TRUE(capture.Contains(LogLevel::Info, c.line)) << [&] {
            std::string all;
            for (const auto& r : capture.GetRecords())
                all += r.text + "\n";
            return all;
        }();
        for (const LogCapture::Record& record : capture.GetRecords())
        {
            EXPECT_EQ(record.text.find("wrong@"), std::string::npos) << record.text;
            EXPECT_EQ(record.text.find(":right"), std::string::npos) << record.text;
        }
    }
}

struct RefusedCase
{
    const char* name;
    const CertificateFiles& (HubTestCertificates::*files)() const;
};

TEST_F(TlsConnectionTest, HubCertificatesTheClientRefuses)
{
    const std::vector<RefusedCase> cases = {
        {"wrong name", &HubTestCertificates::WrongName},
        {"unknown CA", &HubTestCertificates::OtherCa},
        {"expired", &HubTestCertificates::Expired},
        {"self-signed", &HubTestCertificates::SelfSigned},
        {"CA whose name does not fit", &HubTestCertificates::MisnamedCaHub},
    };
    for (const RefusedCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        capture.Clear();
        ConnectionTestOwner client, server;
        AcceptAsync(server, ServerContext(((*certificates).*c.files)()));
        client.Own(MakeOutgoingConnection(io.Context(), Listener(certificates->HubName()),
                                          std::nullopt, factory, ClientContext(), nullptr));
        client.connection->Connect(0, false);
        ASSERT_TRUE(client.WaitFor([&] { return client.Disconnected() == 1; }));
        EXPECT_EQ(client.Connected(), 0);
        EXPECT_TRUE(capture.Contains(LogLevel::Debug, "TLS client handshake failed for "));
        ASSERT_TRUE(server.WaitFor([&] { return server.Disconnected() == 1; }));
        EXPECT_TRUE(capture.Contains(LogLevel::Debug, "TLS server handshake failed for "));
        EXPECT_EQ(server.Connected(), 0);
        server.connection.reset();
        Relisten();
    }
}

// A server that takes the TCP connection and never answers the handshake: the connect time-out
// covers the handshake, and it is the configuration's unless Connect is told to use its own.
TEST_F(TlsConnectionTest, ConnectTimeOutCoversTheHandshake)
{
    struct Case
    {
        const char* name;
        std::int32_t given;
        bool useGiven;
        std::int64_t configured;
    };
    const std::vector<Case> cases = {{"given", 400, true, 60000}, {"configured", 1, false, 400}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        capture.Clear();
        auto config = std::make_shared<TcpTransportConfig>();
        config->connectTimeoutMs = c.configured;
        ConnectionTestOwner client;
        client.Own(MakeOutgoingConnection(io.Context(), Listener(certificates->HubName()),
                                          std::nullopt, factory, ClientContext(), config));
        const auto start = std::chrono::steady_clock::now();
        client.connection->Connect(c.given, c.useGiven);
        tcp::socket silent(rawContext);
        acceptor.accept(silent);
        ASSERT_TRUE(client.WaitFor([&] { return client.Disconnected() == 1; }));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 350ms);
        EXPECT_LT(took, 5s);
        EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Failed to connect to " +
                                                          certificates->HubName() + ": timeout"));
        EXPECT_EQ(client.Connected(), 0);
    }
}

} // namespace
} // namespace TlsConnectionTestsLocal
