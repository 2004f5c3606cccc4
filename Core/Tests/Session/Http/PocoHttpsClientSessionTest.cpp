#include "Session/PocoHttpsClientSession.h"

#include "Common/LogCapture.h"
#include "Session/Http/SessionHttpPeers.h"
#include "Support/ObjectStore/Peers/FaultServer.h"
#include "Support/Peers/WebServiceStandInPeer.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {
// What the scripted provider hands out, and what it was asked.
struct NegotiateScript
{
    explicit NegotiateScript(std::optional<std::string> token)
        : token(std::move(token))
    {}

    std::optional<std::string> token;
    int calls = 0;
    std::string spn;
};

class ScriptedNegotiateProvider : public NegotiateProvider
{
public:
    explicit ScriptedNegotiateProvider(NegotiateScript& script)
        : m_script(script)
    {}

    std::optional<std::string> GenerateToken() override
    {
        ++m_script.calls;
        m_script.spn = spn;
        return m_script.token;
    }

private:
    NegotiateScript& m_script;
};

std::string Raw407(const std::vector<std::string>& authenticate)
{
    std::string raw = "HTTP/1.1 407 Proxy Authentication Required\r\n";
    for (const auto& value : authenticate)
    {
        raw += "Proxy-Authenticate: " + value + "\r\n";
    }
    return raw + "Content-Length: 9\r\n\r\nlog in pl";
}

FaultReply Raw(std::string raw)
{
    FaultReply reply;
    reply.raw = std::move(raw);
    return reply;
}

// A session to `host:port` through the proxy on 127.0.0.1, with the scripted provider (or none)
// and the proxy's principal "HTTP/proxy.example".
std::unique_ptr<PocoHttpsClientSession> MakeSession(const std::string& host, std::uint16_t port,
                                                    Poco::Net::Context::Ptr context,
                                                    std::uint16_t proxyPort,
                                                    NegotiateScript* script)
{
    auto session = std::make_unique<PocoHttpsClientSession>(
        host, port, context,
        script ? std::make_unique<ScriptedNegotiateProvider>(*script) : nullptr);
    session->setProxy("127.0.0.1", proxyPort);
    session->SetProxySpn("HTTP/proxy.example");
    session->setTimeout(Poco::Timespan(5, 0));
    return session;
}

// Sends a GET of the stand-in's test route and returns the answer's body.
std::string Get(PocoHttpsClientSession& session, const std::string& path)
{
    Poco::Net::HTTPRequest request("GET", path, Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse answer;
    std::ostringstream body;
    body << session.receiveResponse(answer).rdbuf();
    return std::to_string(answer.getStatus()) + " " + body.str();
}

std::string ProxyFailure(PocoHttpsClientSession& session)
{
    try
    {
        Get(session, "/x");
    }
    catch (const Poco::Net::HTTPException& error)
    {
        return error.message();
    }
    catch (const std::exception& error)
    {
        return std::string("other failure: ") + error.what();
    }
    return "<no failure>";
}
} // namespace

// The proxy's 407 answers and what the tunnel makes of them; the authenticated CONNECT goes on
// the same connection, and its refusal (403) is the last word.
TEST(PocoHttpsClientSessionTest, ProxyAuthenticateTable)
{
    const struct
    {
        const char* name;
        std::string first;
        std::optional<std::string> token;
        std::string message;
        int calls;
    } rows[] = {
        {"Negotiate in lower case in the second header",
         Raw407({"Basic realm=\"proxy\"", "NTLM, negotiate"}),
         "dG9rZW4=", "Cannot establish proxy connection: Forbidden", 1},
        {"Basic only", Raw407({"Basic realm=\"proxy\""}), "dG9rZW4=",
         "Cannot establish proxy connection: no supported auth scheme in Proxy-Authenticate "
         "headers",
         0},
        {"no Proxy-Authenticate", Raw407({}),
         "dG9rZW4=", "Cannot establish proxy connection: 407 without Proxy-Authenticate header", 0},
        {"no token", Raw407({"Negotiate"}), std::nullopt,
         "Cannot establish proxy connection: Negotiate token generation failed for SPN "
         "HTTP/proxy.example",
         1},
        {"502 Bad Gateway", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n",
         "dG9rZW4=", "Cannot establish proxy connection: Bad Gateway", 0},
        {"502 without a reason", "HTTP/1.1 502 \r\nContent-Length: 0\r\n\r\n",
         "dG9rZW4=", "Cannot establish proxy connection", 0},
    };
    TestTls tls;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        FaultServer proxy([&](const FaultRequest& request) {
            return Raw(request.Header("proxy-authorization").empty()
                           ? row.first
                           : "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        });
        NegotiateScript script(row.token);
        auto session = MakeSession("localhost", 443, tls.context, proxy.Port(), &script);
        EXPECT_EQ(ProxyFailure(*session), row.message);
        EXPECT_EQ(script.calls, row.calls);
        const auto requests = proxy.Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].method, "CONNECT");
        EXPECT_EQ(requests[0].target, "localhost:443");
        EXPECT_EQ(requests[0].Header("host"), "localhost:443");
        EXPECT_EQ(requests[0].Header("proxy-authorization"), "");
        if (row.calls == 1 && row.token)
        {
            EXPECT_EQ(script.spn, "HTTP/proxy.example");
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[1].Header("proxy-authorization"), "Negotiate " + *row.token);
        }
        else
        {
            EXPECT_EQ(requests.size(), 1u);
        }
    }
}

