#include "Actors/TcpTransport/ConnectionHttpProxy.h"
#include "Actors/TcpTransport/FrameErrorCounters.h"
#include "Common/LogCapture.h"
#include "Common/Proxy/Utils.h"
#include "ConnectionTestOwner.h"
#include "Service/ServiceBase/ServiceMessages.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/HubTlsContexts.h"

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TcpConnectionTestsLocal {
namespace {

using boost::asio::ip::tcp;
using namespace std::chrono_literals;

const tcp::endpoint loopback(boost::asio::ip::make_address("127.0.0.1"), 0);

bool Logged(const LogCapture& capture, LogLevel level, const std::string& fragment)
{
    return capture.Contains(level, fragment);
}

class TcpConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RequestMessage::EnsureRegistered();
        acceptor.open(tcp::v4());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(loopback);
        acceptor.listen();
    }

    RemoteTcpEndpoint Listener() const
    {
        return {"127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()),
                acceptor.local_endpoint()};
    }

    std::shared_ptr<TcpConnectionBase>
    Outgoing(ConnectionTestOwner& owner, std::shared_ptr<const TcpTransportConfig> config = {})
    {
        return owner.Own(MakeOutgoingConnection(io.Context(), Listener(), std::nullopt, factory,
                                                nullptr, std::move(config)));
    }

    // Accepts the next connection as the transport's listener does and starts it.
    std::shared_ptr<TcpConnectionBase> Accept(ConnectionTestOwner& owner,
                                              std::shared_ptr<const TcpTransportConfig> config = {})
    {
        auto socket = std::make_unique<tcp::socket>(io.Context());
        acceptor.accept(*socket);
        auto connection = owner.Own(MakeAcceptedConnection(std::move(socket), factory));
        connection->StartAccepted(std::move(config), nullptr);
        return connection;
    }

    // A raw peer socket accepted from the listener.
    tcp::socket AcceptRaw()
    {
        tcp::socket socket(rawContext);
        acceptor.accept(socket);
        return socket;
    }

    // An outgoing connection of `owner` with an inactivity time-out of 300 ms, connected to the
    // raw peer that is returned.
    tcp::socket ConnectWithShortInactivity(ConnectionTestOwner& owner)
    {
        auto config = std::make_shared<TcpTransportConfig>();
        config->inactivityTimeoutMs = 300;
        Outgoing(owner, config)->Connect(0, false);
        tcp::socket peer = AcceptRaw();
        EXPECT_TRUE(owner.WaitFor([&] { return owner.Connected() == 1; }));
        return peer;
    }

    // Declared before the I/O thread, which may log until it is joined.
    LogCapture capture;
    TcpActorMessageFactory factory;
    boost::asio::io_context rawContext;
    tcp::acceptor acceptor{rawContext};
    IoThread io;
};

void ExpectFramesArrive(ConnectionTestOwner& receiver, const std::vector<std::size_t>& sizes,
                        std::uint32_t seedBase)
{
    ASSERT_TRUE(receiver.WaitFor([&] { return receiver.ReceivedCount() >= sizes.size(); }));
    const auto frames = receiver.TakeReceived();
    ASSERT_EQ(frames.size(), sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i)
    {
        const auto& frame = dynamic_cast<const TcpActorMessage&>(*frames[i]);
        EXPECT_TRUE(HasPattern(frame, sizes[i], seedBase + static_cast<std::uint32_t>(i))) << i;
        EXPECT_EQ(frame.senderAddress, "actor.tcp://a/S");
        EXPECT_EQ(frame.targetPath, "/T");
    }
}

