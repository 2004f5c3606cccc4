#pragma once

// A client of the stand-in hub in an actor system of its own (two threads), with a SessionProxy,
// an AuthProxy and a HubEchoProxy for the hub's services: over loopback TLS, as the daemon reaches
// its hub (its TCP transport, LZ4 compression on as the daemon's, knows the hub's filespace id as a
// host at the hub's port), or over the direct road of a TestHub in this process.
//
//     HubTest::HubClient client(certificates, options.filespaceId, hub.Port());
//     std::string session = client.Login(jwt);
//     client.Echo("ping", session);     // {"ping", "<principal>"}

#include "Actors/ActorRef.h"
#include "Actors/ActorSystem.h"
#include "Actors/TcpTransport/TcpActorTransport.h"
#include "Session/Authentication/AuthParams.h"
#include "Support/Hub/HubEchoProxy.h"
#include "Support/Hub/HubTestCertificates.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>

class TestHub;

namespace HubTest {

// A client's transport to the stand-in hub, as the daemon makes its own: TLS for the hub's name
// (`sentName` replaces it in the handshake only), LZ4 bodies; registered in `system`, knowing no
// host yet. The caller stops it after the system. `transportConfig` null: the transport's own
// time limits.
std::shared_ptr<TcpActorTransport>
MakeHubTransport(ActorSystem& system, const HubTestCertificates& certificates,
                 const std::string& sentName = "",
                 std::shared_ptr<const TcpTransportConfig> transportConfig = nullptr);

// MakeHubTransport, with the hub's host at 127.0.0.1:`port` under `filespaceId`.
std::shared_ptr<TcpActorTransport>
ConnectHubTransport(ActorSystem& system, const HubTestCertificates& certificates,
                    const std::string& filespaceId, std::uint16_t port,
                    const std::string& sentName = "",
                    std::shared_ptr<const TcpTransportConfig> transportConfig = nullptr);

// What a password login at "AuthService" gave.
struct HubPasswordLogin
{
    std::string loginType;
    // Both empty after a "DEFAULT" challenge.
    AuthCompletedParams tokens;
};

class HubClient
{
public:
    // `sentName`: the server name sent in the handshake instead of the hub's (the certificate is
    // checked for the hub's name all the same); `transportConfig` as for MakeHubTransport.
    HubClient(const HubTestCertificates& certificates, const std::string& filespaceId,
              std::uint16_t port, const std::string& sentName = "",
              std::shared_ptr<const TcpTransportConfig> transportConfig = nullptr);
    // Over the hub's "actor.direct" road, in wire mode or not; the hub must outlive the client.
    HubClient(TestHub& hub, bool wire);
    ~HubClient();

    HubClient(const HubClient&) = delete;
    HubClient& operator=(const HubClient&) = delete;

    // The session token; throws what the session proxy throws (UnauthorizedException, ...), or
    // std::runtime_error when nothing came back within 15 s.
    std::string Login(std::string_view token);
    // The session token for the pair (LEGACY_LOGIN); throws like Login.
    std::string LegacyLogin(std::string_view first, std::string_view second);

    // The hub login of a user with a password, as the hub session makes it: "INIT", then, unless
    // the challenge is "DEFAULT", the proofs of a ClientAuthContext and "PROOF". Throws what the
    // authentication proxy or the context throws (UnauthorizedException for a refusal).
    HubPasswordLogin PasswordLogin(const std::string& user, const std::string& password);
    // "TOKEN_RENEWAL"; throws like PasswordLogin.
    TokensParams RenewTokens(const SecureString& refreshToken);

    std::future<HubEchoAnswer> StartEcho(const std::string& payload, const std::string& token,
                                         std::int64_t limitMs = 10000);
    // Throws like Login.
    HubEchoAnswer Echo(const std::string& payload, const std::string& token);

private:
    void CreateProxies(const std::string& sessionService, const std::string& echoService,
                       const std::string& authService);

    ActorSystem m_system;
    std::shared_ptr<TcpActorTransport> m_transport;
    ActorRef m_session;
    ActorRef m_echo;
    ActorRef m_auth;
};

// The future's value, or its exception; std::runtime_error when it is not ready within 15 s.
template <typename T>
T WaitFor(std::future<T>& future)
{
    if (future.wait_for(std::chrono::seconds(15)) != std::future_status::ready)
    {
        throw std::runtime_error("no answer within 15 s");
    }
    return future.get();
}

} // namespace HubTest
