#include "Session/ServerSessionActor.h"

#include "Actors/CallActor.h"
#include "Actors/ExternalQuery.h"
#include "Actors/MethodCallMessage.h"
#include "Actors/ResumableActorHostBase.h"
#include "Actors/TcpTransport/TcpHost.h"
#include "Actors/TcpTransport/TcpTransport.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Proxy/Utils.h"
#include "Common/Utils/WipeMemory.h"
#include "DevSupport/DebugPointManager.h"
#include "Service/ServiceBase/HeartbeatObserver.h"
#include "Service/ServiceBase/SessionTokenObserver.h"
#include "Session/ServerInfoDiscovererBase.h"

#include <Poco/URI.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace SessionHeartbeat {
namespace {

// The check interval after a failed re-login on reconnection, in seconds.
std::uint64_t GetFailedLoginConnCheckInterval()
{
    return IsDebugConditionSet("ServerSessionActor.FailedLoginConnCheckInterval") ? 1 : 60;
}

void RemoveAll(std::vector<ActorRef>& list, const ActorRef& observer)
{
    list.erase(std::remove(list.begin(), list.end(), observer), list.end());
}

bool AppendOnce(std::vector<ActorRef>& list, const ActorRef& observer)
{
    if (std::find(list.begin(), list.end(), observer) != list.end())
    {
        return false;
    }
    list.push_back(observer);
    return true;
}

// Whether two connected readings are of two different connections.
bool IsReplaced(const TcpConnectionStatistics& before, const TcpConnectionStatistics& now)
{
    return before.state == ConnectionState::Connected &&
           (before.localEndpoint != now.localEndpoint ||
            before.remoteEndpoint.endpoint != now.remoteEndpoint.endpoint);
}

std::int64_t ToDelay(std::uint64_t ms)
{
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max()));
}

} // namespace
} // namespace SessionHeartbeat

ServerSessionActor::ServerSessionActor(TcpTransport* transport, std::string hubId,
                                       const ActorRefWeak& discoverer, ActorRef sessionProxy,
                                       ActorRef authProxy, ActorRef loginControl,
                                       const Poco::Util::AbstractConfiguration* configuration)
    : hubId(std::move(hubId))
    , discoverer(discoverer)
    , sessionProxy(std::move(sessionProxy))
    , authProxy(std::move(authProxy))
    , loginControl(std::move(loginControl))
{
    if (transport != nullptr)
    {
        hubHost = transport->GetHost(Poco::URI("actor.tcp://" + this->hubId));
    }
    lastStatistics.localEndpoint = {boost::asio::ip::address_v4::any(), 0};
    lastStatistics.remoteEndpoint.endpoint = {boost::asio::ip::address_v4::any(), 0};
    if (configuration != nullptr)
    {
        // Seconds, as the renewal interval; a zero would make the checks spin.
        baseCheckIntervalMs =
            1000 *
            std::max<std::uint64_t>(1, configuration->getUInt64("heartbeat.connCheckInterval", 2));
        configuredRenewalIntervalS = std::max<std::uint64_t>(
            1, configuration->getUInt64("scram.renewTokenInterval", DefaultRenewalIntervalS));
        renewalIntervalS = configuredRenewalIntervalS;
    }
    currentCheckIntervalMs = baseCheckIntervalMs;
}

ServerSessionActor::~ServerSessionActor()
{
    WipeMemory(sessionToken);
}

void ServerSessionActor::OnStart()
{
    if (hubHost)
    {
        ScheduleNetworkCheck();
        return;
    }
    // The direct road: nothing to watch, so the hub counts as reachable and nobody is told.
    connected = true;
}

void ServerSessionActor::OnStop()
{
    stopping = true;
    if (!heartbeatObservers.empty())
    {
        try
        {
            stopSignal.Await();
        }
        catch (const std::exception& error)
        {
            const Logger& logger = GetLogger();
            if (logger.IsEnabled(LogLevel::Warning))
            {
                logger.Log(LogLevel::Warning,
                           "Stopped waiting for the heartbeat observers: ", error.what());
            }
        }
    }
    heartbeatObservers.clear();
    CallableActor::StopChildren();
}