// Frames go both ways over plain TCP in order, byte for byte; the counters and descriptions
// show both ends; the same outgoing object connects again and keeps counting.
TEST_F(TcpConnectionTest, FramesBothWaysAndReconnectKeepsCounting)
{
    ConnectionTestOwner client, server;
    auto outgoing = Outgoing(client);
    EXPECT_EQ(outgoing->GetDescription(), " ? " + Listener().name);
    outgoing->Connect(0, false);
    auto accepted = Accept(server);
    ASSERT_TRUE(client.WaitFor([&] { return client.Connected() == 1; }));
    ASSERT_TRUE(server.WaitFor([&] { return server.Connected() == 1; }));

    const std::vector<std::size_t> sizes = {1, 7, 64, 1000, 65536, 1 << 20, 3};
    for (std::size_t i = 0; i < sizes.size(); ++i)
    {
        client.Send(PatternFrame(sizes[i], 100 + static_cast<std::uint32_t>(i)));
        server.Send(PatternFrame(sizes[i], 200 + static_cast<std::uint32_t>(i)));
    }
    ExpectFramesArrive(server, sizes, 100);
    ExpectFramesArrive(client, sizes, 200);
    ASSERT_TRUE(client.WaitFor([&] { return client.SendResultCount() == sizes.size(); }));

    const TcpConnectionStatistics sent = outgoing->GetStatistics();
    const TcpConnectionStatistics got = accepted->GetStatistics();
    EXPECT_EQ(sent.messagesSent, sizes.size());
    EXPECT_EQ(got.messagesReceived, sizes.size());
    EXPECT_EQ(sent.bytesSent, got.bytesReceived);
    EXPECT_EQ(sent.origin, ConnectionOrigin::Local);
    EXPECT_EQ(got.origin, ConnectionOrigin::Remote);
    EXPECT_EQ(outgoing->GetDescription(),
              EndpointToString(sent.localEndpoint) + " -> " + Listener().name);
    EXPECT_EQ(accepted->GetDescription(),
              EndpointToString(got.localEndpoint) + " <- " + EndpointToString(sent.localEndpoint));
    EXPECT_EQ(accepted->GetRemoteName().endpoint, sent.localEndpoint);

    outgoing->Disconnect();
    outgoing->Disconnect();
    ASSERT_TRUE(server.WaitFor([&] { return server.Disconnected() == 1; }));
    ASSERT_TRUE(client.WaitFor([&] { return client.Disconnected() == 1; }));
    ASSERT_TRUE(
        client.WaitFor([&] { return outgoing->GetState() == ConnectionState::Initialized; }));

    ConnectionTestOwner secondServer;
    outgoing->Connect(0, false);
    auto acceptedAgain = Accept(secondServer);
    ASSERT_TRUE(client.WaitFor([&] { return client.Connected() == 2; }));
    client.Send(PatternFrame(10, 1));
    ASSERT_TRUE(secondServer.WaitFor([&] { return secondServer.ReceivedCount() == 1; }));
    ASSERT_TRUE(client.WaitFor([&] { return client.SendResultCount() == sizes.size() + 1; }));
    EXPECT_EQ(outgoing->GetStatistics().messagesSent, sizes.size() + 1);
    EXPECT_EQ(client.Disconnected(), 1);
}

TEST_F(TcpConnectionTest, StateChangesAndWhatTheOwnerHears)
{
    capture.Clear();
    ConnectionTestOwner client;
    auto outgoing = Outgoing(client);
    EXPECT_EQ(outgoing->GetState(), ConnectionState::Initialized);
    EXPECT_EQ(outgoing->GetOrigin(), ConnectionOrigin::None);

    // Not connected: the message comes back, and no disconnect is reported.
    client.connection->SendMessage(PatternFrame(5, 0));
    EXPECT_EQ(client.Events(), std::vector<std::string>{"returned"});
    outgoing->Disconnect();
    EXPECT_EQ(client.Disconnected(), 0);

    outgoing->Connect(0, false);
    EXPECT_EQ(outgoing->GetOrigin(), ConnectionOrigin::Local);
    outgoing->Connect(0, false); // not Initialized: nothing
    tcp::socket peer = AcceptRaw();
    ASSERT_TRUE(client.WaitFor([&] { return client.Connected() == 1; }));
    EXPECT_EQ(outgoing->GetState(), ConnectionState::Connected);
    EXPECT_TRUE(Logged(capture, LogLevel::Debug, "Connecting to " + Listener().name + " ..."));
    EXPECT_TRUE(Logged(capture, LogLevel::Debug, " established."));

    // The peer goes away between frames: the pending header read fails, one disconnect.
    peer.close();
    ASSERT_TRUE(client.WaitFor([&] { return client.Disconnected() == 1; }));
    EXPECT_TRUE(Logged(capture, LogLevel::Debug, " failed on receive: ("));
    outgoing->Disconnect();
    EXPECT_EQ(client.Disconnected(), 1);
    ASSERT_TRUE(
        client.WaitFor([&] { return outgoing->GetState() == ConnectionState::Initialized; }));
    EXPECT_FALSE(Logged(capture, LogLevel::Info, "Unexpected error when closing"));

    // Nothing listens: the connect fails and the owner hears one disconnect.
    const RemoteTcpEndpoint listener = Listener();
    acceptor.close();
    ConnectionTestOwner refused;
    auto lonely = refused.Own(
        MakeOutgoingConnection(io.Context(), listener, std::nullopt, factory, nullptr, nullptr));
    lonely->Connect(0, false);
    ASSERT_TRUE(refused.WaitFor([&] { return refused.Disconnected() == 1; }));
    EXPECT_TRUE(Logged(capture, LogLevel::Debug, "TCP Connection failed for  -> " + listener.name));
    EXPECT_EQ(refused.Connected(), 0);
}

