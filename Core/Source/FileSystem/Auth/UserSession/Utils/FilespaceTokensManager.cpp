#include "FileSystem/Auth/UserSession/Utils/FilespaceTokensManager.h"

#include "Actors/Actor.h"
#include "Actors/ResumableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "FileSystem/Auth/UserSession/WebServiceLoginClient.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

namespace FilespaceTokensManagerLocal {

// How long before the access token expires it is renewed; a short lifetime is renewed at its
// half, so that a token does not count as due the moment it arrives.
std::uint64_t RenewalMarginSeconds(std::uint64_t ttlSeconds)
{
    return std::min<std::uint64_t>(300, ttlSeconds / 2);
}

// base + seconds * unitsPerSecond, or the largest value when that does not fit.
std::int64_t SaturatingDeadline(std::int64_t base, std::uint64_t seconds,
                                std::int64_t unitsPerSecond)
{
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    if (seconds > static_cast<std::uint64_t>(largest / unitsPerSecond))
    {
        return largest;
    }
    const std::int64_t span = static_cast<std::int64_t>(seconds) * unitsPerSecond;
    if (base > largest - span)
    {
        return largest;
    }
    return base + span;
}

[[noreturn]] void ThrowNoActiveSession()
{
    THROW_EXCEPTION(InvalidSessionException("No active session"));
}

} // namespace FilespaceTokensManagerLocal

namespace Auth {

FilespaceTokensManager::FilespaceTokensManager(FilespaceTokensData tokens,
                                               ActorRef webServiceClient, std::string workspaceId,
                                               std::shared_ptr<TimeProvider> steadyClock,
                                               std::shared_ptr<WallClockProvider> wallClock)
    : Logger("FilespaceTokensManager")
    , tokens(std::move(tokens))
    , webServiceClient(std::move(webServiceClient))
    , workspaceId(std::move(workspaceId))
    , renewalEvent(true)
    , steadyClock(steadyClock ? std::move(steadyClock) : std::make_shared<SteadyTimeProvider>())
    , wallClock(wallClock ? std::move(wallClock) : std::make_shared<SystemWallClockProvider>())
    , alive(std::make_shared<bool>(true))
{}

FilespaceTokensManager::~FilespaceTokensManager()
{
    *alive = false;
    if (!renewalEvent.IsSet())
    {
        const ExceptionWrapper<InvalidSessionException> error(
            InvalidSessionException("No active session"), __PRETTY_FUNCTION__, __FILE__, __LINE__);
        renewalEvent.Fail(error.CopyAsExceptionPtr());
        renewalEvent.Set();
    }
}

bool FilespaceTokensManager::IsDue()
{
    using namespace FilespaceTokensManagerLocal;
    const std::uint64_t lifetime =
        tokens.accessTokenTtl - RenewalMarginSeconds(tokens.accessTokenTtl);

    const std::int64_t steadyReceived = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            tokens.receivedSteadyTime.time_since_epoch())
                                            .count();
    const std::int64_t steadyNow =
        std::chrono::duration_cast<std::chrono::nanoseconds>(steadyClock->Now().time_since_epoch())
            .count();
    if (steadyNow >= SaturatingDeadline(steadyReceived, lifetime, 1'000'000'000))
    {
        return true;
    }
    const std::int64_t wallReceived = tokens.receivedSystemTime.time_since_epoch().count();
    const std::int64_t wallNow = wallClock->Now().time_since_epoch().count();
    return wallNow >= SaturatingDeadline(wallReceived, lifetime, 1'000'000);
}

SecureString FilespaceTokensManager::GetFilespaceToken()
{
    if (IsDue())
    {
        const std::shared_ptr<bool> liveness = alive;
        AwaitRenewFilespaceToken();
        if (!*liveness)
        {
            FilespaceTokensManagerLocal::ThrowNoActiveSession();
        }
    }
    return tokens.accessToken;
}

void FilespaceTokensManager::AwaitRenewFilespaceToken()
{
    const std::shared_ptr<bool> liveness = alive;
    if (!renewalEvent.IsSet())
    {
        Log(LogLevel::Debug, "Refresh already in progress");
        renewalEvent.Await();
        if (!*liveness)
        {
            FilespaceTokensManagerLocal::ThrowNoActiveSession();
        }
        return;
    }

    Log(LogLevel::Debug, "Refreshing filespace tokens");
    // A set event has no waiters, so replacing it loses nobody; the new one is clear and carries
    // no failure of an earlier renewal.
    renewalEvent = ActorEvent(false);
    const ScopedAction wakeWaiters([this, liveness] {
        if (*liveness)
        {
            renewalEvent.Set();
        }
    });

    FilespaceTokensData renewed;
    try
    {
        CurrentActor();
        renewed = Actor::AwaitCallAtCurrentPriority(webServiceClient,
                                                    &WebServiceLoginClient::RefreshFilespaceToken,
                                                    workspaceId, tokens.refreshToken);
    }
    catch (const UnauthorizedException& error)
    {
        if (!*liveness)
        {
            FilespaceTokensManagerLocal::ThrowNoActiveSession();
        }
        FailAllRenewTokenCallers(error);
    }
    catch (const std::exception& error)
    {
        if (!*liveness)
        {
            FilespaceTokensManagerLocal::ThrowNoActiveSession();
        }
        FailAllRenewTokenCallers(error);
    }
    // The manager may have been replaced while the request was out: its result then belongs to
    // nobody.
    if (!*liveness)
    {
        FilespaceTokensManagerLocal::ThrowNoActiveSession();
    }
    tokens = std::move(renewed);
}

template <typename T>
void FilespaceTokensManager::FailAllRenewTokenCallers(const T& error)
{
    const char* const function = __PRETTY_FUNCTION__;
    const auto wrap = [&error, function] {
        if constexpr (std::is_same_v<T, std::exception>)
        {
            // A std::exception keeps no message of its own: it travels as the report's argument.
            const auto* details = dynamic_cast<const ExceptionWrapperBase*>(&error);
            const std::string message = details != nullptr ? details->GetWhat() : error.what();
            return ExceptionWrapper<T>(error, function, __FILE__, __LINE__, message);
        }
        else
        {
            return ExceptionWrapper<T>(error, function, __FILE__, __LINE__);
        }
    };
    renewalEvent.Fail(wrap().CopyAsExceptionPtr());
    renewalEvent.Set();
    throw wrap();
}

template void FilespaceTokensManager::FailAllRenewTokenCallers(const UnauthorizedException&);
template void FilespaceTokensManager::FailAllRenewTokenCallers(const std::exception&);

void FilespaceTokensManager::InvalidateFilespaceTokenSafe()
{
    if (tokens.accessToken.empty())
    {
        return;
    }
    ExecuteSafe([this] {
        Actor::AwaitCallAtCurrentPriority(webServiceClient,
                                          &WebServiceLoginClient::InvalidateFilespaceToken,
                                          workspaceId, tokens.accessToken);
    });
}

} // namespace Auth
