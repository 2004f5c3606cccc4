#pragma once

#include "Actors/CallableActor.h"
#include "Actors/CompletionSignal.h"
#include "Actors/MethodCallMessage.h"
#include "Actors/TcpTransport/TcpConnectionBase.h"
#include "Service/ServiceBase/Heartbeat.h"
#include "Service/ServiceBase/ServerSession.h"
#include "Service/ServiceBase/SessionFilespaceTokenAccessor.h"
#include "Service/ServiceBase/SessionRenewal.h"
#include "Service/ServiceBase/SessionTokenObservable.h"
#include "Service/ServiceBase/UserTokens.h"
#include "Session/HeartbeatAux.h"
#include "Session/HubToken.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Poco::Util {
class AbstractConfiguration;
} // namespace Poco::Util

class TcpHost;
class TcpTransport;

// The client's session with its hub, one actor per filespace client, created as "ServerSession".
//
// The heartbeat: every 2 s it reads the statistics of the transport's host for the hub; while
// the connection is down it asks the host to reconnect and the server discoverer to search again,
// and every heartbeat observer is told each change of the state. Without a transport the hub
// counts as reachable from the start and nobody is ever told anything.
//
// The logins (password, single sign-on, filespace token) each end by handing the new session
// token to every session-token observer, and complete only once all have taken it. The password
// kind renews its hub tokens every 600 s (30 s after a failure), the filespace-token kind logs in
// again within 10 s of a change of the active filespace token, and after a lost connection the
// session logs in again when it may have expired. A request the hub refuses for an expired or
// unknown session makes the session log in again at once (SessionRenewal); when that fails the
// heartbeat goes down, as for a lost connection, until a later check logs in. A session service
// that refuses the filespace token ends the process (TerminateProcessOnce).
//
// Everything runs on the actor's fiber; nothing is locked.
class ServerSessionActor
    : public CallableActor<Heartbeat, HeartbeatAux, ServerSession, SessionTokenObservable,
                           SessionFilespaceTokenAccessor, SessionRenewal>
{
public:
    using Clock = std::chrono::steady_clock;

    enum class LoginKind : std::uint8_t
    {
        None = 0,
        Password = 1,
        SingleSignOn = 2,
        FilespaceToken = 3,
    };

    static constexpr std::uint64_t DefaultCheckIntervalMs = 2000;
    static constexpr std::uint64_t DefaultRenewalIntervalS = 600;
    static constexpr std::uint64_t FailedRenewalIntervalS = 30;

    // transport: the process's TCP transport or null; with one, the hub host is the transport's
    // host for "actor.tcp://" + hubId (throws what the transport throws for it). discoverer: held
    // weakly. configuration: optional, "heartbeat.connCheckInterval" (seconds, 2) and
    // "scram.renewTokenInterval" (seconds, 600). Sends nothing; the checks begin at the start.
    ServerSessionActor(TcpTransport* transport, std::string hubId, const ActorRefWeak& discoverer,
                       ActorRef sessionProxy, ActorRef authProxy, ActorRef loginControl,
                       const Poco::Util::AbstractConfiguration* configuration = nullptr);
    ~ServerSessionActor() override;

    // Heartbeat
    void StopHeartbeat() override;
    void RegisterHeartbeatObserver(const ActorRef& observer) override;
    void DeregisterHeartbeatObserver(const ActorRef& observer) override;

    // HeartbeatAux
    bool IsConnected() const override { return connected; }
    void CheckNetworkStatus() override;
    void OnTokenRefreshDue(std::uint64_t generation) override;

    // ServerSession
    bool SsoLogin(const UserTokens& tokens) override;
    std::string PasswordLogin(const Auth::UserCredentials& credentials) override;
    void WebServiceLogin(const Auth::CryptoCredentials& credentials) override;
    SecureString GetSsoToken() const override { return ssoTokens.accessToken; }
    SecureString GetHubAccessToken() const override { return hubAccessToken.Text(); }
    std::string GetSessionToken() const override { return sessionToken; }

    // SessionTokenObservable
    void RegisterSessionTokenObserver(const ActorRef& observer) override;
    void DeregisterSessionTokenObserver(const ActorRef& observer) override;

    // SessionFilespaceTokenAccessor
    UserTokens GetFilespaceTokens() override;

    // SessionRenewal
    std::string RenewRefusedSession(const std::string& refusedToken) override;

    // The hub host; empty without a transport.
    const std::shared_ptr<TcpHost>& GetHubHost() const { return hubHost; }
    std::uint64_t GetCheckIntervalMs() const { return currentCheckIntervalMs; }
    std::uint64_t GetRenewalIntervalS() const { return renewalIntervalS; }

protected:
    void OnStart() override;
    // The actor's stop step: runs OnStop.
    void StopChildren() override { OnStop(); }
    // Waits until the last heartbeat observer has deregistered, serving messages meanwhile, then
    // stops the actor; the session-token observers are not waited for.
    virtual void OnStop();
    bool ReceivesWhileStopping() const override { return true; }
    // The monotonic clock of the last login time; tests put it on their virtual clock.
    virtual Clock::time_point Now() const { return Clock::now(); }

private:
    // Heartbeat (ServerSessionActor.cpp).
    void UpdateConnectionState();
    void SetHeartbeatState(bool up);
    bool OnConnectionRestored();
    // A check found a connection other than the last one's: logs in again when a loss would
    // have. False when that failed; the state is down then.
    bool OnConnectionReplaced();
    void TellHeartbeatObservers();
    void ScheduleNetworkCheck();
    void SendToSelfLater(std::uint64_t delayMs, MessagePriority priority,
                         std::unique_ptr<MethodCallBase> call);
    void PublishSessionToken();

    // Logins and renewal (ServerSessionLogins.cpp).
    void SessionLogin(const UserTokens& tokens);
    void SetSsoTokens(const UserTokens& tokens);
    void SetHubTokens(const SecureString& access, const SecureString& refresh);
    bool DoPasswordLogin();
    // With `afterLoss`, logs in with the active token even when it is unchanged: the hub may
    // have dropped the session while it was unreachable. With `atSetUp` (the login that a link
    // asks for), a refused token fails the login and ends the chain, but not the process.
    void FilespaceTokensLogin(bool afterLoss = false, bool atSetUp = false);
    void RequestPasswordLoginTokenRenewal();
    void RenewHubTokensAndLogin();
    void ScheduleTokenRefresh();
    bool IsLoginNeeded() const;
    bool Relogin();
    // REQUIRES: called while the refusal is being handled (its text is the reason).
    void OnUnauthorizedAutomaticLogin();
    std::uint64_t NowMicroseconds() const;

    const std::string hubId;
    const ActorRefWeak discoverer;
    const ActorRef sessionProxy;
    const ActorRef authProxy;
    const ActorRef loginControl;
    std::uint64_t baseCheckIntervalMs = DefaultCheckIntervalMs;
    std::shared_ptr<TcpHost> hubHost;
    TcpConnectionStatistics lastStatistics;
    std::vector<ActorRef> heartbeatObservers;
    std::vector<ActorRef> sessionTokenObservers;
    std::uint64_t currentCheckIntervalMs = DefaultCheckIntervalMs;

    UserTokens ssoTokens;
    HubToken hubAccessToken;
    HubToken hubRefreshToken;
    UserTokens filespaceTokens;
    std::string sessionToken;

    bool connected = false;
    bool stopped = false;
    bool noChangeYet = true;
    bool stopping = false;
    CompletionSignal stopSignal;

    std::uint64_t renewalIntervalS = DefaultRenewalIntervalS;
    // The renewal interval a successful password refresh returns to.
    std::uint64_t configuredRenewalIntervalS = DefaultRenewalIntervalS;
    std::uint64_t lastLoginTimeUs = 0;
    std::uint64_t refreshGeneration = 0;
    LoginKind loginKind = LoginKind::None;

    // The hub refused the session and no login has replaced it yet: the next check that finds
    // the hub logs in again, whatever the login kind and the session's age.
    bool sessionRefused = false;
    // A renewal of a refused session is under way; the refusals that come meanwhile wait for it.
    bool renewingSession = false;
    CompletionSignal renewalDone;
};