// Only frame headers that arrive count as activity: a connection that keeps sending to a silent
// peer is cut off after the inactivity time-out.
TEST_F(TcpConnectionTest, SendingAloneDoesNotKeepAConnectionAlive)
{
    capture.Clear();
    ConnectionTestOwner client;
    tcp::socket peer = ConnectWithShortInactivity(client);
    const auto start = std::chrono::steady_clock::now();
    while (client.Disconnected() == 0 && std::chrono::steady_clock::now() - start < 5s)
    {
        client.Send(PatternFrame(10, 0));
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_EQ(client.Disconnected(), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(Logged(capture, LogLevel::Trace, " disconnected due to inactivity"));
}

// Frames that keep arriving keep a connection alive past its inactivity time-out, however long
// it has been up; once they stop, it is cut off one time-out after the last.
TEST_F(TcpConnectionTest, ArrivingFramesKeepAConnectionAliveUntilTheyStop)
{
    ConnectionTestOwner client;
    tcp::socket peer = ConnectWithShortInactivity(client);
    const std::vector<std::uint8_t> frame = {0x00, 0x0a, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00};
    for (int sent = 0; sent < 12; ++sent)
    {
        boost::asio::write(peer, boost::asio::buffer(frame));
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(client.WaitFor([&] { return client.ReceivedCount() == 12; }));
    EXPECT_EQ(client.Disconnected(), 0);
    const auto last = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.WaitFor([&] { return client.Disconnected() == 1; }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - last, 150ms);
}

// A connection whose write is faked: completes with a short count, or holds the completion.
class FakeWriteConnection : public TcpConnection
{
public:
    using TcpConnection::TcpConnection;

    void AsyncWrite(const ByteRanges&, BoundWriteHandler handler) override
    {
        if (holdWrite)
        {
            std::lock_guard guard(heldLock);
            held.emplace(std::move(handler));
            return;
        }
        const auto executor = handler.get_executor();
        boost::asio::post(executor, [handler = std::move(handler)]() mutable {
            handler(boost::system::error_code(), 64);
        });
    }

    bool HoldsWrite()
    {
        std::lock_guard guard(heldLock);
        return held.has_value();
    }

    void CompleteHeld()
    {
        std::lock_guard guard(heldLock);
        BoundWriteHandler handler = std::move(*held);
        held.reset();
        const auto executor = handler.get_executor();
        boost::asio::post(executor, [handler = std::move(handler)]() mutable {
            handler(boost::asio::error::operation_aborted, 0);
        });
    }

    // Set before the connection connects.
    bool holdWrite = false;

private:
    std::mutex heldLock;
    std::optional<BoundWriteHandler> held;
};

// 8 header bytes, an 8-byte option area for "/x" and a 104-byte body: 120 bytes.
std::unique_ptr<TcpActorMessage> Frame120()
{
    return PatternFrame(104, 5, "", "/x");
}

TEST_F(TcpConnectionTest, ShortWriteHandsTheMessageBackBeforeTheDisconnect)
{
    capture.Clear();
    ConnectionTestOwner client;
    auto fake =
        std::make_shared<FakeWriteConnection>(io.Context(), Listener(), factory, nullptr, nullptr);
    client.Own(fake);
    fake->Connect(0, false);
    tcp::socket peer = AcceptRaw();
    ASSERT_TRUE(client.WaitFor([&] { return client.Connected() == 1; }));
    client.Send(Frame120());
    ASSERT_TRUE(client.WaitFor([&] { return client.Disconnected() == 1; }));
    EXPECT_TRUE(Logged(capture, LogLevel::Debug, " failed on send: expected = 120, actual = 64"));
    EXPECT_TRUE(Logged(capture, LogLevel::Debug, "EndSendMessage failed"));
    const std::vector<std::string> events = client.Events();
    const auto returned = std::find(events.begin(), events.end(), "returned");
    const auto disconnected = std::find(events.begin(), events.end(), "disconnected");
    ASSERT_NE(returned, events.end());
    EXPECT_LT(returned, disconnected);
    auto results = client.TakeSendResults();
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].returned);
    EXPECT_TRUE(HasPattern(*results[0].returned, 104, 5));
    EXPECT_EQ(fake->GetStatistics().messagesSent, 0u);
}

// A write of several frames that ends short (the fake writes 64 bytes): the frames within the
// bytes written count as sent and are not handed back, whether the cut falls between two frames
// or inside one; the frame it cut and those after it come back in order, before the disconnect.
TEST_F(TcpConnectionTest, AShortWriteOfSeveralFramesHandsBackOnlyThoseNotWrittenWhole)
{
    struct Case
    {
        const char* name;
        // Body sizes, each frame with an 8-byte option area for "/x": 16 makes 32 bytes.
        std::vector<std::size_t> bodies;
        std::size_t sent;
    };
    const std::vector<Case> cases = {{"cut between frames", {16, 16, 104}, 2},
                                     {"cut inside a frame", {16, 104, 16}, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConnectionTestOwner client;
        auto fake = std::make_shared<FakeWriteConnection>(io.Context(), Listener(), factory,
                                                          nullptr, nullptr);
        client.Own(fake);
        fake->Connect(0, false);
        tcp::socket peer = AcceptRaw();
        ASSERT_TRUE(client.WaitFor([&] { return client.Connected() == 1; }));
        std::unique_ptr<TcpMessage> batch;
        TcpMessage* last = nullptr;
        for (std::size_t index = 0; index < c.bodies.size(); ++index)
        {
            std::unique_ptr<TcpMessage> frame =
                PatternFrame(c.bodies[index], 20 + static_cast<std::uint32_t>(index), "", "/x");
            frame->PrepareToSend();
            TcpMessage* added = frame.get();
            (last ? last->following : batch) = std::move(frame);
            last = added;
        }
        fake->SendMessage(std::move(batch));
        ASSERT_TRUE(client.WaitFor([&] { return client.Disconnected() == 1; }));
        const std::vector<std::string> events = client.Events();
        EXPECT_EQ(events, (std::vector<std::string>{"connected", "returned", "disconnected"}));
        auto results = client.TakeSendResults();
        ASSERT_EQ(results.size(), 1u);
        std::size_t index = c.sent;
        for (const TcpMessage* frame = results[0].returned.get(); frame != nullptr;
             frame = frame->following.get(), ++index)
        {
            ASSERT_LT(index, c.bodies.size());
            EXPECT_TRUE(HasPattern(*frame, c.bodies[index], 20 + static_cast<std::uint32_t>(index)))
                << index;
        }
        EXPECT_EQ(index, c.bodies.size());
        EXPECT_EQ(fake->GetStatistics().messagesSent, c.sent);
        EXPECT_EQ(fake->GetStatistics().bytesSent, 32 * c.sent);
    }
}

TEST_F(TcpConnectionTest, DisconnectDuringAWriteReturnsACopy)
{
    capture.Clear();
    ConnectionTestOwner client;
    auto fake =
        std::make_shared<FakeWriteConnection>(io.Context(), Listener(), factory, nullptr, nullptr);
    fake->holdWrite = true;
    client.Own(fake);
    fake->Connect(0, false);
    tcp::socket peer = AcceptRaw();
    ASSERT_TRUE(client.WaitFor([&] { return client.Connected() == 1; }));
    auto frame = Frame120();
    const TcpMessage* original = frame.get();
    client.Send(std::move(frame));
    ASSERT_TRUE(client.WaitFor([&] { return fake->HoldsWrite(); }));
    fake->Disconnect();
    ASSERT_EQ(client.Disconnected(), 1);
    auto results = client.TakeSendResults();
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].returned);
    EXPECT_NE(results[0].returned.get(), original);
    EXPECT_TRUE(HasPattern(*results[0].returned, 104, 5));
    EXPECT_EQ(client.Events(), (std::vector<std::string>{"connected", "returned", "disconnected"}));

    fake->CompleteHeld();
    ASSERT_TRUE(
        client.WaitFor([&] { return Logged(capture, LogLevel::Debug, "EndSendMessage failed"); }));
    EXPECT_EQ(client.Disconnected(), 1);
    EXPECT_EQ(client.SendResultCount(), 1u);
}

