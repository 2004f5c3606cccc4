#include "Actors/TcpTransport/ConnectionHttpProxy.h"
#include "Common/LogCapture.h"
#include "ConnectionTestOwner.h"
#include "Service/ServiceBase/ServiceMessages.h"

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ConnectionHttpProxyTestsLocal {
namespace {

using boost::asio::ip::tcp;
using namespace std::chrono_literals;

const RemoteTcpEndpoint target{"10.0.0.5:443",
                               tcp::endpoint(boost::asio::ip::make_address("10.0.0.5"), 443)};

// A proxy played by the test on a raw socket: it reads the request head, answers as told and,
// after a 200, is itself the far end of the tunnel.
class ConnectionHttpProxyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RequestMessage::EnsureRegistered();
        acceptor.open(tcp::v4());
        acceptor.bind(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        acceptor.listen();
    }

    std::string ProxyUri(const std::string& userInfo = "") const
    {
        return "http://" + userInfo +
               "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    }

    std::string Prefix() const
    {
        return "[Proxy 127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + " -> " +
               target.name + "] ";
    }

    std::shared_ptr<TcpConnectionBase> Tunnel(ConnectionTestOwner& owner,
                                              const std::string& userInfo = "",
                                              RemoteTcpEndpoint remote = target)
    {
        return owner.Own(MakeOutgoingConnection(io.Context(), std::move(remote),
                                                TcpProxyConfig(ProxyUri(userInfo), ""), factory,
                                                nullptr, nullptr));
    }

    // The request head the proxy received, read up to the empty line; empty when the peer
    // closed without sending one.
    std::string ReadRequest(tcp::socket& proxy)
    {
        std::string head;
        boost::system::error_code error;
        boost::asio::read_until(proxy, boost::asio::dynamic_buffer(head), "\r\n\r\n", error);
        return head;
    }

    // Declared before the I/O thread, which may log until it is joined.
    LogCapture capture;
    TcpActorMessageFactory factory;
    boost::asio::io_context rawContext;
    tcp::acceptor acceptor{rawContext};
    IoThread io;
};

std::string Bytes(const TcpMessage& frame)
{
    std::string bytes(reinterpret_cast<const char*>(frame.headerBytes.data()), 8);
    if (frame.optionLength != 0)
    {
        bytes.append(frame.optionBuffer->GetBegin(), frame.optionLength);
    }
    return bytes.append(frame.bodyBuffer->GetBegin(), frame.bodyLength);
}

struct RequestCase
{
    const char* name;
    std::string userInfo;
    std::string request;
    std::string answer;
};

TEST_F(ConnectionHttpProxyTest, WritesTheConnectRequestAndCarriesFramesThroughTheTunnel)
{
    const std::string common =
        "CONNECT 10.0.0.5:443 HTTP/1.1\r\nHost: 10.0.0.5:443\r\nProxy-Connection: keep-alive\r\n";
    const std::vector<RequestCase> cases = {
        {"no user", "", common + "\r\n", "HTTP/1.1 200 OK\r\n\r\n"},
        {"user and password", "user:secret@",
         common + "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n\r\n",
         "HTTP/1.0 200 Connection established\r\nVia: test\r\n\r\n"},
        {"user with empty password", "u:@", common + "Proxy-Authorization: Basic dTo=\r\n\r\n",
         "HTTP/1.1 200 whatever\r\n\r\n"},
        {"password without user", ":secret@", common + "\r\n",
         // Bytes after the head in the same read are never taken for the tunnel's.
         "HTTP/1.1 200 OK\r\n\r\nNOT A FRAME"},
    };
    for (const RequestCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        capture.Clear();
        ConnectionTestOwner owner;
        auto tunnel = Tunnel(owner, c.userInfo);
        tunnel->Connect(0, false);
        tcp::socket proxy(rawContext);
        acceptor.accept(proxy);
        EXPECT_EQ(ReadRequest(proxy), c.request);
        boost::asio::write(proxy, boost::asio::buffer(c.answer));
        ASSERT_TRUE(owner.WaitFor([&] { return owner.Connected() == 1; }));
        EXPECT_TRUE(owner.WaitFor([&] {
            return capture.Contains(LogLevel::Debug, Prefix() + "Proxy tunnel established");
        }));

        // Both directions through the adopted socket.
        auto frame = PatternFrame(300, 3);
        frame->PrepareToSend();
        const std::string expected = Bytes(*frame);
        owner.Send(std::move(frame));
        std::string written(expected.size(), '\0');
        boost::asio::read(proxy, boost::asio::buffer(written));
        EXPECT_EQ(written, expected);
        boost::asio::write(proxy, boost::asio::buffer(expected));
        ASSERT_TRUE(owner.WaitFor([&] { return owner.ReceivedCount() == 1; }));
        EXPECT_TRUE(HasPattern(*owner.TakeReceived().front(), 300, 3));

        for (const LogCapture::Record& record : capture.GetRecords())
        {
            EXPECT_EQ(record.text.find("secret"), std::string::npos) << record.text;
        }
        tunnel->Disconnect();
        EXPECT_EQ(owner.Disconnected(), 1);
    }
}

struct FailureCase
{
    const char* name;
    std::string answer; // empty: the proxy closes without answering
    LogLevel level;
    std::string line;
};

TEST_F(ConnectionHttpProxyTest, EveryFailedAnswerEndsInADisconnect)
{
    const std::vector<FailureCase> cases = {
        {"407", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
         LogLevel::Info, "Got HTTP error from proxy: 407 Proxy Authentication Required"},
        {"502", "HTTP/1.1 502 Bad Gateway\r\n\r\n", LogLevel::Info,
         "Got HTTP error from proxy: 502 Bad Gateway"},
        {"204 is no tunnel", "HTTP/1.1 204 No Content\r\n\r\n", LogLevel::Info,
         "Got HTTP error from proxy: 204 No Content"},
        {"malformed", "SMTP ready\r\n\r\n", LogLevel::Error, "Error parsing proxy HTTP response "},
        {"head beyond 16 KiB", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(20000, 'a'),
         LogLevel::Error,
         "Error parsing proxy HTTP response the answer head does not end within 16384 bytes"},
        {"closed before answering", "", LogLevel::Error, "Error reading proxy response: "},
    };
    for (const FailureCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        capture.Clear();
        ConnectionTestOwner owner;
        auto tunnel = Tunnel(owner);
        tunnel->Connect(0, false);
        {
            tcp::socket proxy(rawContext);
            acceptor.accept(proxy);
            ReadRequest(proxy);
            if (c.answer.empty())
            {
                proxy.close();
            }
            else
            {
                boost::asio::write(proxy, boost::asio::buffer(c.answer));
            }
            ASSERT_TRUE(owner.WaitFor([&] { return owner.Disconnected() == 1; }, 5s));
        }
        EXPECT_EQ(owner.Connected(), 0);
        EXPECT_TRUE(capture.Contains(c.level, Prefix() + c.line));
        EXPECT_EQ(tunnel->GetState() == ConnectionState::Connected, false);
    }
}

// A name that would split the request line or add header lines is refused before anything is
// written to the proxy.
TEST_F(ConnectionHttpProxyTest, TargetNameWithControlBytesIsNeverSent)
{
    const std::vector<std::string> names = {"evil:443\r\nX-Injected: 1",
                                            "a b:443",
                                            "tab\t:443",
                                            std::string("nul\0:443", 8),
                                            "del\x7f:443",
                                            "line\n:443",
                                            ""};
    for (const std::string& name : names)
    {
        SCOPED_TRACE(::testing::PrintToString(name));
        capture.Clear();
        ConnectionTestOwner owner;
        auto tunnel = Tunnel(owner, "", RemoteTcpEndpoint{name, target.endpoint});
        tunnel->Connect(0, false);
        tcp::socket proxy(rawContext);
        acceptor.accept(proxy);
        EXPECT_EQ(ReadRequest(proxy), "");
        ASSERT_TRUE(owner.WaitFor([&] { return owner.Disconnected() == 1; }, 5s));
        EXPECT_TRUE(capture.Contains(LogLevel::Error, "Refusing a CONNECT request for a target"));
        EXPECT_EQ(owner.Connected(), 0);
    }
}

TEST_F(ConnectionHttpProxyTest, ConnectTimeOutCoversTheProxyExchange)
{
    capture.Clear();
    ConnectionTestOwner owner;
    auto tunnel = Tunnel(owner);
    // Long enough for a loaded machine to send the request before the time-out ends the exchange.
    tunnel->Connect(1500, true);
    tcp::socket proxy(rawContext);
    acceptor.accept(proxy);
    EXPECT_FALSE(ReadRequest(proxy).empty());
    // An answer without its empty line keeps the read open.
    boost::asio::write(proxy, boost::asio::buffer(std::string("HTTP/1.1 200 OK\r\n")));
    ASSERT_TRUE(owner.WaitFor([&] { return owner.Disconnected() == 1; }, 5s));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Failed to connect to 10.0.0.5:443: timeout"));
    // The proxy's line follows its disconnect, which may already have reached the owner.
    EXPECT_TRUE(owner.WaitFor([&] {
        return capture.Contains(LogLevel::Debug, Prefix() + "Disconnected proxy connection");
    }));
    EXPECT_TRUE(owner.WaitFor([&] {
        return capture.Contains(LogLevel::Debug,
                                Prefix() +
                                    "OnProxyResponse: operation aborted, possibly due to timeout");
    }));
    EXPECT_EQ(owner.Disconnected(), 1);
}

TEST_F(ConnectionHttpProxyTest, ProxyThatIsNotThereEndsInADisconnect)
{
    capture.Clear();
    ConnectionTestOwner owner;
    auto tunnel = Tunnel(owner);
    const std::string prefix = Prefix();
    acceptor.close();
    tunnel->Connect(0, false);
    ASSERT_TRUE(owner.WaitFor([&] { return owner.Disconnected() == 1; }));
    EXPECT_TRUE(capture.Contains(LogLevel::Trace, prefix + "Proxy disconnected "));
    EXPECT_EQ(owner.Connected(), 0);
}

// A connection that connects again through the proxy at once, on the I/O thread: what the first
// attempt's exchange left under way (its request's write, its answer's read, its proxy
// connection's end) completes only after the next attempt has started, and must leave that one
// alone.
TEST_F(ConnectionHttpProxyTest, AnEarlierAttemptsExchangeLeavesTheNextOneAlone)
{
    ConnectionTestOwner owner;
    auto tunnel = Tunnel(owner);
    tunnel->Connect(0, false);
    tcp::socket first(rawContext);
    acceptor.accept(first);
    ASSERT_FALSE(ReadRequest(first).empty());
    std::promise<void> done;
    boost::asio::post(io.Context(), [&] {
        tunnel->Disconnect();
        tunnel->Connect(0, false);
        done.set_value();
    });
    done.get_future().wait();
    tcp::socket second(rawContext);
    acceptor.accept(second);
    ASSERT_FALSE(ReadRequest(second).empty());
    boost::asio::write(second, boost::asio::buffer(std::string("HTTP/1.1 200 OK\r\n\r\n")));
    ASSERT_TRUE(owner.WaitFor([&] { return owner.Connected() == 1 || owner.Disconnected() == 2; }));
    EXPECT_EQ(owner.Events(), (std::vector<std::string>{"disconnected", "connected"}));
    EXPECT_TRUE(tunnel->IsConnected());
}

// An owner takes its own lock in the callback and, on other threads, calls into the connection
// with that lock held (a host does): the connection's mutex must be free whenever the owner hears
// of a disconnect, or the two deadlock. Each way a tunnel that is not up yet can end.
TEST_F(ConnectionHttpProxyTest, OwnerHearsOfAnUnfinishedTunnelsEndWithTheConnectionUnlocked)
{
    enum class End
    {
        Refused,
        ProxyCloses,
        OwnerDisconnects
    };
    const std::vector<std::pair<const char*, End>> cases = {
        {"502", End::Refused},
        {"proxy closes", End::ProxyCloses},
        {"owner disconnects", End::OwnerDisconnects},
    };
    for (const auto& [name, end] : cases)
    {
        SCOPED_TRACE(name);
        std::promise<bool> unlocked;
        std::future<void> probe;
        auto tunnel = MakeOutgoingConnection(io.Context(), target, TcpProxyConfig(ProxyUri(), ""),
                                             factory, nullptr, nullptr);
        TcpConnectionCallbacks callbacks;
        callbacks.OnDisconnected.Set([&](TcpConnectionBase* from) {
            // Kept outside the callback: its end waits for the probe.
            probe = std::async(std::launch::async, [from] { from->GetState(); });
            unlocked.set_value(probe.wait_for(2s) == std::future_status::ready);
        });
        tunnel->SetCallbacks(callbacks);
        tunnel->Connect(0, false);
        tcp::socket proxy(rawContext);
        acceptor.accept(proxy);
        ASSERT_FALSE(ReadRequest(proxy).empty());
        switch (end)
        {
        case End::Refused:
            boost::asio::write(
                proxy, boost::asio::buffer(std::string("HTTP/1.1 502 Bad Gateway\r\n\r\n")));
            break;
        case End::ProxyCloses:
            proxy.close();
            break;
        case End::OwnerDisconnects:
            tunnel->Disconnect();
            break;
        }
        auto heard = unlocked.get_future();
        ASSERT_EQ(heard.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(heard.get());
        probe.wait();
        tunnel->SetCallbacks(TcpConnectionCallbacks());
        EXPECT_NE(tunnel->GetState(), ConnectionState::Connected);
    }
}

} // namespace
} // namespace ConnectionHttpProxyTestsLocal
