/*
 * Gives tests blocking calls to the hub's session, echo and authentication services. Both
 * constructors first make the hub reachable from the client's own actor system, over TCP or over
 * the direct road, and then let CreateProxies start one proxy actor per service. Most calls send a
 * query to a proxy and block in WaitFor; StartEcho hands back the future instead. PasswordLogin
 * needs two such queries, tied together by one ClientAuthContext.
 */
#include "Support/Hub/HubClient.h"

#include "Actors/ExternalQuery.h"
#include "Actors/ProtoBufSerializer.h"
#include "Actors/TcpTransport/TcpActorMessage.h"
#include "Actors/TcpTransport/TcpMessageCompressor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/Compression/Lz4Compressor.h"
#include "Session/AuthProxy.h"
#include "Session/Authentication/ClientAuthContext.h"
#include "Session/SessionProxy.h"
#include "Support/Hub/HubAuthService.h"
#include "Support/Hub/HubServices.h"
#include "Support/Hub/HubTlsContexts.h"
#include "Support/Hub/TestHub.h"

namespace HubTest {

std::shared_ptr<TcpActorTransport>
MakeHubTransport(ActorSystem& system, const HubTestCertificates& certificates,
                 const std::string& sentName,
                 std::shared_ptr<const TcpTransportConfig> transportConfig)
{
    // The transport gets the system by address, so the system must stay alive while the transport
    // is in use.
    auto transport = std::make_shared<TcpActorTransport>(
        &system, std::make_shared<ProtoBufSerializer>(),
        std::make_unique<TLSContextFactory>(MakeHubClientConfig(certificates, sentName)),
        // The stand-in hub is on loopback: no proxy discovery for its test clients.
        std::make_unique<TcpActorMessageFactory>(), "DIRECT", 8910, "actor.tcp",
        std::move(transportConfig), nullptr, nullptr, nullptr, "Tcp");
    // Set before the registration, so the system never holds this transport without its
    // compressor.
    transport->SetCompressor(
        std::make_shared<TcpMessageCompressor>(std::make_unique<Lz4Compressor>(1), true));
    system.RegisterTransport(transport);
    return transport;
}

std::shared_ptr<TcpActorTransport>
ConnectHubTransport(ActorSystem& system, const HubTestCertificates& certificates,
                    const std::string& filespaceId, std::uint16_t port, const std::string& sentName,
                    std::shared_ptr<const TcpTransportConfig> transportConfig)
{
    auto transport = MakeHubTransport(system, certificates, sentName, std::move(transportConfig));
    transport->RegisterHost(filespaceId, {"127.0.0.1:" + std::to_string(port)},
                            certificates.HubName());
    return transport;
}

HubClient::HubClient(const HubTestCertificates& certificates, const std::string& filespaceId,
                     std::uint16_t port, const std::string& sentName,
                     std::shared_ptr<const TcpTransportConfig> transportConfig)
    : m_system(std::make_unique<ClientDispatcher>(2))
{
    m_transport = ConnectHubTransport(m_system, certificates, filespaceId, port, sentName,
                                      std::move(transportConfig));
    const std::string base = "actor.tcp://" + filespaceId + "/" + filespaceId + "/";
    CreateProxies(base + SessionServiceName, base + EchoServiceName, base + AuthServiceName);
}

HubClient::HubClient(TestHub& hub, bool wire)
    : m_system(std::make_unique<ClientDispatcher>(2))
{
    // Attached before the proxies are made, since their addresses belong to the road this sets up
    // in m_system. m_transport stays null for such a client.
    hub.AttachDirect(m_system, wire);
    CreateProxies(hub.DirectAddress(SessionServiceName), hub.DirectAddress(EchoServiceName),
                  hub.DirectAddress(AuthServiceName));
}

void HubClient::CreateProxies(const std::string& sessionAddress, const std::string& echoAddress,
                              const std::string& authAddress)
{
    const ActorRef sessionService = m_system.GetActor(sessionAddress);
    const ActorRef echoService = m_system.GetActor(echoAddress);
    // The factories capture the service reference by value, so they do not depend on this
    // function's locals.
    m_session =
        m_system.CreateActorOf(m_system.GetDefaultDispatcher(), "SessionProxy", [sessionService] {
            return std::make_unique<SessionProxy>(sessionService);
        });
    m_echo = m_system.CreateActorOf(m_system.GetDefaultDispatcher(), "EchoProxy", [echoService] {
        return std::make_unique<HubEchoProxy>(echoService);
    });
    const ActorRef authService = m_system.GetActor(authAddress);
    m_auth = m_system.CreateActorOf(m_system.GetDefaultDispatcher(), "AuthProxy", [authService] {
        return std::make_unique<AuthProxy>(authService);
    });
}

HubClient::~HubClient()
{
    // Runs before any member is destroyed, so the actors stop while the transport and the proxy
    // references still exist.
    m_system.Stop(30);
}

std::string HubClient::Login(std::string_view token)
{
    // The future needs a name of its own because WaitFor takes it by non-const reference; a
    // temporary would not bind.
    auto future =
        ExternalQuery<>::SendCall(5, m_session, &SessionProxyBase::Login, SecureString(token));
    return WaitFor(future);
}

std::string HubClient::LegacyLogin(std::string_view first, std::string_view second)
{
    auto future = ExternalQuery<>::SendCall(5, m_session, &SessionProxyBase::LegacyLogin,
                                            UserTokens{SecureString(first), SecureString(second)});
    return WaitFor(future);
}

HubPasswordLogin HubClient::PasswordLogin(const std::string& user, const std::string& password)
{
    // The same context must serve both requests: the proof has to match the client nonce that its
    // init parameters sent.
    ClientAuthContext context(user, SecureString(password));
    auto challengeFuture =
        ExternalQuery<>::SendCall(5, m_auth, &AuthProxyBase::AuthInit, context.GetAuthInitParams());
    const std::unique_ptr<AuthChallengeParams> challenge = WaitFor(challengeFuture);
    HubPasswordLogin login;
    login.loginType = challenge->loginType;
    // No proof is asked for, so the login ends after one request and the tokens stay empty.
    if (challenge->loginType == "DEFAULT")
    {
        return login;
    }
    // Must come before GenerateAuthProof, which needs the nonce, salt and iterations of the
    // challenge.
    context.SetAuthChallenge(*challenge);
    auto completedFuture = ExternalQuery<>::SendCall(5, m_auth, &AuthProxyBase::AuthProof,
                                                     context.GenerateAuthProof());
    // A refused proof arrives as an exception out of WaitFor, so the caller never gets a
    // half-filled login.
    login.tokens = *WaitFor(completedFuture);
    return login;
}

TokensParams HubClient::RenewTokens(const SecureString& refreshToken)
{
    auto future = ExternalQuery<>::SendCall(5, m_auth, &AuthProxyBase::RenewTokens,
                                            RenewTokensParams{refreshToken});
    return WaitFor(future);
}

std::future<HubEchoAnswer> HubClient::StartEcho(const std::string& payload,
                                                const std::string& token, std::int64_t limitMs)
{
    // Returns without waiting, so a test can have several echoes under way at once and collect
    // them with WaitFor.
    return ExternalQuery<>::SendCall(0, m_echo, &HubEcho::Echo, payload, token, limitMs);
}

HubEchoAnswer HubClient::Echo(const std::string& payload, const std::string& token)
{
    // Leaves limitMs at its default of 10000, which is shorter than the 15 s that WaitFor allows.
    auto future = StartEcho(payload, token);
    return WaitFor(future);
}

} // namespace HubTest