// A write that a disconnect cut short completes only after the same connection connected again:
// the new connect stays up and keeps sending, and the frames of the old write never come back a
// second time, not even when the new connect ends before that write completes.
TEST_F(TcpConnectionTest, WriteOfAnEarlierConnectLeavesTheNextOneAlone)
{
    for (const bool endedFirst : {false, true})
    {
        SCOPED_TRACE(endedFirst ? "the new connect ends first" : "the new connect goes on");
        capture.Clear();
        ConnectionTestOwner client;
        auto fake = std::make_shared<FakeWriteConnection>(io.Context(), Listener(), factory,
                                                          nullptr, nullptr);
        fake->holdWrite = true;
        client.Own(fake);
        fake->Connect(0, false);
        tcp::socket first = AcceptRaw();
        ASSERT_TRUE(client.WaitFor([&] { return client.Connected() == 1; }));
        client.Send(Frame120());
        ASSERT_TRUE(client.WaitFor([&] { return fake->HoldsWrite(); }));
        fake->Disconnect();
        ASSERT_TRUE(
            client.WaitFor([&] { return fake->GetState() == ConnectionState::Initialized; }));

        // Set while no write is under way: the next one is started through the connection's
        // lock and strand.
        fake->holdWrite = false;
        fake->Connect(0, false);
        tcp::socket second = AcceptRaw();
        ASSERT_TRUE(client.WaitFor([&] { return client.Connected() == 2; }));
        std::vector<std::string> expected = {"connected", "returned", "disconnected", "connected"};
        if (endedFirst)
        {
            fake->Disconnect();
            ASSERT_TRUE(client.WaitFor([&] { return client.Disconnected() == 2; }));
            expected.emplace_back("disconnected");
        }
        fake->CompleteHeld();
        ASSERT_TRUE(client.WaitFor(
            [&] { return Logged(capture, LogLevel::Debug, "EndSendMessage failed"); }));
        if (!endedFirst)
        {
            // 8 header bytes, 8 option bytes and 48 body bytes: the 64 the fake writes.
            client.Send(PatternFrame(48, 6, "", "/x"));
            ASSERT_TRUE(client.WaitFor([&] { return client.SendResultCount() == 2; }));
            expected.emplace_back("sent");
            EXPECT_TRUE(fake->IsConnected());
            EXPECT_EQ(fake->GetStatistics().messagesSent, 1u);
        }
        EXPECT_EQ(client.Events(), expected);
    }
}