void ServerSessionActor::SendToSelfLater(std::uint64_t delayMs, MessagePriority priority,
                                         std::unique_ptr<MethodCallBase> call)
{
    // Through the weak self reference: a timer must not keep a stopped actor reachable.
    const ActorRef self = GetSelf().lock();
    if (!self)
    {
        return;
    }
    call->SetPriority(priority);
    SendDelayed(SessionHeartbeat::ToDelay(delayMs), self,
                std::make_unique<ExternalQuery<void>>(std::move(call)));
}

void ServerSessionActor::ScheduleNetworkCheck()
{
    SendToSelfLater(currentCheckIntervalMs, GetCurrentPriority(),
                    MakeMethodCall(&HeartbeatAux::CheckNetworkStatus));
}

void ServerSessionActor::CheckNetworkStatus()
{
    try
    {
        UpdateConnectionState();
    }
    catch (const std::exception&)
    {
        const Logger& logger = GetLogger();
        if (logger.IsEnabled(LogLevel::Debug))
        {
            logger.Log(LogLevel::Debug, "Check network status failed: ",
                       CurrentExceptionToString("", ExceptionDetails::Brief));
        }
        SetHeartbeatState(false);
    }
    // Without a host the checks run only to log in again after a refused session.
    if (hubHost || sessionRefused)
    {
        ScheduleNetworkCheck();
    }
}

void ServerSessionActor::UpdateConnectionState()
{
    if (!hubHost)
    {
        // The direct road is always up: a session lost on it comes back by a login alone.
        if (sessionRefused)
        {
            SetHeartbeatState(true);
        }
        return;
    }
    const TcpConnectionStatistics previous = lastStatistics;
    lastStatistics = hubHost->GetActivePathStatistics();
    const bool up = lastStatistics.state == ConnectionState::Connected;
    if (up && connected && !stopped && SessionHeartbeat::IsReplaced(previous, lastStatistics) &&
        !OnConnectionReplaced())
    {
        return;
    }
    if (!up)
    {
        hubHost->Reconnect();
        if (hubHost->GetActivePathStatistics().state != ConnectionState::Connected)
        {
            if (const ActorRef found = discoverer.lock())
            {
                const Logger& logger = GetLogger();
                if (logger.IsEnabled(LogLevel::Debug))
                {
                    logger.Log(LogLevel::Debug, "Triggering server discovery ...");
                }
                // Its answer is not waited for: the next check sees what it found.
                CallMethodAsync(*this, GetCurrentPriority(), found,
                                &ServerInfoDiscovererBase::DiscoverServerInfo);
            }
        }
    }
    // A reconnect begun above shows in the next check at the earliest.
    SetHeartbeatState(up);
}

void ServerSessionActor::SetHeartbeatState(bool up)
{
    if (up == connected || stopped)
    {
        return;
    }
    if (up)
    {
        if (!OnConnectionRestored())
        {
            return;
        }
    }
    else
    {
        if (loginKind == LoginKind::FilespaceToken)
        {
            // The check pending now would log in while the hub is gone; the re-login on
            // reconnection starts a new chain.
            ++refreshGeneration;
        }
        const Logger& logger = GetLogger();
        if (logger.IsEnabled(LogLevel::Warning))
        {
            logger.Log(LogLevel::Warning, "Heartbeat lost.");
        }
    }
    connected = up;
    noChangeYet = false;
    TellHeartbeatObservers();
}

bool ServerSessionActor::OnConnectionRestored()
{
    const Logger& logger = GetLogger();
    // A session the hub refused before the first check is logged in again all the same.
    if (!noChangeYet || sessionRefused)
    {
        if (IsLoginNeeded() && !Relogin())
        {
            currentCheckIntervalMs = SessionHeartbeat::GetFailedLoginConnCheckInterval() * 1000;
            return false;
        }
        if (logger.IsEnabled(LogLevel::Notice))
        {
            logger.Log(LogLevel::Notice, "Heartbeat restored.");
        }
    }
    if (logger.IsEnabled(LogLevel::Notice))
    {
        const auto& local = lastStatistics.localEndpoint;
        logger.Log(LogLevel::Notice, "Server connection set to: ", EndpointToString(local), " -> ",
                   lastStatistics.remoteEndpoint.name);
    }
    currentCheckIntervalMs = baseCheckIntervalMs;
    return true;
}

