#include "Actors/ExternalQuery.h"
#include "Actors/MethodCallMessage.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/WipeMemory.h"
#include "Crypto/CryptoException.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Auth/UserSession/FilespaceLoginControl.h"
#include "Platform/Unix/ProcessTermination.h"
#include "Session/AuthProxyBase.h"
#include "Session/Authentication/ClientAuthContext.h"
#include "Session/Authentication/CryptoCredentials.h"
#include "Session/Authentication/UserCredentials.h"
#include "Session/ServerSessionActor.h"
#include "Session/SessionProxyBase.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace SessionLogins {
namespace {

// The session service hears every login at this priority, and so do the observers.
constexpr MessagePriority LoginPriority = 5;

// The period of the filespace-token check, in seconds.
std::uint64_t GetTokenRenewCheckTime()
{
    return ::IsDebugConditionSet("ServerSessionActor.TokenRenewCheckTime") ? 1 : 10;
}

bool SameToken(const SecureString& a, const SecureString& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The plain message of the exception being handled.
std::string CurrentText()
{
    return CurrentExceptionToString("", ExceptionDetails::Brief);
}

} // namespace
} // namespace SessionLogins

std::uint64_t ServerSessionActor::NowMicroseconds() const
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Now().time_since_epoch()).count());
}

bool ServerSessionActor::SsoLogin(const UserTokens& tokens)
{
    loginKind = LoginKind::SingleSignOn;
    SetSsoTokens(tokens);
    SessionLogin(tokens);
    return true;
}

std::string ServerSessionActor::PasswordLogin(const Auth::UserCredentials& credentials)
{
    loginKind = LoginKind::Password;
    ClientAuthContext context(credentials.key.name, credentials.secret);
    const std::unique_ptr<AuthChallengeParams> challenge = AwaitCall(
        GetCurrentPriority(), authProxy, &AuthProxyBase::AuthInit, context.GetAuthInitParams());
    const std::string method = challenge->loginType;
    if (method == "DEFAULT")
    {
        return method;
    }
    context.SetAuthChallenge(*challenge);
    const std::unique_ptr<AuthCompletedParams> completed = AwaitCall(
        GetCurrentPriority(), authProxy, &AuthProxyBase::AuthProof, context.GenerateAuthProof());
    if (completed->accessToken.empty() || completed->refreshToken.empty())
    {
        THROW_EXCEPTION(UnauthorizedException("Unauthorized!"));
    }
    SetHubTokens(completed->accessToken, completed->refreshToken);
    DoPasswordLogin();
    const Logger& logger = GetLogger();
    if (logger.IsEnabled(LogLevel::Notice))
    {
        logger.Log(LogLevel::Notice, "Completed ", method, " login.");
    }
    ScheduleTokenRefresh();
    return method;
}

void ServerSessionActor::WebServiceLogin(const Auth::CryptoCredentials& credentials)
{
    loginKind = LoginKind::FilespaceToken;
    try
    {
        AwaitCall(GetCurrentPriority(), loginControl, &Auth::FilespaceLoginControl::Login,
                  credentials);
    }
    // A refusal of the credentials is the caller's "Unauthorized!"; a time-out or a broken
    // connection must stay what it is, or an outage reads as wrong credentials.
    catch (const UnauthorizedException&)
    {
        THROW_EXCEPTION(UnauthorizedException("Unauthorized!"));
    }
    catch (const WrongCredentialsException&)
    {
        THROW_EXCEPTION(UnauthorizedException("Unauthorized!"));
    }
    FilespaceTokensLogin(false, true);
}

UserTokens ServerSessionActor::GetFilespaceTokens()
{
    SecureString token = AwaitCall(SessionLogins::LoginPriority, loginControl,
                                   &Auth::FilespaceLoginControl::GetActiveFilespaceToken);
    renewalIntervalS = SessionLogins::GetTokenRenewCheckTime();
    return UserTokens{SecureString(), std::move(token)};
}

