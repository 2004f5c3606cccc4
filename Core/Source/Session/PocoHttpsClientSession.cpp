/*
 * Opens the connection of an HTTPS session, either through the library or through a CONNECT tunnel
 * negotiated here. On the tunnel road connect calls ProxyConnect, which sends a first CONNECT over
 * a temporary plain HTTP session; a 407 leads to a second CONNECT with a token on that session.
 * The bare socket is then taken out of the temporary session, wrapped in TLS towards the target
 * and attached to this one. The context and the last TLS session outlive a connection, so that a
 * later handshake can resume.
 */
#include "Session/PocoHttpsClientSession.h"

#include "Common/BasicTypes/ExceptionWrapper.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/String.h>

#include <array>
#include <istream>
#include <utility>

namespace {
constexpr const char* proxyFailure = "Cannot establish proxy connection";

// Message and reason come out joined, as in "Cannot establish proxy connection: Forbidden".
// Callers use the pointer or optional they checked right after this call, so it must not return.
[[noreturn]] void ThrowProxyFailure(const std::string& reason)
{
    THROW_EXCEPTION(Poco::Net::HTTPException(proxyFailure, reason));
}

// A substring test, not a parse of the header value: "negotiate" and "Basic, Negotiate" both match
// "Negotiate".
bool ContainsIgnoringCase(const std::string& text, const std::string& word)
{
    return Poco::toLower(text).find(Poco::toLower(word)) != std::string::npos;
}
} // namespace

PocoHttpsClientSession::PocoHttpsClientSession(const std::string& host, std::uint16_t port,
                                               Poco::Net::Context::Ptr context)
    : PocoHttpsClientSession(host, port, std::move(context), CreateNegotiateProvider())
{}

// Bases are initialised before members, so the base gets its copy of `context` before m_context
// takes the pointer by move; moving it into the base would leave m_context null.
PocoHttpsClientSession::PocoHttpsClientSession(const std::string& host, std::uint16_t port,
                                               Poco::Net::Context::Ptr context,
                                               std::unique_ptr<NegotiateProvider> provider)
    : Poco::Net::HTTPSClientSession(host, port, context)
    , Logger("PocoHttpsClientSession")
    , m_context(std::move(context))
    , m_negotiate(std::move(provider))
{}

PocoHttpsClientSession::~PocoHttpsClientSession() = default;

void PocoHttpsClientSession::SetProxySpn(std::string spn)
{
    if (m_negotiate)
    {
        m_negotiate->spn = std::move(spn);
    }
}

// For host "example.org" and port 443 this gives "example.org:443"; the port is written even when
// it is the default, as a CONNECT target needs it.
std::string PocoHttpsClientSession::Target() const
{
    return getHost() + ":" + std::to_string(getPort());
}

void PocoHttpsClientSession::connect(const Poco::Net::SocketAddress& address)
{
    if (getProxyHost().empty() || bypassProxy() || !m_negotiate)
    {
        Poco::Net::HTTPSClientSession::connect(address);
        return;
    }
    if (IsEnabled(LogLevel::Trace))
    {
        Log(LogLevel::Trace, "Connecting to ", Target(), " via proxy ", getProxyHost(), ":",
            getProxyPort());
    }
    // `address` plays no part from here on: ProxyConnect reaches the proxy by the host and port of
    // the proxy settings.
    const Poco::Net::StreamSocket tunnel = ProxyConnect();
    // The socket's peer is the proxy, so the handshake must be given the target's host name
    // explicitly. m_tlsSession is null on the first connection, which means a full handshake.
    Poco::Net::SecureStreamSocket secure =
        Poco::Net::SecureStreamSocket::attach(tunnel, getHost(), m_context, m_tlsSession);
    attachSocket(secure);
    if (m_context->sessionCacheEnabled())
    {
        m_tlsSession = secure.currentSession();
    }
    if (IsEnabled(LogLevel::Trace))
    {
        Log(LogLevel::Trace, "Proxy tunnel to ", Target(), " established");
    }
}