// The header read that a disconnect cut short completes after the same connection started to
// connect again: that connect goes through and reads on.
TEST_F(TcpConnectionTest, ReadOfAnEarlierConnectLeavesTheNextOneAlone)
{
    ConnectionTestOwner client;
    std::shared_ptr<TcpConnectionBase> outgoing;
    std::atomic<bool> reconnected{false};
    // Runs on the strand right after the next header read was started, so the disconnect closes
    // at once and the aborted read's completion is queued behind the new connect.
    client.inspect = [&](std::unique_ptr<TcpMessage>&) {
        if (!reconnected.exchange(true))
        {
            outgoing->Disconnect();
            outgoing->Connect(0, false);
        }
    };
    outgoing = Outgoing(client);
    outgoing->Connect(0, false);
    tcp::socket first = AcceptRaw();
    ASSERT_TRUE(client.WaitFor([&] { return client.Connected() == 1; }));
    const std::vector<std::uint8_t> frame = {0x00, 0x0a, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00};
    boost::asio::write(first, boost::asio::buffer(frame));
    tcp::socket second = AcceptRaw();
    ASSERT_TRUE(
        client.WaitFor([&] { return client.Connected() == 2 || client.Disconnected() == 2; }));
    ASSERT_EQ(client.Disconnected(), 1);
    boost::asio::write(second, boost::asio::buffer(frame));
    ASSERT_TRUE(client.WaitFor([&] { return client.ReceivedCount() == 2; }));
    EXPECT_EQ(client.Disconnected(), 1);
    EXPECT_TRUE(outgoing->IsConnected());
    client.StopTraffic();
}

// The TCP connect or TLS handshake that a disconnect cut short completes after the same
// connection started to connect again: that connect goes on, and the owner hears one disconnect.
TEST_F(TcpConnectionTest, ConnectOfAnEarlierAttemptLeavesTheNextOneAlone)
{
    const HubTestCertificates certificates;
    // The handshake first: the plain case leaves connections in the listener's backlog.
    for (const bool tls : {true, false})
    {
        SCOPED_TRACE(tls ? "the TLS handshake" : "the TCP connect");
        ConnectionTestOwner client;
        auto outgoing = client.Own(
            MakeOutgoingConnection(io.Context(), Listener(), std::nullopt, factory,
                                   tls ? MakeHubClientContext(certificates) : nullptr, nullptr));
        // On the I/O thread with the strand free the disconnect closes at once, so the
        // completion it aborts comes only after the next connect has started.
        const auto reconnect = [&](bool connectFirst) {
            std::promise<void> done;
            boost::asio::post(io.Context(), [&] {
                if (connectFirst)
                {
                    outgoing->Connect(0, false);
                }
                outgoing->Disconnect();
                outgoing->Connect(0, false);
                done.set_value();
            });
            done.get_future().wait();
        };
        char hello = 0;
        if (!tls)
        {
            reconnect(true);
            ASSERT_TRUE(client.WaitFor(
                [&] { return client.Connected() == 1 || client.Disconnected() == 2; }));
            EXPECT_EQ(client.Events(), (std::vector<std::string>{"disconnected", "connected"}));
            EXPECT_TRUE(outgoing->IsConnected());
            continue;
        }
        outgoing->Connect(0, false);
        tcp::socket first = AcceptRaw();
        // The peer never answers: the first byte of the client's hello shows the handshake runs.
        boost::asio::read(first, boost::asio::buffer(&hello, 1));
        reconnect(false);
        tcp::socket second = AcceptRaw();
        boost::system::error_code error;
        boost::asio::read(second, boost::asio::buffer(&hello, 1), error);
        EXPECT_FALSE(error) << error.message();
        EXPECT_FALSE(client.WaitFor([&] { return client.Disconnected() > 1; }, 300ms));
        EXPECT_EQ(client.Events(), std::vector<std::string>{"disconnected"});
        EXPECT_EQ(outgoing->GetState(), ConnectionState::Connecting);
    }
}

// The last owner letting go of a connected connection closes it at once and reports from the
// destructor; the peer sees the end of the stream.
TEST_F(TcpConnectionTest, DestructionClosesAtOnce)
{
    tcp::socket peer(rawContext);
    peer.connect(acceptor.local_endpoint());
    auto socket = std::make_unique<tcp::socket>(io.Context());
    acceptor.accept(*socket);
    ConnectionTestOwner server;
    server.Own(MakeAcceptedConnection(std::move(socket), factory));
    EXPECT_EQ(server.connection->GetState(), ConnectionState::Connected);
    server.connection.reset();
    EXPECT_EQ(server.Disconnected(), 1);
    char byte;
    boost::system::error_code error;
    boost::asio::read(peer, boost::asio::buffer(&byte, 1), error);
    EXPECT_EQ(error, boost::asio::error::eof);
}

