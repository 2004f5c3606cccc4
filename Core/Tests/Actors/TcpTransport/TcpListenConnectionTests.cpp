#include "Actors/TcpTransport/ConnectionTestOwner.h"
#include "Actors/TcpTransport/TcpActorMessage.h"
#include "Actors/TcpTransport/TcpConnection.h"
#include "Actors/TcpTransport/TcpListenConnection.h"
#include "Common/Eventually.h"
#include "Common/KilledChild.h"
#include "Common/Log/CoalescingLogger.h"
#include "Common/LogCapture.h"
#include "Common/Proxy/Utils.h"

#include <boost/system/system_error.hpp>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TcpListenConnectionTestsLocal {
namespace {

// A listener on the loopback address over a real accepted-connection factory, whose first
// `failures` calls throw; the accept slot keeps what it gets.
struct ListenerRig
{
    explicit ListenerRig(
        int failures = 0, std::uint16_t port = 0,
        std::size_t maxWithoutFrame = TcpTransportConfig().maxConnectionsWithoutFrame)
        : failures(failures)
    {
        listener = std::make_shared<TcpListenConnection>(
            io.Context(),
            boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port),
            messageFactory,
            [this](std::unique_ptr<boost::asio::ip::tcp::socket> socket,
                   TcpMessageFactory& factory) {
                if (factoryCalls++ < this->failures)
                {
                    throw std::runtime_error("no connection for this one");
                }
                return MakeAcceptedConnection(std::move(socket), factory);
            },
            "Tcp", maxWithoutFrame);
        listener->acceptSlot.Set([this](std::shared_ptr<TcpConnectionBase> connection) {
            std::lock_guard guard(mutex);
            accepted.push_back(std::move(connection));
        });
    }

    ~ListenerRig()
    {
        Stop();
        listener->acceptSlot.Clear();
    }

    // Connects a client and keeps its socket open.
    void ConnectClient()
    {
        clients.emplace_back(clientContext);
        clients.back().connect(listener->GetEndpoint());
    }

    std::size_t Accepted()
    {
        std::lock_guard guard(mutex);
        return accepted.size();
    }