void ServerSessionActor::FilespaceTokensLogin(bool afterLoss, bool atSetUp)
{
    try
    {
        // Through the virtual slot, as the web-service request headers ask it.
        const UserTokens tokens =
            static_cast<SessionFilespaceTokenAccessor*>(this)->GetFilespaceTokens();
        if (afterLoss ||
            !SessionLogins::SameToken(tokens.accessToken, filespaceTokens.accessToken) ||
            sessionToken.empty())
        {
            SessionLogin(tokens);
            filespaceTokens = tokens;
        }
    }
    catch (const UnauthorizedException&)
    {
        if (atSetUp)
        {
            // The link that asked for this login hears the refusal and fails; the process
            // (a daemon that may link again) goes on, with no check left pending.
            ++refreshGeneration;
            const Logger& logger = GetLogger();
            if (logger.IsEnabled(LogLevel::Error))
            {
                logger.Log(LogLevel::Error, "The filespace token was refused. ",
                           SessionLogins::CurrentText());
            }
            throw;
        }
        // The chain ends here, and so does the process.
        OnUnauthorizedAutomaticLogin();
        throw;
    }
    catch (const std::exception&)
    {
        const Logger& logger = GetLogger();
        if (logger.IsEnabled(LogLevel::Warning))
        {
            logger.Log(LogLevel::Warning, "Filespace token renewal failed.",
                       SessionLogins::CurrentText());
        }
        renewalIntervalS = SessionLogins::GetTokenRenewCheckTime();
        ScheduleTokenRefresh();
        throw;
    }
    renewalIntervalS = SessionLogins::GetTokenRenewCheckTime();
    ScheduleTokenRefresh();
}

void ServerSessionActor::SessionLogin(const UserTokens& tokens)
{
    if (!sessionProxy)
    {
        THROW_EXCEPTION(InvalidStateException("No session proxy!"));
    }
    std::string token = loginKind == LoginKind::FilespaceToken
                            ? AwaitCall(SessionLogins::LoginPriority, sessionProxy,
                                        &SessionProxyBase::Login, tokens.accessToken)
                            : AwaitCall(SessionLogins::LoginPriority, sessionProxy,
                                        &SessionProxyBase::LegacyLogin, tokens);
    ReplaceSecret(sessionToken, std::move(token));
    sessionRefused = false;
    PublishSessionToken();
    lastLoginTimeUs = NowMicroseconds();
}

void ServerSessionActor::SetSsoTokens(const UserTokens& tokens)
{
    if (!hubAccessToken.Subject().empty() || !hubRefreshToken.Subject().empty())
    {
        THROW_EXCEPTION(InvalidStateException("Cannot set sso tokens!"));
    }
    ssoTokens = tokens;
}

void ServerSessionActor::SetHubTokens(const SecureString& access, const SecureString& refresh)
{
    if (!ssoTokens.idToken.empty() || !ssoTokens.accessToken.empty())
    {
        THROW_EXCEPTION(InvalidStateException("Cannot set hub tokens!"));
    }
    HubToken newAccess = HubToken::Parse(access);
    HubToken newRefresh = HubToken::Parse(refresh);
    hubAccessToken = std::move(newAccess);
    hubRefreshToken = std::move(newRefresh);
}

bool ServerSessionActor::DoPasswordLogin()
{
    if (!sessionProxy)
    {
        THROW_EXCEPTION(InvalidStateException("No session proxy!"));
    }
    SessionLogin(UserTokens{hubAccessToken.Text(), SecureString()});
    return true;
}

void ServerSessionActor::RequestPasswordLoginTokenRenewal()
{
    const Logger& logger = GetLogger();
    try
    {
        RenewHubTokensAndLogin();
        renewalIntervalS = configuredRenewalIntervalS;
        if (logger.IsEnabled(LogLevel::Debug))
        {
            logger.Log(LogLevel::Debug, "Completed hub token refresh.");
        }
    }
    catch (const std::exception&)
    {
        renewalIntervalS = FailedRenewalIntervalS;
        if (logger.IsEnabled(LogLevel::Warning))
        {
            logger.Log(LogLevel::Warning, "Token renewal failed: ", SessionLogins::CurrentText());
        }
    }
    ScheduleTokenRefresh();
}