// A frame a peer gets wrong is counted and ends the connection; nothing reaches the owner.
TEST_F(TcpConnectionTest, BadFrameFromThePeerEndsTheConnection)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        FrameError counted;
    };
    const std::vector<Case> cases = {
        {"unknown type",
         {0x00, 0x0c, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00},
         FrameError::InvalidMessageType},
        {"body too long",
         {0x00, 0x0a, 0x00, 0x08, 0x02, 0x80, 0x00, 0x01},
         FrameError::BodyTooLong},
        {"bad option item",
         {0x00, 0x0a, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x04, 0x41},
         FrameError::InvalidOptHeader},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        tcp::socket peer(rawContext);
        peer.connect(acceptor.local_endpoint());
        ConnectionTestOwner server;
        Accept(server);
        ASSERT_TRUE(server.WaitFor([&] { return server.Connected() == 1; }));
        const std::uint64_t before = FrameErrorCounters::Get(c.counted);
        boost::asio::write(peer, boost::asio::buffer(c.bytes));
        ASSERT_TRUE(server.WaitFor([&] { return server.Disconnected() == 1; }));
        EXPECT_EQ(FrameErrorCounters::Get(c.counted), before + 1);
        EXPECT_EQ(server.ReceivedCount(), 0u);
        EXPECT_EQ(server.connection->GetStatistics().messagesReceived, 0u);
    }
}

// The frames a connection reads into, kept so that a test can look at them on the I/O thread.
class KeptFrameFactory : public TcpMessageFactory
{
public:
    std::unique_ptr<TcpMessage> Create() override
    {
        auto frame = std::make_unique<TcpActorMessage>();
        std::lock_guard guard(lock);
        latest = frame.get();
        return frame;
    }

    // The body buffer size of the frame being read, seen from the I/O thread.
    std::size_t BodyCapacity(boost::asio::io_context& context)
    {
        std::promise<std::size_t> size;
        boost::asio::post(context, [&] {
            std::size_t capacity = 0;
            {
                std::lock_guard guard(lock);
                capacity =
                    latest != nullptr && latest->bodyBuffer ? latest->bodyBuffer->GetSize() : 0;
            }
            // Once the value is set the test may drop this factory, lock and all.
            size.set_value(capacity);
        });
        return size.get_future().get();
    }

private:
    std::mutex lock;
    TcpMessage* latest = nullptr;
};

// A peer that announces the largest body and sends only part of it makes the connection hold a
// buffer that is at most twice what arrived, never the announced 40 MiB: a client that accepted it
// and a hub that connected to it alike.
TEST_F(TcpConnectionTest, BodyBufferGrowsAsTheBytesArrive)
{
    for (const bool accepting : {true, false})
    {
        SCOPED_TRACE(accepting ? "accepted" : "outgoing");
        KeptFrameFactory kept;
        ConnectionTestOwner owner;
        tcp::socket peer(rawContext);
        std::shared_ptr<TcpConnectionBase> connection;
        if (accepting)
        {
            peer.connect(acceptor.local_endpoint());
            auto socket = std::make_unique<tcp::socket>(io.Context());
            acceptor.accept(*socket);
            connection = owner.Own(MakeAcceptedConnection(std::move(socket), kept));
            connection->StartAccepted(nullptr, nullptr);
        }
        else
        {
            connection = owner.Own(MakeOutgoingConnection(io.Context(), Listener(), std::nullopt,
                                                          kept, nullptr, nullptr));
            connection->Connect(0, false);
            peer = AcceptRaw();
        }
        ASSERT_TRUE(owner.WaitFor([&] { return owner.Connected() == 1; }));

        const std::vector<std::uint8_t> header = {0x00, 0x0a, 0x00, 0x08, 0x02, 0x80, 0x00, 0x00};
        boost::asio::write(peer, boost::asio::buffer(header));
        ASSERT_TRUE(owner.WaitFor([&] { return connection->GetStatistics().bytesReceived == 8; }));
        ASSERT_TRUE(owner.WaitFor([&] { return kept.BodyCapacity(io.Context()) != 0; }));
        EXPECT_EQ(kept.BodyCapacity(io.Context()), 65536u);

        const std::vector<std::uint8_t> part(100000, 0x5a);
        boost::asio::write(peer, boost::asio::buffer(part));
        ASSERT_TRUE(owner.WaitFor([&] { return kept.BodyCapacity(io.Context()) == 131072u; }));
        EXPECT_EQ(owner.ReceivedCount(), 0u);
        EXPECT_TRUE(connection->IsConnected());
    }
}

// An accepted connection must deliver a whole frame within the first-frame time, counted from
// its acceptance; one that did keeps the inactivity time.
TEST_F(TcpConnectionTest, AcceptedConnectionMustDeliverItsFirstFrameInTime)
{
    auto config = std::make_shared<TcpTransportConfig>();
    config->firstFrameTimeoutMs = 300;
    {
        SCOPED_TRACE("a header and never the body");
        tcp::socket peer(rawContext);
        peer.connect(acceptor.local_endpoint());
        ConnectionTestOwner server;
        Accept(server, config);
        const auto start = std::chrono::steady_clock::now();
        const std::vector<std::uint8_t> header = {0x00, 0x0a, 0x00, 0x08, 0x00, 0x00, 0x00, 0x02};
        boost::asio::write(peer, boost::asio::buffer(header));
        ASSERT_TRUE(server.WaitFor([&] { return server.Disconnected() == 1; }, 5s));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    }
    {
        SCOPED_TRACE("a whole frame at once");
        tcp::socket peer(rawContext);
        peer.connect(acceptor.local_endpoint());
        ConnectionTestOwner server;
        Accept(server, config);
        const std::vector<std::uint8_t> frame = {0x00, 0x0a, 0x00, 0x08, 0x00,
                                                 0x00, 0x00, 0x01, 0x00};
        boost::asio::write(peer, boost::asio::buffer(frame));
        ASSERT_TRUE(server.WaitFor([&] { return server.ReceivedCount() == 1; }));
        EXPECT_FALSE(server.WaitFor([&] { return server.Disconnected() != 0; }, 900ms));
    }
}

