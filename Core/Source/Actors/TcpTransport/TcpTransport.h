#pragma once

#include "Actors/TcpTransport/AsioDeclarations.h"
#include "Actors/TcpTransport/TcpHostConfig.h"
#include "Actors/TcpTransport/TransportLoop.h"
#include "Actors/Transport.h"
#include "Common/Log/Logger.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class ActorSystem;
class TcpHost;
class TcpHostManager;
class TcpMessageCompressor;
struct RemoteTcpEndpoint;
struct TcpHostInfo;

// The counters of the transport's message compressor, for the statistics listing.
struct TcpCompressionStatistics
{
    bool enabled = false;
    std::uint64_t compressedBytesIn = 0;
    std::uint64_t compressedBytesOut = 0;
    std::uint64_t uncompressedBytesIn = 0;
    std::uint64_t uncompressedBytesOut = 0;
    std::uint64_t totalBytesIn = 0;
    std::uint64_t totalBytesOut = 0;
};

// The transport of one URI scheme over TCP (TLS, optionally through an HTTP proxy): while
// started it owns an I/O context with one thread of its own, which runs every socket, timer and
// name-lookup completion of its hosts and connections, a name resolver, and the host manager
// with its hosts. What goes into the frames and what comes out of them is the derived class's.
//
// Start and Stop are called by one owner thread, never by the transport thread (Stop joins it);
// the other operations are thread-safe. A transport stopped returns to its constructed state and
// may start again. Must be owned by a shared pointer.
class TcpTransport : public Transport,
                     public Logger,
                     public std::enable_shared_from_this<TcpTransport>
{
public:
    // Empty factories stand for the transport's own: MakeAcceptedConnection, MakeOutgoingConnection
    // and, for proxies, MakeProxyResolver with the proxy setting as its override. Only with a
    // listen endpoint does the transport accept connections. Starts nothing; logs "Transport
    // created." at notice level.
    TcpTransport(ActorSystem* actorSystem, std::unique_ptr<TcpMessageFactory> messageFactory,
                 std::unique_ptr<SecureContextFactory> tlsContextFactory, std::string proxySetting,
                 std::uint16_t defaultPort, std::string scheme,
                 std::shared_ptr<const TcpTransportConfig> transportConfig,
                 TcpHostConfig::ProxyResolverFactory proxyResolverFactory,
                 TcpHostConfig::AcceptedConnectionFactory acceptedConnectionFactory,
                 TcpHostConfig::ConnectionFactory connectionFactory, std::string namePrefix,
                 std::optional<TcpEndpoint> listenEndpoint);
    // Stops a started transport.
    ~TcpTransport() override;

    TcpTransport(const TcpTransport&) = delete;
    TcpTransport& operator=(const TcpTransport&) = delete;

    // Builds I/O context, thread, resolver and host manager anew and starts the manager; a
    // started transport does nothing. A failure (the listener cannot listen) is rethrown after
    // everything was taken down again.
    void Start() override;
    // Stops the host manager (waiting up to 30 seconds for the listener), the I/O context and
    // its thread, and releases manager, resolver and context. A stopped transport does nothing.
    void Stop() override;
    std::string GetScheme() const override { return scheme; }
    // CreateActorRef.
    ActorRef GetActor(const Poco::URI& address) override;

    // A reference for the address over the host of its authority (created when new); null while
    // the transport is not started.
    virtual ActorRef CreateActorRef(const Poco::URI& address) = 0;

    // Without a listen endpoint none; else the listening address and port, one entry per local
    // interface address when it listens on the any-address.
    std::vector<std::string> GetLocalAddresses();
    // Throws InvalidStateException "Manager is not initialized yet" while not started, and what
    // the manager throws.
    TcpEndpoint GetLocalEndpoint() const;
    // Takes effect at the next Start.
    void SetCompressor(std::shared_ptr<TcpMessageCompressor> compressor);

    using ResolveCompletion = TcpHostConfig::NameResolved;
    // Resolves "host[:port]" (the default port when it names none) for TCP; the completion runs on
    // the transport thread. Throws ParseHostPort's error for a malformed text and
    // InvalidStateException while not started.
    void ResolveAsync(const std::string& text, std::uint16_t defaultPort,
                      ResolveCompletion completion);

    // The host manager's, on a started transport; otherwise they throw InvalidStateException
    // "Manager is not initialized yet".
    std::shared_ptr<TcpHost> RegisterHost(const std::string& key,
                                          const std::vector<std::string>& addresses,
                                          const std::string& hostName);
    void DeregisterHost(const std::string& key);
    std::shared_ptr<TcpHost> GetHost(const Poco::URI& address);
    std::unique_ptr<std::vector<TcpHostInfo>> GetHostsInfo();

    TcpCompressionStatistics GetCompressionStatistics() const;

    static int GetThreadCount() { return 1; }

protected:
    // Called on the transport thread for every received message; the receiver may take it.
    virtual void OnMessageReceivedHandler(const std::shared_ptr<TcpHost>& host,
                                          const RemoteTcpEndpoint& endpoint,
                                          std::unique_ptr<TcpMessage>& message) = 0;
    // No action here. Called with the host manager's mutex held: must not take a lock that is
    // held while calling into the manager.
    virtual void OnHostConnected(TcpHost* host);
    virtual void OnHostDisconnected(TcpHost* host);

    // Null while not started.
    std::shared_ptr<TcpHostManager> Manager() const;

    // Thread-safe: a frame was handed to its host to be sent; the transport thread may be
    // waiting for it (TransportLoop).
    void NoteSend() { loop.NoteSend(); }

    ActorSystem* const actorSystem;

private:
    void ThreadMain();
    void StartResolve(const std::string& host, const std::string& port,
                      TcpHostConfig::NameResolved completion);

    const std::uint16_t defaultPort;
    // Null without one. Held apart so that this header needs only the endpoint's declaration.
    const std::unique_ptr<const TcpEndpoint> listenEndpoint;
    std::unique_ptr<boost::asio::io_context> ioContext;
    std::vector<std::thread> threads;
    std::unique_ptr<TcpMessageFactory> messageFactory;
    std::unique_ptr<SecureContextFactory> tlsContextFactory;
    const std::string proxySetting;
    const std::string scheme;
    std::shared_ptr<TcpMessageCompressor> compressor;
    std::shared_ptr<const TcpTransportConfig> transportConfig;
    TcpHostConfig::ProxyResolverFactory proxyResolverFactory;
    TcpHostConfig::AcceptedConnectionFactory acceptedConnectionFactory;
    TcpHostConfig::ConnectionFactory connectionFactory;
    const std::string namePrefix;
    std::unique_ptr<TcpResolver> resolver;
    TransportLoop loop;

    // Guards the manager pointer, which other threads read while the owner starts and stops.
    mutable std::mutex managerMutex;
    std::shared_ptr<TcpHostManager> hostManager;
};
