#pragma once

// Test support for the host tests: a connection that does what the test tells it (establish,
// fail, complete a send, drop, deliver), the factory that makes them and keeps every one made, a
// proxy resolver over a table of proxies per target, a name lookup answered when the test says
// so, and a host configuration over all of them on an I/O context that the test runs itself.
//
//     HostRig rig;
//     auto host = rig.MakeHost("hub-01");
//     host->UpdateEndpoints({{"hub-01", Endpoint("10.1.2.3", 8910)}});
//     host->Start();
//     rig.factory->Last()->Establish();

#include "Actors/TcpTransport/TcpActorMessage.h"
#include "Actors/TcpTransport/TcpHost.h"
#include "Common/Proxy/ProxyObserver.h"
#include "Common/Proxy/ProxyResolverBase.h"
#include "Crypto/TLSConfiguration.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

boost::asio::ip::tcp::endpoint Endpoint(const std::string& address, std::uint16_t port);

class FakeConnection : public TcpConnectionBase, public std::enable_shared_from_this<FakeConnection>
{
public:
    FakeConnection(RemoteTcpEndpoint remote, std::optional<TcpProxyConfig> proxy,
                   ConnectionOrigin origin);

    void SetCallbacks(const TcpConnectionCallbacks& newCallbacks) override;
    void Connect(std::int32_t timeoutMs, bool useTimeout) override;
    void StartAccepted(std::shared_ptr<const TcpTransportConfig> config,
                       std::shared_ptr<TLSContext> tlsContext) override;
    // Hands a message being written back, then reports the disconnection, as a connection does.
    void Disconnect() override;
    bool IsConnected() override;
    void StartReading() override;
    // Refused (handed back at once) unless connected; otherwise written until CompleteSend.
    void SendMessage(std::unique_ptr<TcpMessage> message) override;
    // Adds to the message in flight while `writePending`, as a connection does before it begins
    // the write.
    bool AppendToPendingWrite(std::unique_ptr<TcpMessage>& message) override;
    ConnectionState GetState() override;
    ConnectionOrigin GetOrigin() override { return origin; }
    const RemoteTcpEndpoint& GetRemoteName() override { return remote; }
    TcpConnectionStatistics GetStatistics() override;
    std::string GetDescription() override { return "-> " + remote.name; }
    std::shared_ptr<TcpConnectionBase> SharedFromThis() override { return shared_from_this(); }

    // What the test does in the peer's place.
    void Establish();
    // Writes the message in flight and the frames that follow it (nothing when none is).
    void CompleteSend();
    void Deliver(std::unique_ptr<TcpMessage> message);
    bool HasCallbacks();

    const RemoteTcpEndpoint remote;
    const std::optional<TcpProxyConfig> proxy;
    const ConnectionOrigin origin;
    // Counted once Connect is done, so a test on another thread that waits for it may establish
    // the connection: its owner's callbacks are on it by then.
    std::atomic<int> connects{0};
    // Counted on the proxy observer's thread too.
    std::atomic<int> disconnects{0};
    int reads = 0;
    int acceptedStarts = 0;
    // Connect reports the failure at once.
    bool failConnect = false;
    std::unique_ptr<TcpMessage> inFlight;
    bool writePending = false;
    std::vector<std::unique_ptr<TcpMessage>> written;

protected:
    void PrepareReadHandlers() override {}
    void ResetReadHandlers() override {}
    void OnTLSClientHandshake(const boost::system::error_code&, std::uint64_t) override {}
    void OnTLSServerHandshake(const boost::system::error_code&) override {}
    void StartReadHeader() override {}
    void AsyncWrite(const ByteRanges&, BoundWriteHandler) override {}
    void AsyncConnect() override {}
    void Close() override {}
    void AsyncClose() override {}

private:
    TcpConnectionCallbacks callbacks;
    // Set by the test's thread too.
    std::atomic<ConnectionState> state{ConnectionState::Initialized};
};

class FakeConnectionFactory
{
public:
    TcpHostConfig::ConnectionFactory Function();

    std::vector<std::shared_ptr<FakeConnection>> Made();
    std::shared_ptr<FakeConnection> Last();
    // The last connection once at least `count` were made and the last was told to connect, else
    // null. The factory hands a connection out before its owner hooks its callbacks on: only
    // then may a test on another thread establish it.
    std::shared_ptr<FakeConnection> LastConnecting(std::size_t count = 1);
    // Every connection made from now on fails its connect at once.
    bool failConnects = false;

private:
    std::mutex mutex;
    std::vector<std::shared_ptr<FakeConnection>> made;
};

// The proxies per target, handed out in turn; a target without any goes direct.
struct ProxyTable
{
    std::map<std::string, std::vector<TcpProxyConfig>> proxies;
    std::map<std::string, std::size_t> next;
    std::vector<std::string> resolved;
    std::shared_ptr<ProxyObserverBase> observer;
    bool fixed = true;
};

class FakeProxyResolver : public ProxyResolverBase
{
public:
    explicit FakeProxyResolver(std::shared_ptr<ProxyTable> table)
        : table(std::move(table))
    {}

    void Resolve(const std::string& url) override { table->resolved.push_back(url); }
    void ResolveAsync(const std::string& url,
                      const std::shared_ptr<ProxyObserverBase>& observer) override;
    // Recorded as the endpoint's text.
    void ResolveAsync(const boost::asio::ip::tcp::endpoint& endpoint,
                      const std::shared_ptr<ProxyObserverBase>& observer) override;
    bool HasMoreProxies(const std::string& url) override;
    TcpProxyConfig GetNextProxy(const std::string& url) override;
    bool HasOverride() const override { return table->fixed; }
    std::string GetName() const override { return "fake-proxies"; }

private:
    std::shared_ptr<ProxyTable> table;
};

class NullTlsFactory : public SecureContextFactory
{
public:
    std::shared_ptr<TLSContext> CreateClientCtx(const std::string&) const override
    {
        return nullptr;
    }
    std::shared_ptr<TLSContext>
    CreateServerCtx(const std::shared_ptr<ServerCallbacks>&) const override
    {
        return nullptr;
    }
};

// Name lookups that wait for the test's answer.
struct PendingLookups
{
    struct Lookup
    {
        std::string host;
        std::string port;
        TcpHostConfig::NameResolved answer;
    };
    std::vector<Lookup> lookups;
};

struct HostRig
{
    HostRig();
    // Stops every host it made: a host's connections hold it through their callbacks until it
    // stops, as its owner in the transport does before letting it go.
    ~HostRig();

    // A host owned by a shared pointer whose slots count into the rig.
    std::shared_ptr<TcpHost> MakeHost(const std::string& name, bool byName = false);
    // Runs the I/O context until it has no work left (every reconnect tick, with the 1 ms
    // interval of the rig).
    void RunTicks();

    boost::asio::io_context context;
    TcpActorMessageFactory messageFactory;
    NullTlsFactory tls;
    std::shared_ptr<FakeConnectionFactory> factory = std::make_shared<FakeConnectionFactory>();
    std::shared_ptr<ProxyTable> proxies = std::make_shared<ProxyTable>();
    std::shared_ptr<PendingLookups> lookups = std::make_shared<PendingLookups>();
    TcpHostConfig config;
    int connectedFired = 0;
    int disconnectedFired = 0;
    std::vector<std::unique_ptr<TcpMessage>> received;
    std::vector<std::weak_ptr<TcpHost>> made;
};

// The message of the InvalidStateException that the call throws; empty when it throws none.
std::string InvalidStateTextOf(const std::function<void()>& call);