bool ServerSessionActor::OnConnectionReplaced()
{
    // The transport reconnected between two checks, so no check saw the loss; the hub may have
    // dropped the session with the old connection all the same.
    const Logger& logger = GetLogger();
    if (logger.IsEnabled(LogLevel::Notice))
    {
        logger.Log(LogLevel::Notice,
                   "Server connection replaced: ", EndpointToString(lastStatistics.localEndpoint),
                   " -> ", lastStatistics.remoteEndpoint.name);
    }
    if (IsLoginNeeded() && !Relogin())
    {
        SetHeartbeatState(false);
        currentCheckIntervalMs = SessionHeartbeat::GetFailedLoginConnCheckInterval() * 1000;
        return false;
    }
    return true;
}

std::string ServerSessionActor::RenewRefusedSession(const std::string& refusedToken)
{
    if (refusedToken != sessionToken)
    {
        // Renewed already, by another refusal or a refresh.
        return sessionToken;
    }
    if (stopped || stopping)
    {
        return {};
    }
    if (renewingSession)
    {
        renewalDone.Await();
        return sessionToken == refusedToken ? std::string() : sessionToken;
    }
    const Logger& logger = GetLogger();
    if (logger.IsEnabled(LogLevel::Notice))
    {
        logger.Log(LogLevel::Notice, "The hub refused the session: logging in again.");
    }
    renewingSession = true;
    const bool loggedIn = Relogin();
    renewingSession = false;
    renewalDone.NotifyAll();
    if (loggedIn && sessionToken != refusedToken)
    {
        return sessionToken;
    }
    // No usable session: the proxies must not go on sending with a dead token, and the state
    // shown must say so. The checks log in again, as after a lost connection.
    const bool wasRefused = sessionRefused;
    sessionRefused = true;
    SetHeartbeatState(false);
    currentCheckIntervalMs = SessionHeartbeat::GetFailedLoginConnCheckInterval() * 1000;
    if (!hubHost && !wasRefused)
    {
        ScheduleNetworkCheck();
    }
    return {};
}

void ServerSessionActor::TellHeartbeatObservers()
{
    // A copy: an observer may deregister while the calls go out.
    const std::vector<ActorRef> observers = heartbeatObservers;
    for (const ActorRef& observer : observers)
    {
        CallActorNoWait(GetCurrentPriority(), observer, &HeartbeatObserver::OnHeartbeatChanged,
                        connected);
    }
}

void ServerSessionActor::StopHeartbeat()
{
    const Logger& logger = GetLogger();
    if (logger.IsEnabled(LogLevel::Notice))
    {
        logger.Log(LogLevel::Notice, "Heartbeat stopped explicitly.");
    }
    SetHeartbeatState(false);
    stopped = true;
}

void ServerSessionActor::RegisterHeartbeatObserver(const ActorRef& observer)
{
    if (!observer || !SessionHeartbeat::AppendOnce(heartbeatObservers, observer))
    {
        return;
    }
    if (!noChangeYet)
    {
        CallActorNoWait(GetCurrentPriority(), observer, &HeartbeatObserver::OnHeartbeatChanged,
                        connected);
    }
}

void ServerSessionActor::DeregisterHeartbeatObserver(const ActorRef& observer)
{
    SessionHeartbeat::RemoveAll(heartbeatObservers, observer);
    if (heartbeatObservers.empty() && stopping)
    {
        stopSignal.NotifyAll();
    }
}

void ServerSessionActor::RegisterSessionTokenObserver(const ActorRef& observer)
{
    if (observer)
    {
        SessionHeartbeat::AppendOnce(sessionTokenObservers, observer);
    }
}

void ServerSessionActor::DeregisterSessionTokenObserver(const ActorRef& observer)
{
    SessionHeartbeat::RemoveAll(sessionTokenObservers, observer);
}

void ServerSessionActor::PublishSessionToken()
{
    const std::vector<ActorRef> observers = sessionTokenObservers;
    FutureList futures;
    for (const ActorRef& observer : observers)
    {
        futures.push_back(CallMethodAsync(
            *this, 5, observer, &SessionTokenObserver::OnSessionTokenChanged, sessionToken));
    }
    if (!futures.empty())
    {
        // Their outcomes are not looked at: an observer that failed to take the token is no
        // reason to fail the login.
        GetHost()->AsResumableHost()->AwaitAll(std::make_unique<FutureList>(std::move(futures)));
    }
}
