#pragma once

#include "Service/ServiceBase/ProxyBase.h"
#include "Session/SessionProxyBase.h"

#include <chrono>
#include <functional>
#include <string>

// The client's actor for the hub's session service ("SessionService"), created as the local
// actor "SessionProxy"; the hub session is its only caller. Each login is one request that
// carries no session token (this proxy is the one that obtains it), is never held back and waits
// at most 30 s. It has no heartbeat source, so it only refuses logins once it was told that the
// hub connection is down.
//
// Failures reach the caller as ProxyBase reports them (time-out, lost connection, stop, an older
// hub, the hub's error types), each logged here at error level first. No login is retried.
class SessionProxy : public ProxyBase<SessionProxyBase>
{
public:
    // The time limit of every login.
    static constexpr std::chrono::milliseconds CallTimeLimit{30000};
    // The period of the time-out check while a login is pending, in milliseconds.
    static constexpr std::uint64_t CheckInterval = 1000;

    // service: the hub actor "SessionService". Registers the session messages with the runtime.
    // timeLimit: the limit of each login; only tests that wait a login out give a shorter one.
    explicit SessionProxy(const ActorRef& service,
                          std::chrono::milliseconds timeLimit = CallTimeLimit);

    std::string Login(const SecureString& token) override;
    std::string LegacyLogin(const UserTokens& tokens) override;

private:
    // Runs one login's request step between its log lines: "Trying to login...", then
    // "Successfully logged in" (debug), or "Failed to login: " with the exception's report
    // (error) before the exception is rethrown unchanged.
    std::string DoLogin(const std::function<std::string()>& step);

    const std::chrono::milliseconds m_timeLimit;
};