// Exposes whether the caller runs on the connection's strand.
class StrandProbeConnection : public TcpConnection
{
public:
    using TcpConnection::TcpConnection;

    bool InStrand() { return strand.running_in_this_thread(); }
};

// No callback finds the connection's lock held, so an owner may take its own locks in any order;
// reads complete on the strand, as writes do, so a second I/O thread cannot run them side by side.
TEST_F(TcpConnectionTest, CallbacksComeWithoutTheLockAndReadsOnTheStrand)
{
    {
        SCOPED_TRACE("a send refused while not connected");
        auto idle = MakeOutgoingConnection(io.Context(), Listener(), std::nullopt, factory, nullptr,
                                           nullptr);
        std::atomic<int> returned{0};
        std::atomic<bool> lockFree{false};
        TcpConnectionCallbacks callbacks;
        callbacks.OnSendCompleted.Set([&](TcpConnectionBase* from, std::unique_ptr<TcpMessage>&) {
            auto other = std::async(std::launch::async, [from] { return from->GetState(); });
            lockFree = other.wait_for(2s) == std::future_status::ready;
            ++returned;
        });
        idle->SetCallbacks(callbacks);
        idle->SendMessage(PatternFrame(10, 1));
        EXPECT_EQ(returned, 1);
        EXPECT_TRUE(lockFree);
        idle->SetCallbacks(TcpConnectionCallbacks{});
    }
    {
        SCOPED_TRACE("frames read");
        tcp::socket peer(rawContext);
        peer.connect(acceptor.local_endpoint());
        auto socket = std::make_unique<tcp::socket>(io.Context());
        acceptor.accept(*socket);
        auto probe = std::make_shared<StrandProbeConnection>(std::move(socket), factory);
        ConnectionTestOwner server;
        std::atomic<int> onStrand{0};
        server.inspect = [&](std::unique_ptr<TcpMessage>&) {
            onStrand += probe->InStrand() ? 1 : 0;
        };
        server.Own(probe);
        probe->StartAccepted(nullptr, nullptr);
        ASSERT_TRUE(server.WaitFor([&] { return server.Connected() == 1; }));
        const std::vector<std::uint8_t> frame = {0x00, 0x0a, 0x00, 0x08, 0x00,
                                                 0x00, 0x00, 0x01, 0x00};
        boost::asio::write(peer, boost::asio::buffer(frame));
        boost::asio::write(peer, boost::asio::buffer(frame));
        ASSERT_TRUE(server.WaitFor([&] { return server.ReceivedCount() == 2; }));
        EXPECT_EQ(onStrand, 2);
        server.inspect = nullptr;
    }
}

// The socket hand-over of the proxy tunnel: only a Connected connection gives its socket up,
// quietly, and then reports the zero record; only one that is not Connected takes a socket.
TEST_F(TcpConnectionTest, SocketHandOver)
{
    ConnectionTestOwner owner;
    auto outgoing =
        std::make_shared<TcpConnection>(io.Context(), Listener(), factory, nullptr, nullptr);
    owner.Own(outgoing);
    EXPECT_FALSE(outgoing->DetachSocket());
    outgoing->Connect(0, false);
    tcp::socket peer = AcceptRaw();
    ASSERT_TRUE(owner.WaitFor([&] { return owner.Connected() == 1; }));
    auto spare = std::make_unique<tcp::socket>(io.Context());
    EXPECT_FALSE(outgoing->AdoptSocket(spare));
    EXPECT_TRUE(spare);

    std::unique_ptr<tcp::socket> socket = outgoing->DetachSocket();
    ASSERT_TRUE(socket);
    EXPECT_TRUE(socket->is_open());
    EXPECT_EQ(outgoing->GetState(), ConnectionState::Initialized);
    const TcpConnectionStatistics none = outgoing->GetStatistics();
    EXPECT_EQ(none.origin, ConnectionOrigin::None);
    EXPECT_EQ(none.state, ConnectionState::Initialized);
    EXPECT_EQ(none.remoteEndpoint.name, "");
    EXPECT_EQ(none.localEndpoint, tcp::endpoint());
    EXPECT_EQ(none.remoteEndpoint.endpoint, tcp::endpoint());
    EXPECT_EQ(owner.Disconnected(), 0);

    // The detached socket still reaches the peer.
    const char byte = 'x';
    boost::asio::write(*socket, boost::asio::buffer(&byte, 1));
    char got = 0;
    boost::asio::read(peer, boost::asio::buffer(&got, 1));
    EXPECT_EQ(got, 'x');

    // Taken back by a connection that is not Connected.
    EXPECT_TRUE(outgoing->AdoptSocket(socket));
    EXPECT_FALSE(socket);
}

