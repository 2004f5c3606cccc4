#pragma once

#include "Actors/TcpTransport/AsioDeclarations.h"
#include "Actors/TcpTransport/TcpMessage.h"
#include "Actors/TcpTransport/TcpTransportConfig.h"
#include "Common/Proxy/TcpProxyConfig.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ProxyResolverBase;
struct RemoteTcpEndpoint;
class SecureContextFactory;
class TcpConnectionBase;
class TcpMessageCompressor;
class TLSContext;

// What the transport gives every host (and the listener) it makes; each host keeps a copy.
struct TcpHostConfig
{
    using ProxyResolverFactory = std::function<std::unique_ptr<ProxyResolverBase>(
        const std::string& name, const std::string& proxySetting)>;
    using AcceptedConnectionFactory = std::function<std::shared_ptr<TcpConnectionBase>(
        std::unique_ptr<TcpSocket>, TcpMessageFactory&)>;
    using ConnectionFactory = std::function<std::shared_ptr<TcpConnectionBase>(
        boost::asio::io_context&, RemoteTcpEndpoint, std::optional<TcpProxyConfig>,
        TcpMessageFactory&, std::shared_ptr<TLSContext>,
        std::shared_ptr<const TcpTransportConfig>)>;
    using NameResolved =
        std::function<void(const boost::system::error_code&, std::vector<TcpEndpoint>)>;
    // Starts resolving a host name and a port text and returns at once; the completion runs later
    // on a thread of the I/O context, never inside the call.
    using NameResolver =
        std::function<void(const std::string& host, const std::string& port, NameResolved)>;

    boost::asio::io_context* ioContext = nullptr;
    TcpMessageFactory* messageFactory = nullptr;
    const SecureContextFactory* tlsContextFactory = nullptr;
    std::string proxySetting;
    // Null when the transport compresses nothing.
    std::shared_ptr<TcpMessageCompressor> compressor;
    // The port of a host name that names none.
    std::uint16_t defaultPort = 8910;
    std::shared_ptr<const TcpTransportConfig> transportConfig;
    ProxyResolverFactory proxyResolverFactory;
    // The listener's; a host never calls it.
    AcceptedConnectionFactory acceptedConnectionFactory;
    ConnectionFactory connectionFactory;
    // Prefix of the logger names.
    std::string namePrefix = "Tcp";
    // The name lookup of by-name hosts; empty: the host's own resolver on `ioContext`.
    NameResolver nameResolver;
    // Between two passes of connect attempts while a host reconnects; it gives up after 30. The
    // transport takes it from its TcpTransportConfig.
    std::chrono::milliseconds reconnectInterval{1000};
};
