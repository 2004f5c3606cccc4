#include "Rest/HeldBackClients.h"
#include "Rest/RequestHeadGate.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace RequestHeadGateTestsLocal {

namespace {

using namespace std::chrono_literals;

// A gate with short limits over a fresh port; it keeps what it hands over, on descriptors of its
// own, so that the test never shares the library's socket object with the gate's thread.
class GateTest : public ::testing::Test
{
protected:
    GateTest()
        : listening(Poco::Net::SocketAddress("127.0.0.1", 0))
        , port(listening.address().port())
        , gate(
              listening,
              [this](const Poco::Net::StreamSocket& connection) {
                  std::lock_guard lock(mutex);
                  handed.emplace_back(
                      new Poco::Net::StreamSocketImpl(::dup(connection.impl()->sockfd())));
                  changed.notify_all();
              },
              logger, RequestHeadGate::Limits{500ms, 1024, 3})
    {
        gate.Start();
    }

    Poco::Net::StreamSocket Connect()
    {
        return Poco::Net::StreamSocket(Poco::Net::SocketAddress("127.0.0.1", port));
    }

    static void Send(Poco::Net::StreamSocket& socket, const std::string& bytes)
    {
        socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()), MSG_NOSIGNAL);
    }

    // The peer ports of the connections handed over, once there are `count` of them.
    std::vector<uint16_t> WaitForHanded(size_t count)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 2s, [&] { return handed.size() >= count; });
        std::vector<uint16_t> ports;
        for (const auto& connection : handed)
        {
            ports.push_back(connection.peerAddress().port());
        }
        return ports;
    }

    // Everything the gate sent before it closed the connection; "open" when it did not close it
    // within `within`.
    static std::string AnswerOf(Poco::Net::StreamSocket& socket,
                                std::chrono::milliseconds within = 2s)
    {
        std::string answer;
        const bool closed =
            ReadUntilClosed(socket, std::chrono::steady_clock::now() + within, answer);
        return closed ? answer : "open";
    }

    static std::string ReadAll(Poco::Net::StreamSocket& socket, size_t size)
    {
        std::string bytes(size, '\0');
        size_t got = 0;
        socket.setReceiveTimeout(Poco::Timespan(2, 0));
        while (got < size)
        {
            const int received =
                socket.receiveBytes(bytes.data() + got, static_cast<int>(size - got));
            if (received <= 0)
            {
                break;
            }
            got += static_cast<size_t>(received);
        }
        bytes.resize(got);
        return bytes;
    }

    Logger logger{"RequestHeadGateTest"};
    Poco::Net::ServerSocket listening;
    uint16_t port;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Poco::Net::StreamSocket> handed;
    RequestHeadGate gate;
};

} // namespace

TEST_F(GateTest, HandsOverWholeHeadsInTheOrderTheyCompleteWithNothingConsumed)
{
    struct Case
    {
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {{"GET /a HTTP/1.1\r\nHost: x\r\n", "\r\n"}},
        {{"GET /b HTTP/1.1\r\nHost: x\r\n\r", "\n"}},
        {{"\r\n", "GET /c HTTP/1.1\r\n\r\n"}},
        {{"GET /d HTTP/1.1\nHost: x\n\nbody follows"}},
        {{"G", "ET /e HTTP/1.1\r", "\nHost: x\r\n\r\n"}},
    };
    for (const auto& c : cases)
    {
        {
            std::lock_guard lock(mutex);
            handed.clear();
        }
        // The first connection holds its last piece back until the second is through.
        auto first = Connect();
        auto second = Connect();
        std::string whole;
        for (size_t i = 0; i + 1 < c.pieces.size(); ++i)
        {
            Send(first, c.pieces[i]);
            whole += c.pieces[i];
            std::this_thread::sleep_for(20ms);
        }
        Send(second, "GET /second HTTP/1.1\r\n\r\n");
        ASSERT_EQ(WaitForHanded(1), std::vector<uint16_t>{second.address().port()}) << whole;
        Send(first, c.pieces.back());
        whole += c.pieces.back();
        ASSERT_EQ(WaitForHanded(2),
                  (std::vector<uint16_t>{second.address().port(), first.address().port()}))
            << whole;

        // The request thread reads the head from the start.
        std::lock_guard lock(mutex);
        EXPECT_EQ(ReadAll(handed[1], whole.size()), whole);
    }
}

TEST_F(GateTest, AnswersAndClosesWhatCannotBecomeARequest)
{
    struct Case
    {
        std::string sent;
        std::string answer;
    };
    const Case cases[] = {
        // Nothing, or a head that never ends: the deadline.
        {"", "HTTP/1.1 408 Request Timeout\r\n"},
        {"GET /x HTTP/1.1\r\nHost: x\r\n", "HTTP/1.1 408 Request Timeout\r\n"},
        // Ended by a blank line that the parser takes for white space within the request line.
        {"GET\n\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"GET /x\n\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"GET /x HTTP/1.1\r\nX: " + std::string(1024, 'a'),
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
    };
    for (const auto& c : cases)
    {
        auto connection = Connect();
        Send(connection, c.sent);
        const std::string answer = AnswerOf(connection);
        EXPECT_TRUE(answer.starts_with(c.answer)) << c.sent.substr(0, 40) << ": " << answer;
    }
    // One that leaves before its head is complete is dropped.
    {
        auto leaving = Connect();
        Send(leaving, "GET /x HTTP/1.1\r\n");
        leaving.shutdownSend();
        EXPECT_EQ(AnswerOf(leaving, 1s), "");
    }
    EXPECT_TRUE(handed.empty());
}

TEST_F(GateTest, MakesRoomForANewConnectionByClosingTheOldestAndStopClosesTheRest)
{
    std::vector<Poco::Net::StreamSocket> silent;
    for (int i = 0; i < 4; ++i)
    {
        silent.push_back(Connect());
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(AnswerOf(silent[0], 1s).starts_with("HTTP/1.1 503 Service Unavailable\r\n"));
    EXPECT_EQ(AnswerOf(silent[1], 50ms), "open");

    gate.Stop();
    for (size_t i = 1; i < silent.size(); ++i)
    {
        EXPECT_EQ(AnswerOf(silent[i], 1s), "") << i;
    }
    EXPECT_THROW(Connect(), Poco::Net::ConnectionRefusedException);
    gate.Stop();
}

} // namespace RequestHeadGateTestsLocal
