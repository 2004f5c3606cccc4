#include "Actors/TcpTransport/ConnectionHttpProxy.h"

#include "Common/Log/EscapedText.h"
#include "Common/Proxy/Utils.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <boost/asio/error.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <sstream>

namespace ConnectionHttpProxyLocal {

// The category name and the number, as "system:104".
std::string ShortText(const boost::system::error_code& error)
{
    return std::string(error.category().name()) + ":" + std::to_string(error.value());
}

// The name goes into the request line and the Host header as it is: a space, CR, LF or another
// control byte there would split the request or add header lines of the peer's choosing.
bool IsSafeRequestTarget(const std::string& name)
{
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

} // namespace ConnectionHttpProxyLocal

using namespace ConnectionHttpProxyLocal;

template <typename Connection>
ConnectionHttpProxy<Connection>::ConnectionHttpProxy(
    boost::asio::io_context& context, RemoteTcpEndpoint remote, TcpProxyConfig proxy,
    TcpMessageFactory& factory, std::shared_ptr<TLSContext> tlsContext,
    std::shared_ptr<const TcpTransportConfig> config)
    : Connection(context, std::move(remote), factory, std::move(tlsContext), std::move(config))
    , ioContext(&context)
    , proxyConfig(std::move(proxy))
    , logPrefix("[Proxy " + EndpointToString(proxyConfig.Endpoint()) + " -> " +
                this->GetRemoteName().name + "] ")
{}

template <typename Connection>
ConnectionHttpProxy<Connection>::~ConnectionHttpProxy()
{
    // No shared pointer owns this any more: a close must not go through the strand.
    this->closeInline = true;
    DisconnectProxy();
    TcpConnectionCommon::Disconnect();
}

template <typename Connection>
template <typename... Parts>
void ConnectionHttpProxy<Connection>::LogLine(LogLevel level, const Parts&... parts)
{
    if (this->IsEnabled(level))
    {
        this->Log(level, logPrefix, parts...);
    }
}

template <typename Connection>
std::shared_ptr<ConnectionHttpProxy<Connection>> ConnectionHttpProxy<Connection>::SelfProxy()
{
    return std::static_pointer_cast<ConnectionHttpProxy>(this->Self());
}

template <typename Connection>
void ConnectionHttpProxy<Connection>::Disconnect()
{
    DisconnectProxy();
    TcpConnectionCommon::Disconnect();
}

template <typename Connection>
void ConnectionHttpProxy<Connection>::AsyncConnect()
{
    {
        std::lock_guard guard(this->mutex);
        if (this->state != ConnectionState::Connecting)
        {
            return;
        }
        // A connection object may connect again: each attempt has an exchange of its own.
        auto exchange = std::make_shared<Exchange>(this->connectGeneration);
        proxyConnection = std::make_shared<TcpConnection>(
            *ioContext,
            RemoteTcpEndpoint{EndpointToString(proxyConfig.Endpoint()), proxyConfig.Endpoint()},
            this->messageFactory, nullptr, std::make_shared<const TcpTransportConfig>());
        TcpConnectionCallbacks proxyCallbacks;
        auto self = SelfProxy();
        proxyCallbacks.OnConnected.Set(
            [self, exchange](TcpConnectionBase*) { self->OnProxyConnected(exchange); });
        proxyCallbacks.OnDisconnected.Set(
            [self, exchange](TcpConnectionBase*) { self->OnProxyDisconnected(exchange); });
        proxyConnection->SetCallbacks(proxyCallbacks);
        proxyConnection->Connect(0, false);
    }
    LogLine(LogLevel::Debug, "Connecting to proxy");
}

template <typename Connection>
void ConnectionHttpProxy<Connection>::OnProxyConnected(const std::shared_ptr<Exchange>& exchange)
{
    LogLine(LogLevel::Trace, "Connected to proxy");
    if (!this->IsCurrentConnect(exchange->generation))
    {
        return;
    }
    SetupConnectTunnel(exchange);
}

template <typename Connection>
void ConnectionHttpProxy<Connection>::SetupConnectTunnel(const std::shared_ptr<Exchange>& exchange)
{
    const std::string& target = this->GetRemoteName().name;
    LogLine(LogLevel::Trace, "Setting up CONNECT tunnel to ", target);
    if (!IsSafeRequestTarget(target))
    {
        LogLine(LogLevel::Error,
                "Refusing a CONNECT request for a target name with a space or a control "
                "character: ",
                EscapedText{target});
        Disconnect();
        return;
    }
    exchange->request = MakeConnectRequest();
    std::lock_guard guard(this->mutex);
    if (this->state != ConnectionState::Connecting ||
        exchange->generation != this->connectGeneration || !proxyConnection ||
        !proxyConnection->HasSocket())
    {
        return;
    }
    boost::asio::async_write(
        proxyConnection->GetSocket(), boost::asio::buffer(exchange->request),
        [self = SelfProxy(), exchange](const boost::system::error_code& error, std::size_t) {
            self->OnProxyRequestSent(error, exchange);
        });
}

template <typename Connection>
std::string ConnectionHttpProxy<Connection>::MakeConnectRequest()
{
    const std::string& target = this->GetRemoteName().name;
    Poco::Net::HTTPRequest request("CONNECT", target, Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("Host", target);
    request.set("Proxy-Connection", "keep-alive");
    if (!proxyConfig.user.empty())
    {
        Poco::Net::HTTPBasicCredentials(proxyConfig.user, std::string(proxyConfig.password))
            .proxyAuthenticate(request);
    }
    std::ostringstream text;
    request.write(text);
    return text.str();
}

template <typename Connection>
void ConnectionHttpProxy<Connection>::OnProxyRequestSent(const boost::system::error_code& error,
                                                         const std::shared_ptr<Exchange>& exchange)
{
    LogLine(LogLevel::Trace, "OnProxyRequestSent");
    if (!this->IsCurrentConnect(exchange->generation))
    {
        return;
    }
    if (error)
    {
        LogLine(LogLevel::Error, "Error connecting to proxy: ", ShortText(error));
        Disconnect();
        return;
    }
    std::lock_guard guard(this->mutex);
    if (this->state != ConnectionState::Connecting ||
        exchange->generation != this->connectGeneration || !proxyConnection ||
        !proxyConnection->HasSocket())
    {
        return;
    }
    boost::asio::async_read_until(
        proxyConnection->GetSocket(),
        boost::asio::dynamic_buffer(exchange->response, MaxResponseHeadLength), "\r\n\r\n",
        [self = SelfProxy(), exchange](const boost::system::error_code& readError, std::size_t) {
            self->OnProxyResponse(readError, exchange);
        });
}

template <typename Connection>
void ConnectionHttpProxy<Connection>::OnProxyResponse(const boost::system::error_code& error,
                                                      const std::shared_ptr<Exchange>& exchange)
{
    LogLine(LogLevel::Trace, "OnProxyResponse");
    if (error == boost::asio::error::operation_aborted)
    {
        LogLine(LogLevel::Debug, "OnProxyResponse: operation aborted, possibly due to timeout");
    }
    if (!this->IsCurrentConnect(exchange->generation))
    {
        return;
    }
    if (error == boost::asio::error::operation_aborted)
    {
        Disconnect();
        return;
    }
    if (error == boost::asio::error::not_found)
    {
        // The buffer is full and holds no end of the head.
        LogLine(LogLevel::Error, "Error parsing proxy HTTP response ",
                "the answer head does not end within ", MaxResponseHeadLength, " bytes");
        Disconnect();
        return;
    }
    if (error)
    {
        LogLine(LogLevel::Error, "Error reading proxy response: ", ShortText(error));
        Disconnect();
        return;
    }
    if (ParseProxyResponse(exchange->response))
    {
        EstablishTunnel(exchange->generation);
    }
}

template <typename Connection>
bool ConnectionHttpProxy<Connection>::ParseProxyResponse(const std::string& head)
{
    Poco::Net::HTTPResponse response;
    try
    {
        std::istringstream text(head);
        response.read(text);
    }
    catch (const Poco::Exception& parseError)
    {
        LogLine(LogLevel::Error, "Error parsing proxy HTTP response ", parseError.displayText());
        Disconnect();
        return false;
    }
    catch (const std::exception& parseError)
    {
        LogLine(LogLevel::Error, "Error parsing proxy HTTP response ", parseError.what());
        Disconnect();
        return false;
    }
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
    {
        LogLine(LogLevel::Info,
                "Got HTTP error from proxy: ", static_cast<int>(response.getStatus()), " ",
                response.getReason());
        Disconnect();
        return false;
    }
    return true;
}

template <typename Connection>
void ConnectionHttpProxy<Connection>::EstablishTunnel(std::uint64_t generation)
{
    {
        std::unique_lock guard(this->mutex);
        if (this->state != ConnectionState::Connecting || generation != this->connectGeneration)
        {
            return;
        }
        std::unique_ptr<TcpConnectionCommon::Socket> socket =
            proxyConnection ? proxyConnection->DetachSocket() : nullptr;
        if (!socket)
        {
            // The proxy connection went down on another path at this instant.
            guard.unlock();
            LogLine(LogLevel::Debug, "The proxy connection had no socket to hand over");
            Disconnect();
            return;
        }
        if (!this->AdoptSocket(socket))
        {
            boost::system::error_code ignored;
            socket->close(ignored);
            return;
        }
        proxyConnection.reset();
    }
    this->OnTcpConnect(boost::system::error_code(), generation);
    LogLine(LogLevel::Debug, "Proxy tunnel established");
}

template <typename Connection>
void ConnectionHttpProxy<Connection>::OnProxyDisconnected(const std::shared_ptr<Exchange>& exchange)
{
    LogLine(LogLevel::Trace, "Proxy disconnected ");
    if (this->IsCurrentConnect(exchange->generation))
    {
        Disconnect();
    }
}

template <typename Connection>
void ConnectionHttpProxy<Connection>::DisconnectProxy()
{
    std::shared_ptr<TcpConnection> proxy;
    {
        std::lock_guard guard(this->mutex);
        if (!proxyConnection || this->state != ConnectionState::Connecting)
        {
            return;
        }
        // Taken out first: its disconnect reports back here (OnProxyDisconnected), and that pass
        // must find nothing left to drop.
        proxy = std::move(proxyConnection);
    }
    // Without the mutex: the report back disconnects this connection, which tells its owner,
    // and an owner that holds its own lock while it calls in here must not find this one held.
    proxy->Disconnect();
    proxy.reset();
    LogLine(LogLevel::Debug, "Disconnected proxy connection");
}

template class ConnectionHttpProxy<TcpConnection>;

std::shared_ptr<TcpConnectionBase>
MakeOutgoingConnection(boost::asio::io_context& ioContext, RemoteTcpEndpoint remote,
                       std::optional<TcpProxyConfig> proxyConfig, TcpMessageFactory& factory,
                       std::shared_ptr<TLSContext> tlsContext,
                       std::shared_ptr<const TcpTransportConfig> config)
{
    if (proxyConfig)
    {
        return std::make_shared<ConnectionHttpProxy<TcpConnection>>(
            ioContext, std::move(remote), std::move(*proxyConfig), factory, std::move(tlsContext),
            std::move(config));
    }
    return std::make_shared<TcpConnection>(ioContext, std::move(remote), factory,
                                           std::move(tlsContext), std::move(config));
}