void ServerSessionActor::RenewHubTokensAndLogin()
{
    const TokensParams tokens =
        AwaitCall(SessionLogins::LoginPriority, authProxy, &AuthProxyBase::RenewTokens,
                  RenewTokensParams{hubRefreshToken.Text()});
    SetHubTokens(tokens.accessToken, tokens.refreshToken);
    DoPasswordLogin();
}

void ServerSessionActor::ScheduleTokenRefresh()
{
    ++refreshGeneration;
    const Logger& logger = GetLogger();
    if (logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug, "Scheduling next token refresh after ",
                   std::to_string(renewalIntervalS), " seconds.");
    }
    const std::uint64_t delayMs =
        renewalIntervalS > std::numeric_limits<std::uint64_t>::max() / 1000
            ? std::numeric_limits<std::uint64_t>::max()
            : renewalIntervalS * 1000;
    SendToSelfLater(delayMs, SessionLogins::LoginPriority,
                    MakeMethodCall(&HeartbeatAux::OnTokenRefreshDue, refreshGeneration));
}

void ServerSessionActor::OnTokenRefreshDue(std::uint64_t generation)
{
    if (generation != refreshGeneration)
    {
        return;
    }
    switch (loginKind)
    {
    case LoginKind::FilespaceToken:
        try
        {
            FilespaceTokensLogin();
        }
        catch (const std::exception&)
        {
            // Logged where it happened; the next check is scheduled unless the process ends.
        }
        break;
    case LoginKind::Password:
        RequestPasswordLoginTokenRenewal();
        break;
    case LoginKind::None:
    case LoginKind::SingleSignOn:
        break;
    }
}

bool ServerSessionActor::IsLoginNeeded() const
{
    if (::IsDebugConditionSet("ServerSessionActor.DontSkipLogin"))
    {
        return true;
    }
    if (loginKind == LoginKind::FilespaceToken || sessionRefused)
    {
        return true;
    }
    return lastLoginTimeUs + renewalIntervalS * 1000000 < NowMicroseconds();
}

bool ServerSessionActor::Relogin()
{
    if (loginKind == LoginKind::FilespaceToken)
    {
        try
        {
            FilespaceTokensLogin(true);
            return true;
        }
        catch (const std::exception&)
        {
            return false;
        }
    }
    try
    {
        switch (loginKind)
        {
        case LoginKind::Password:
            RenewHubTokensAndLogin();
            break;
        case LoginKind::SingleSignOn:
            SessionLogin(ssoTokens);
            break;
        case LoginKind::None:
        case LoginKind::FilespaceToken:
            break;
        }
        return true;
    }
    catch (...)
    {
        const Logger& logger = GetLogger();
        if (logger.IsEnabled(LogLevel::Debug))
        {
            logger.Log(LogLevel::Debug, CurrentExceptionToString("Session login failed: "));
        }
        return false;
    }
}

void ServerSessionActor::OnUnauthorizedAutomaticLogin()
{
    ++refreshGeneration;
    const std::string text = SessionLogins::CurrentText();
    const Logger& logger = GetLogger();
    if (logger.IsEnabled(LogLevel::Fatal))
    {
        logger.Log(LogLevel::Fatal, "Unauthorized automatic login. ", text);
    }
    // The hook decides how the process ends; when it returns, the caller still hears the refusal.
    try
    {
        TerminateProcessOnce(text);
    }
    catch (const std::exception& failure)
    {
        if (logger.IsEnabled(LogLevel::Error))
        {
            logger.Log(LogLevel::Error, "Could not request the termination: ", failure.what());
        }
    }
}