// An owner that goes while one of its callbacks runs on the connection's thread waits for that
// call to end: the call would otherwise go on in the owner's freed memory (a test ending just
// after the connected callback counted its connection hung on the freed owner's lock).
TEST_F(TcpConnectionTest, AnOwnerThatGoesDuringItsCallbackWaitsForTheCallToEnd)
{
    auto owner = std::make_unique<ConnectionTestOwner>();
    std::promise<void> entered;
    std::atomic<bool> enteredOnce{false};
    std::atomic<bool> returned{false};
    owner->produce = [&] {
        if (!enteredOnce.exchange(true))
        {
            entered.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            returned = true;
        }
        return std::unique_ptr<TcpMessage>();
    };
    auto outgoing =
        std::make_shared<TcpConnection>(io.Context(), Listener(), factory, nullptr, nullptr);
    owner->Own(outgoing);
    outgoing->Connect(0, false);
    tcp::socket peer = AcceptRaw();
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    owner.reset();
    EXPECT_TRUE(returned);
}

// The bytes of the frame as a connection writes them.
std::vector<std::uint8_t> WireBytes(TcpMessage& frame)
{
    frame.PrepareToSend();
    const auto header = frame.GetHeaderBuffer();
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    const auto append = [&bytes](const char* data, std::uint64_t size) {
        bytes.insert(bytes.end(), data, data + size);
    };
    if (frame.optionLength != 0)
    {
        append(frame.optionBuffer->GetBegin(), frame.optionLength);
    }
    append(frame.bodyBuffer->GetBegin(), frame.bodyLength);
    return bytes;
}

// Frames reach the owner whole, in order and once each however the stream cuts them: all in one
// write, a byte at a time, or in pieces that end inside headers, option areas and bodies (a
// body longer than one read and than the first step of its buffer among them).
TEST_F(TcpConnectionTest, FramesArriveWholeAndInOrderHoweverTheStreamCutsThem)
{
    const std::vector<std::size_t> sizes = {1, 300, 70000, 5, 16384, 2};
    std::vector<std::uint8_t> stream;
    for (std::size_t i = 0; i < sizes.size(); ++i)
    {
        auto frame = PatternFrame(sizes[i], static_cast<std::uint32_t>(i));
        const auto bytes = WireBytes(*frame);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    for (const std::size_t piece :
         {stream.size(), std::size_t{1}, std::size_t{7}, std::size_t{16385}})
    {
        SCOPED_TRACE(piece);
        ConnectionTestOwner owner;
        Outgoing(owner)->Connect(0, false);
        tcp::socket peer = AcceptRaw();
        peer.set_option(tcp::no_delay(true));
        ASSERT_TRUE(owner.WaitFor([&] { return owner.Connected() == 1; }));
        for (std::size_t done = 0; done < stream.size(); done += piece)
        {
            boost::asio::write(peer, boost::asio::buffer(stream.data() + done,
                                                         std::min(piece, stream.size() - done)));
        }
        ExpectFramesArrive(owner, sizes, 0);
        const TcpConnectionStatistics statistics = owner.connection->GetStatistics();
        EXPECT_EQ(statistics.messagesReceived, sizes.size());
        EXPECT_EQ(statistics.bytesReceived, stream.size());
        EXPECT_EQ(owner.Disconnected(), 0);
    }
}

// A bad frame that comes in the same read as good ones ends the connection after the good ones
// before it were delivered; nothing behind it is.
TEST_F(TcpConnectionTest, BadFrameAmongGoodOnesEndsTheConnectionAfterThoseBeforeIt)
{
    std::vector<std::uint8_t> stream;
    for (std::uint32_t seed = 0; seed < 3; ++seed)
    {
        auto frame = PatternFrame(40, seed);
        const auto bytes = WireBytes(*frame);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    const std::vector<std::uint8_t> unknownType = {0x00, 0x0c, 0x00, 0x08, 0x00,
                                                   0x00, 0x00, 0x01, 0x00};
    stream.insert(stream.end(), unknownType.begin(), unknownType.end());
    auto after = PatternFrame(40, 3);
    const auto afterBytes = WireBytes(*after);
    stream.insert(stream.end(), afterBytes.begin(), afterBytes.end());

    ConnectionTestOwner owner;
    Outgoing(owner)->Connect(0, false);
    tcp::socket peer = AcceptRaw();
    ASSERT_TRUE(owner.WaitFor([&] { return owner.Connected() == 1; }));
    boost::asio::write(peer, boost::asio::buffer(stream));
    ASSERT_TRUE(owner.WaitFor([&] { return owner.Disconnected() == 1; }));
    ExpectFramesArrive(owner, {40, 40, 40}, 0);
    EXPECT_EQ(owner.connection->GetStatistics().messagesReceived, 3u);
    EXPECT_EQ(owner.ReceivedCount(), 3u);
}

} // namespace
} // namespace TcpConnectionTestsLocal