// A 200 to the first CONNECT asks for no token; the handshake then runs over the tunnel (here
// with a server that speaks no TLS, so it fails as the library's TLS failure). Without proxy
// credentials the CONNECT carries none.
TEST(PocoHttpsClientSessionTest, OpenTunnelNeedsNoToken)
{
    TestTls tls;
    FaultServer proxy([](const FaultRequest&) {
        FaultReply reply = Raw("HTTP/1.1 200 Connection established\r\n\r\n");
        reply.close = true;
        return reply;
    });
    NegotiateScript script("dG9rZW4=");
    auto session = MakeSession("localhost", 443, tls.context, proxy.Port(), &script);
    EXPECT_THROW(Get(*session, "/x"), Poco::Exception);
    EXPECT_EQ(script.calls, 0);
    ASSERT_GE(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].Header("proxy-authorization"), "");

    // Configured proxy credentials go with the first CONNECT as Basic ones.
    auto withCredentials = MakeSession("localhost", 443, tls.context, proxy.Port(), &script);
    withCredentials->setProxyCredentials("user", "secret");
    EXPECT_THROW(Get(*withCredentials, "/x"), Poco::Exception);
    EXPECT_EQ(proxy.Requests().back().Header("proxy-authorization"), "Basic dXNlcjpzZWNyZXQ=");
}

// The whole road: a 407 offering Negotiate, the token on the kept-alive proxy connection, then
// TLS with the stand-in over the tunnel. The session keeps the library's default of one
// connection per request, so the second request opens a second tunnel with a fresh token.
TEST(PocoHttpsClientSessionTest, NegotiatedTunnelReachesTheService)
{
    TestTls tls;
    WebServiceStandInPeer service(tls.server);
    SessionHttpPeer proxy({"negotiate-proxy", "--token", "dG9rZW4=", "--authenticate",
                           "Basic realm=\"p\"", "--authenticate", "Negotiate"});
    NegotiateScript script("dG9rZW4=");
    LogCapture capture("PocoHttpsClientSession");
    auto session = MakeSession("localhost", service.Port(), tls.context, proxy.Port(), &script);
    EXPECT_EQ(Get(*session, "/api/v2/status/200/body"),
              "200 {\"error\":\"Chosen\",\"message\":\"as asked\"}");
    EXPECT_EQ(Get(*session, "/api/v2/status/299/empty"), "299 ");
    EXPECT_EQ(script.calls, 2);
    const std::string target = "localhost:" + std::to_string(service.Port());
    const std::string tunnel =
        "CONNECT " + target + " -\nCONNECT " + target + " Negotiate dG9rZW4=\n";
    const std::string log = proxy.Log();
    EXPECT_EQ(log.substr(log.find('\n') + 1), tunnel + tunnel);
    EXPECT_TRUE(capture.Contains(LogLevel::Trace, "Proxy CONNECT initial response status: 407"));
    EXPECT_TRUE(capture.Contains(LogLevel::Trace, "Negotiate token generated (8 bytes base64)"));
    EXPECT_TRUE(capture.Contains(LogLevel::Trace, "Proxy tunnel to " + target + " established"));
}

// Without a provider (this build) the library's own tunnel runs, with none of the lines of the
// session's own.
TEST(PocoHttpsClientSessionTest, WithoutProviderTheLibraryTunnels)
{
    TestTls tls;
    FaultServer proxy([](const FaultRequest&) { return Raw(Raw407({"Negotiate"})); });
    LogCapture capture("PocoHttpsClientSession");
    auto session = MakeSession("localhost", 443, tls.context, proxy.Port(), nullptr);
    EXPECT_EQ(ProxyFailure(*session),
              "Cannot establish proxy connection: Proxy Authentication Required");
    EXPECT_EQ(proxy.Requests().size(), 1u);
    EXPECT_TRUE(capture.GetRecords().empty());
    EXPECT_EQ(CreateNegotiateProvider(), nullptr);
}
