#pragma once

#include "Common/Log/Logger.h"
#include "Session/NegotiateProvider.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/Session.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Poco::Net {
class HTTPClientSession;
class HTTPResponse;
class SocketAddress;
class StreamSocket;
} // namespace Poco::Net

// The HTTPS client session of the web-service requests: the library's session, except that with
// a proxy and a Negotiate provider it opens the CONNECT tunnel itself, answers the proxy's 407
// with a Negotiate token for the proxy's service principal name, and then runs the TLS handshake
// with the target over the tunnel. Without a proxy, for a host that bypasses it, or without a
// provider (this build) it is the library's session: a direct TLS connection, or the library's
// tunnel with the Basic credentials of the proxy settings. Used by one thread at a time.
//
// Every failure of the tunnel it opens itself is a Poco::Net::HTTPException "Cannot establish
// proxy connection" with the reason; network and TLS failures are the library's, unchanged.
class PocoHttpsClientSession : public Poco::Net::HTTPSClientSession, private Logger
{
public:
    // REQUIRES: `context` is not null. Takes the provider from CreateNegotiateProvider.
    PocoHttpsClientSession(const std::string& host, std::uint16_t port,
                           Poco::Net::Context::Ptr context);
    // The same with the given provider, which may be null.
    PocoHttpsClientSession(const std::string& host, std::uint16_t port,
                           Poco::Net::Context::Ptr context,
                           std::unique_ptr<NegotiateProvider> provider);
    ~PocoHttpsClientSession() override;

    // Stores the proxy's service principal name for the provider's next tokens; does nothing
    // without a provider. Called while no request runs.
    void SetProxySpn(std::string spn);

protected:
    // Called by the library whenever the session needs a new connection.
    void connect(const Poco::Net::SocketAddress& address) override;

private:
    // The socket of an established tunnel to the target, through the proxy.
    Poco::Net::StreamSocket ProxyConnect();
    // One CONNECT on the proxy session, with the Negotiate token or, without one, the library's
    // credentials of the proxy settings; the answer's body is read and dropped, so that a second
    // CONNECT can follow on the same connection.
    Poco::Net::HTTPResponse SendProxyConnect(Poco::Net::HTTPClientSession& proxy,
                                             const std::optional<std::string>& token);
    // Returns once an authenticated CONNECT succeeded on the same connection; throws otherwise.
    void HandleProxyAuthenticateRequired(Poco::Net::HTTPClientSession& proxy,
                                         const Poco::Net::HTTPResponse& answer);
    std::string Target() const;

    Poco::Net::Context::Ptr m_context;
    Poco::Net::Session::Ptr m_tlsSession;
    std::unique_ptr<NegotiateProvider> m_negotiate;
};
