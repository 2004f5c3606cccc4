#pragma once

// A stand-in for the hub session actor ("ServerSession"): it keeps heartbeat observers and tells
// them the connection state, at registration and whenever the test changes it; and it keeps
// session-token observers and tells them each token the test sets. Deregistrations can be made to
// fail, and every registration call is written to `calls` in arrival order. A single sign-on login
// keeps its pair; the password and filespace logins are the real actor's (they are refused here).
// The filespace token pair the web-service requests carry is the one the test sets
// (SetFilespaceTokens); before that the call fails as the real actor's does before a login.
// A refused session is renewed with the token the test named (renewalToken), or not at all.

#include "Actors/CallableActor.h"
#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Service/ServiceBase/Heartbeat.h"
#include "Service/ServiceBase/HeartbeatObserver.h"
#include "Service/ServiceBase/ServerSession.h"
#include "Service/ServiceBase/SessionFilespaceTokenAccessor.h"
#include "Service/ServiceBase/SessionRenewal.h"
#include "Service/ServiceBase/SessionTokenObservable.h"
#include "Service/ServiceBase/SessionTokenObserver.h"
#include "Service/ServiceBase/UserTokens.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

class ServerSessionStandIn : public CallableActor<Heartbeat, SessionTokenObservable, ServerSession,
                                                  SessionFilespaceTokenAccessor, SessionRenewal>
{
public:
    explicit ServerSessionStandIn(bool online = true)
        : online(online)
    {}

    void StopHeartbeat() override
    {
        calls.push_back("StopHeartbeat");
        SetOnline(false);
        stopped = true;
    }

    void RegisterHeartbeatObserver(const ActorRef& observer) override
    {
        calls.push_back("RegisterHeartbeatObserver");
        if (std::find(observers.begin(), observers.end(), observer) == observers.end())
        {
            observers.push_back(observer);
        }
        Tell(observer);
    }

    void DeregisterHeartbeatObserver(const ActorRef& observer) override
    {
        calls.push_back("DeregisterHeartbeatObserver");
        if (failDeregistration)
        {
            THROW_EXCEPTION(InvalidStateException("heartbeat deregistration refused"));
        }
        observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
    }

    void RegisterSessionTokenObserver(const ActorRef& observer) override
    {
        calls.push_back("RegisterSessionTokenObserver");
        if (std::find(tokenObservers.begin(), tokenObservers.end(), observer) ==
            tokenObservers.end())
        {
            tokenObservers.push_back(observer);
        }
    }

    void DeregisterSessionTokenObserver(const ActorRef& observer) override
    {
        calls.push_back("DeregisterSessionTokenObserver");
        if (failDeregistration)
        {
            THROW_EXCEPTION(InvalidStateException("token deregistration refused"));
        }
        tokenObservers.erase(std::remove(tokenObservers.begin(), tokenObservers.end(), observer),
                             tokenObservers.end());
    }

    bool SsoLogin(const UserTokens& tokens) override
    {
        calls.push_back("SsoLogin");
        ssoTokens = tokens;
        return true;
    }
    std::string PasswordLogin(const Auth::UserCredentials&) override
    {
        THROW_EXCEPTION(NotImplementedException("The stand-in session logs in by no password."));
    }
    void WebServiceLogin(const Auth::CryptoCredentials&) override
    {
        THROW_EXCEPTION(NotImplementedException("The stand-in session has no filespace login."));
    }
    SecureString GetSsoToken() const override { return ssoTokens.accessToken; }
    SecureString GetHubAccessToken() const override { return SecureString(); }
    std::string GetSessionToken() const override { return token; }

    UserTokens GetFilespaceTokens() override
    {
        if (!filespaceTokens)
        {
            THROW_EXCEPTION(InvalidSessionException("No active session"));
        }
        return *filespaceTokens;
    }

    // Written to `calls` with the refused token; the session moves to renewalToken unless the
    // refused token is not the current one, or renewalToken is empty.
    std::string RenewRefusedSession(const std::string& refusedToken) override
    {
        calls.push_back("RenewRefusedSession " + refusedToken);
        if (refusedToken == token && !renewalToken.empty())
        {
            SetSessionToken(renewalToken);
        }
        return refusedToken == token ? std::string() : token;
    }

    // Call on the session's host: the pair GetFilespaceTokens answers from now on.
    void SetFilespaceTokens(const UserTokens& tokens) { filespaceTokens = tokens; }

    // Call on the session's host: tells every heartbeat observer the new state (nobody after
    // StopHeartbeat).
    void SetOnline(bool state)
    {
        if (stopped)
        {
            return;
        }
        online = state;
        for (const ActorRef& observer : observers)
        {
            Tell(observer);
        }
    }

    // Call on the session's host: tells every session-token observer the new token.
    void SetSessionToken(const std::string& newToken)
    {
        token = newToken;
        for (const ActorRef& observer : tokenObservers)
        {
            ExternalQuery<>::SendCall(0, observer, &SessionTokenObserver::OnSessionTokenChanged,
                                      token);
        }
    }

    // The heartbeat observers.
    const std::vector<ActorRef>& Observers() const { return observers; }
    const std::vector<ActorRef>& TokenObservers() const { return tokenObservers; }

    // Both deregistrations throw InvalidStateException while set.
    bool failDeregistration = false;
    // The token a refused session is renewed with; empty: none is had.
    std::string renewalToken;
    std::vector<std::string> calls;

private:
    void Tell(const ActorRef& observer)
    {
        ExternalQuery<>::SendCall(0, observer, &HeartbeatObserver::OnHeartbeatChanged, online);
    }

    bool online;
    bool stopped = false;
    std::string token;
    UserTokens ssoTokens;
    std::optional<UserTokens> filespaceTokens;
    std::vector<ActorRef> observers;
    std::vector<ActorRef> tokenObservers;
};