Poco::Net::StreamSocket PocoHttpsClientSession::ProxyConnect()
{
    // Default proxy settings: the session to the proxy must not itself go through one.
    Poco::Net::HTTPClientSession proxy(getProxyHost(), getProxyPort(),
                                       Poco::Net::HTTPClientSession::ProxyConfig());
    proxy.setTimeout(getTimeout());
    // Without keep-alive the library would close the connection before the second CONNECT and open
    // a new one.
    proxy.setKeepAlive(true);
    const Poco::Net::HTTPResponse answer = SendProxyConnect(proxy, std::nullopt);
    if (IsEnabled(LogLevel::Trace))
    {
        Log(LogLevel::Trace,
            "Proxy CONNECT initial response status: ", static_cast<int>(answer.getStatus()), " ",
            answer.getReason());
    }
    if (answer.getStatus() == Poco::Net::HTTPResponse::HTTP_PROXY_AUTHENTICATION_REQUIRED)
    {
        // Comes back only after a 200 to the second CONNECT, so the socket handed out below
        // belongs to an open tunnel on either road.
        HandleProxyAuthenticateRequired(proxy, answer);
    }
    else if (answer.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
    {
        ThrowProxyFailure(answer.getReason());
    }
    // Detached, the socket survives the end of `proxy` at this return.
    return proxy.detachSocket();
}

Poco::Net::HTTPResponse
PocoHttpsClientSession::SendProxyConnect(Poco::Net::HTTPClientSession& proxy,
                                         const std::optional<std::string>& token)
{
    const std::string target = Target();
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_CONNECT, target,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("Host", target);
    request.set("Proxy-Connection", "Keep-Alive");
    if (token)
    {
        request.set("Proxy-Authorization", "Negotiate " + *token);
    }
    else
    {
        proxyAuthenticateImpl(request, getProxyConfig());
    }
    if (IsEnabled(LogLevel::Trace))
    {
        Log(LogLevel::Trace, "Sending proxy CONNECT to ", target,
            token ? " with Negotiate token" : " without auth");
    }
    proxy.sendRequest(request);
    Poco::Net::HTTPResponse answer;
    std::istream& body = proxy.receiveResponse(answer);
    // A 407 usually comes with a page; left unread it would be taken for the answer to the
    // authenticated CONNECT that follows on this connection.
    if (answer.getContentLength64() > 0 || answer.getChunkedTransferEncoding())
    {
        std::array<char, 8192> buffer{};
        // A short read fails but still has a count: 10000 bytes take reads of 8192 and 1808, and a
        // third of 0 ends the loop. An answer with neither length nor chunks, as a 200 usually is,
        // must not get here: reading it would wait on the open tunnel.
        while (body.read(buffer.data(), buffer.size()) || body.gcount() > 0)
        {}
    }
    return answer;
}

void PocoHttpsClientSession::HandleProxyAuthenticateRequired(Poco::Net::HTTPClientSession& proxy,
                                                             const Poco::Net::HTTPResponse& answer)
{
    // Tells apart the two errors at the end: a proxy that offered only other schemes, and one that
    // named none.
    bool offered = false;
    for (const auto& [name, value] : answer)
    {
        if (Poco::icompare(name, "Proxy-Authenticate") != 0)
        {
            continue;
        }
        offered = true;
        // A proxy may send one header per scheme: with "Basic" first and "Negotiate" second, the
        // first is passed over and the second answered.
        if (!ContainsIgnoringCase(value, "Negotiate"))
        {
            continue;
        }
        if (!m_negotiate)
        {
            ThrowProxyFailure("407 but no Negotiate provider");
        }
        if (IsEnabled(LogLevel::Trace))
        {
            Log(LogLevel::Trace, "Generating Negotiate token for SPN: ", m_negotiate->spn);
        }
        const std::optional<std::string> token = m_negotiate->GenerateToken();
        if (!token)
        {
            ThrowProxyFailure("Negotiate token generation failed for SPN " + m_negotiate->spn);
        }
        if (IsEnabled(LogLevel::Trace))
        {
            Log(LogLevel::Trace, "Negotiate token generated (", token->size(), " bytes base64)");
        }
        const Poco::Net::HTTPResponse authed = SendProxyConnect(proxy, token);
        if (IsEnabled(LogLevel::Trace))
        {
            Log(LogLevel::Trace,
                "Proxy CONNECT authed response status: ", static_cast<int>(authed.getStatus()), " ",
                authed.getReason());
        }
        // There is one round only: another 407 fails here like any other status that is not 200.
        if (authed.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
        {
            ThrowProxyFailure(authed.getReason());
        }
        return;
    }
    ThrowProxyFailure(offered ? "no supported auth scheme in Proxy-Authenticate headers"
                              : "407 without Proxy-Authenticate header");
}
