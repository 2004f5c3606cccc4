#pragma once

#include "Actors/TcpTransport/TcpConnection.h"
#include "Common/Proxy/TcpProxyConfig.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// An outgoing connection that reaches its target through an HTTP proxy: instead of a TCP connect
// it opens a plain connection to the proxy, asks for a tunnel with "CONNECT <remote name>
// HTTP/1.1" (with Basic proxy credentials when the configuration has a user), reads the answer
// and, on status 200, takes the proxy connection's socket and goes on as after a TCP connect (the
// TLS handshake with the target runs through the tunnel). Every failure ends in Disconnect; the
// connection's connect time-out covers the whole set-up. Lines it logs begin with
// "[Proxy <proxy endpoint> -> <remote name>] ". The only instance is
// ConnectionHttpProxy<TcpConnection>.
template <typename Connection>
class ConnectionHttpProxy : public Connection
{
public:
    // The answer head of the proxy must end within this many bytes.
    static constexpr std::size_t MaxResponseHeadLength = 16 * 1024;

    ConnectionHttpProxy(boost::asio::io_context& ioContext, RemoteTcpEndpoint remote,
                        TcpProxyConfig proxyConfig, TcpMessageFactory& factory,
                        std::shared_ptr<TLSContext> tlsContext,
                        std::shared_ptr<const TcpTransportConfig> config);
    ~ConnectionHttpProxy() override;

    // Drops the proxy connection of a tunnel being set up, then disconnects.
    void Disconnect() override;

protected:
    void AsyncConnect() override;

private:
    // One attempt's exchange with the proxy: its connect's number and the buffers its write and
    // read use. The same object may connect again while the operations of an attempt that is
    // over are still to complete: each holds its own attempt's buffers, and its completion
    // changes nothing once that attempt is over.
    struct Exchange
    {
        explicit Exchange(std::uint64_t generation)
            : generation(generation)
        {}
        const std::uint64_t generation;
        std::string request;
        std::string response;
    };

    std::shared_ptr<ConnectionHttpProxy> SelfProxy();
    void OnProxyConnected(const std::shared_ptr<Exchange>& exchange);
    void OnProxyDisconnected(const std::shared_ptr<Exchange>& exchange);
    void SetupConnectTunnel(const std::shared_ptr<Exchange>& exchange);
    std::string MakeConnectRequest();
    void OnProxyRequestSent(const boost::system::error_code& error,
                            const std::shared_ptr<Exchange>& exchange);
    void OnProxyResponse(const boost::system::error_code& error,
                         const std::shared_ptr<Exchange>& exchange);
    bool ParseProxyResponse(const std::string& head);
    void EstablishTunnel(std::uint64_t generation);
    void DisconnectProxy();

    template <typename... Parts>
    void LogLine(LogLevel level, const Parts&... parts);

    boost::asio::io_context* ioContext;
    TcpProxyConfig proxyConfig;
    std::shared_ptr<TcpConnection> proxyConnection;
    std::string logPrefix;
};

extern template class ConnectionHttpProxy<TcpConnection>;

// The factory of outgoing connections: through the proxy when one is given, else direct.
std::shared_ptr<TcpConnectionBase>
MakeOutgoingConnection(boost::asio::io_context& ioContext, RemoteTcpEndpoint remote,
                       std::optional<TcpProxyConfig> proxyConfig, TcpMessageFactory& factory,
                       std::shared_ptr<TLSContext> tlsContext,
                       std::shared_ptr<const TcpTransportConfig> config);