    // Returns how many times the completion ran, once it has.
    int Stop()
    {
        std::atomic<int> completions{0};
        listener->AsyncStop([&] { ++completions; });
        EXPECT_TRUE(Eventually([&] { return completions > 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return completions;
    }

    // First, so that it goes last: the accepted sockets live on its context.
    IoThread io;
    const int failures;
    std::atomic<int> factoryCalls{0};
    TcpActorMessageFactory messageFactory;
    boost::asio::io_context clientContext;
    std::deque<boost::asio::ip::tcp::socket> clients;
    std::mutex mutex;
    std::vector<std::shared_ptr<TcpConnectionBase>> accepted;
    std::shared_ptr<TcpListenConnection> listener;
};

TEST(TcpListenConnection, PortZeroGetsTheSystemsPortAndKeepsItAfterAStop)
{
    LogCapture capture("Tcp");
    ListenerRig rig;
    rig.listener->Listen();
    const auto bound = rig.listener->GetEndpoint();
    ASSERT_NE(bound.port(), 0);
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Listening on " + EndpointToString(bound)));
    rig.ConnectClient();
    rig.ConnectClient();
    EXPECT_TRUE(Eventually([&] { return rig.Accepted() == 2; }));

    EXPECT_EQ(rig.Stop(), 1);
    EXPECT_TRUE(
        capture.Contains(LogLevel::Debug, "Stopped listening on " + EndpointToString(bound)));
    rig.listener->Listen();
    EXPECT_EQ(rig.listener->GetEndpoint(), bound);
    rig.ConnectClient();
    EXPECT_TRUE(Eventually([&] { return rig.Accepted() == 3; }));
}

TEST(TcpListenConnection, AddressInUseFailsAndAStopStillCloses)
{
    ListenerRig first;
    first.listener->Listen();
    const std::uint16_t port = first.listener->GetEndpoint().port();

    LogCapture capture("Tcp");
    ListenerRig second(0, port);
    EXPECT_THROW(second.listener->Listen(), boost::system::system_error);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "bind or listen failed! Details: "));
    EXPECT_TRUE(capture.Contains(LogLevel::Error, ", endpoint: 127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(second.Stop(), 1);
    EXPECT_TRUE(capture.Contains(LogLevel::Debug,
                                 "Stopped listening on 127.0.0.1:" + std::to_string(port)));
}

TEST(TcpListenConnection, ThrowingFactoryDoesNotStopAccepting)
{
    LogCapture capture("Tcp");
    ListenerRig rig(1);
    rig.listener->Listen();
    rig.ConnectClient();
    rig.ConnectClient();
    EXPECT_TRUE(Eventually([&] { return rig.Accepted() == 1; }));
    EXPECT_EQ(rig.factoryCalls, 2);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Failed to initialize accepted connection: "));
}

// Whether the peer's end of the connection is closed: a read gives end of file within 5 s.
bool ClosedByTheListener(boost::asio::ip::tcp::socket& client)
{
    const timeval wait{5, 0};
    ::setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    char byte = 0;
    boost::system::error_code error;
    client.read_some(boost::asio::buffer(&byte, 1), error);
    return error == boost::asio::error::eof;
}

// Connections that have sent no frame are held up to the limit; one beyond it is closed at once,
// and a held one that closes makes room again.
TEST(TcpListenConnection, ConnectionsWithoutAFrameAreBounded)
{
    // A new period of the refusal log: its first refusal is written at once.
    GetRefusalLog().Flush();
    LogCapture capture("", LogLevel::Warning);
    ListenerRig rig(0, 0, 2);
    rig.listener->Listen();
    rig.ConnectClient();
    rig.ConnectClient();
    ASSERT_TRUE(Eventually([&] { return rig.Accepted() == 2; }));
    rig.ConnectClient();
    EXPECT_TRUE(ClosedByTheListener(rig.clients.back()));
    EXPECT_EQ(rig.Accepted(), 2U);
    EXPECT_TRUE(
        capture.Contains(LogLevel::Warning,
                         "Refused a connection: too many connections have not sent a frame yet 2"));

    {
        std::lock_guard guard(rig.mutex);
        rig.accepted.front()->Disconnect();
    }
    rig.ConnectClient();
    EXPECT_TRUE(Eventually([&] { return rig.Accepted() == 3; }));
}

TEST(TcpListenConnection, StopWithoutListeningLogsNothingAndCompletes)
{
    LogCapture capture("Tcp");
    ListenerRig rig;
    EXPECT_EQ(rig.Stop(), 1);
    EXPECT_TRUE(capture.GetRecords().empty());
}

TEST(TcpListenConnection, EmptyAcceptSlotReleasesTheConnection)
{
    ListenerRig rig;
    rig.listener->acceptSlot.Clear();
    rig.listener->Listen();
    rig.ConnectClient();
    EXPECT_TRUE(Eventually([&] { return rig.factoryCalls == 1; }));
    rig.ConnectClient();
    EXPECT_TRUE(Eventually([&] { return rig.factoryCalls == 2; }));
    EXPECT_EQ(rig.Accepted(), 0U);
}

// In a child whose descriptors are used up, so that accepting the parent's connection fails with
// "too many open files": the failure is logged and the accept re-armed at once, and the connection
// is accepted as soon as descriptors are free again.
TEST(TcpListenConnection, FailedAcceptIsLoggedAndRearmed)
{
    KilledChild child([](int reportFd) {
        LogCapture capture("Tcp");
        ListenerRig rig;
        rig.listener->Listen();
        // A bounded number of descriptors to use up, whatever the machine allows.
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 4096);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        std::vector<int> hogs;
        for (int descriptor = ::open("/dev/null", O_RDONLY); descriptor >= 0;
             descriptor = ::open("/dev/null", O_RDONLY))
        {
            hogs.push_back(descriptor);
        }
        const std::uint16_t port = rig.listener->GetEndpoint().port();
        (void)!::write(reportFd, &port, sizeof(port));
        const bool failed = Eventually([&] {
            return capture.Contains(LogLevel::Error,
                                    "Failed to accept a new connection: system:24");
        });
        for (int descriptor : hogs)
        {
            ::close(descriptor);
        }
        const std::uint8_t result = failed && Eventually([&] { return rig.Accepted() == 1; });
        (void)!::write(reportFd, &result, sizeof(result));
        ::_exit(0);
    });
    std::uint16_t port = 0;
    ASSERT_TRUE(child.Read(port));
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket client(context);
    client.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    std::uint8_t result = 0;
    ASSERT_TRUE(child.Read(result));
    EXPECT_EQ(result, 1);
}

} // namespace
} // namespace TcpListenConnectionTestsLocal
