#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Proxy/ProxyObserver.h"
#include "Common/Proxy/ProxyResolverBase.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/ObjectStoreScheduler/ConnectionParamsProxy.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreScheduler.h"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>

namespace ObjectStoreSchedulerConnectionLocal {

// A resolution that found no proxy is started again only after this long, so that a store that
// stays lost does not keep the resolver busy.
constexpr std::chrono::nanoseconds ResolutionInterval(11000000000);

// How soon a switch looks again when the observer's report has outrun the first answer it
// announces.
constexpr std::uint64_t FirstAnswerPollMs = 100;

} // namespace ObjectStoreSchedulerConnectionLocal

void ObjectStoreScheduler::SetConnectionState(OperationOutcome outcome, std::uint64_t generation)
{
    if (outcome == OperationOutcome::Cancelled)
    {
        return;
    }
    const ConnectionState state = outcome == OperationOutcome::Succeeded ? Established : Lost;
    // A report of an operation started before the latest Reconfigure tells nothing about the
    // proxy in force now.
    const auto proxyStepDue = [this, generation] {
        return enabled && proxyResolver && generation == configGeneration;
    };
    if (state == connectionState)
    {
        if (state == Lost && proxyStepDue())
        {
            ScheduleProxyReconfiguration();
        }
        return;
    }
    const ConnectionState previous = connectionState;
    connectionState = state;
    if (previous == Unknown && state == Established)
    {
        return;
    }
    const Logger& logger = GetLogger();
    if (state == Established)
    {
        if (logger.IsEnabled(LogLevel::Notice))
        {
            logger.Log(LogLevel::Notice, "Connection to ObjectStore established.");
        }
        getWindowHandlers.Notify(getCongestion->GetWindow());
        putWindowHandlers.Notify(putCongestion->GetWindow());
        connectionHandlers.Notify(true);
        return;
    }
    if (logger.IsEnabled(LogLevel::Warning))
    {
        logger.Log(LogLevel::Warning, "Connection to ObjectStore lost.");
    }
    getWindowHandlers.Notify(0);
    putWindowHandlers.Notify(0);
    getThrottler->FailAll(ObjectStoreInaccessibleException());
    putThrottler->FailAll(ObjectStoreInaccessibleException());
    if (proxyStepDue())
    {
        ScheduleProxyReconfiguration();
    }
    connectionHandlers.Notify(false);
}

void ObjectStoreScheduler::Connect()
{
    if (enabled)
    {
        return;
    }
    const Logger& logger = GetLogger();
    if (logger.IsEnabled(LogLevel::Warning))
    {
        logger.Log(LogLevel::Warning, "Connecting to the object store...");
    }
    enabled = true;
    retryStrategy.enabled = true;
    CheckConnectionState();
}

void ObjectStoreScheduler::Disconnect()
{
    if (!enabled)
    {
        return;
    }
    const Logger& logger = GetLogger();
    if (logger.IsEnabled(LogLevel::Warning))
    {
        logger.Log(LogLevel::Warning, "Disconnecting from the object store.");
    }
    enabled = false;
    retryStrategy.enabled = false;
    SetConnectionState(OperationOutcome::Failed, 0);
}

void ObjectStoreScheduler::ResetConnections()
{
    const Logger& logger = GetLogger();
    if (logger.IsEnabled(LogLevel::Notice))
    {
        logger.Log(LogLevel::Notice, "Network path changed, resetting object store connections");
    }
    AwaitCall(GetCurrentPriority(), objectStore, &ObjectStoreConfig::ResetConnections);
}

void ObjectStoreScheduler::InitialAsyncProxyResolution()
{
    if (!proxyResolver)
    {
        return;
    }
    // The observer calls back on its own thread: the scheduler is reached by a message only, and
    // through a weak reference, so that the observer never keeps a stopped scheduler alive.
    proxyObserver->Start([self = GetSelf()](const boost::asio::ip::tcp::endpoint&) {
        if (const ActorRef scheduler = self.lock())
        {
            ExternalQuery<>::SendCall(0, scheduler,
                                      &ObjectStoreSchedulerBase::ScheduleProxyReconfiguration);
        }
    });
    const ConnectionParams params =
        AwaitCall(GetCurrentPriority(), objectStore, &ObjectStoreConfig::GetConnectionParams);
    const std::string url = MakeEndpointUrl(params);
    proxyResolver->ResolveAsync(url, proxyObserver);
    lastProxyResolution = Now();
    // The store was built without the proxies being found now; its first request waits for
    // them. The observer's report comes within the helper's time limit, and the switch it
    // brings lets the requests go, through the proxy found or, without one, direct.
    awaitingFirstProxy = proxyResolver->AwaitsFirstAnswer(url);
    const Logger& logger = GetLogger();
    if (awaitingFirstProxy && logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug, "Waiting for the proxies of ", url,
                   " before the first request");
    }
}

void ObjectStoreScheduler::AwaitFirstProxy()
{
    while (awaitingFirstProxy)
    {
        firstProxyAnswered.Await();
    }
}

void ObjectStoreScheduler::ReleaseFirstProxyWaiters()
{
    if (!awaitingFirstProxy)
    {
        return;
    }
    awaitingFirstProxy = false;
    firstProxyAnswered.NotifyAll();
}

void ObjectStoreScheduler::ScheduleProxyReconfiguration()
{
    if (proxyReconfigurationPending)
    {
        return;
    }
    SendToSelf(&ObjectStoreSchedulerBase::TryReconfigureProxySettings);
    proxyReconfigurationPending = true;
}

void ObjectStoreScheduler::TryReconfigureProxySettings()
{
    // Whatever happens below, the requests held back for the first proxies go on afterwards,
    // unless the answer is still out.
    bool answerOut = false;
    const ScopedAction done([this, &answerOut] {
        proxyReconfigurationPending = false;
        if (!answerOut)
        {
            ReleaseFirstProxyWaiters();
        }
    });
    ConnectionParams params =
        AwaitCall(GetCurrentPriority(), objectStore, &ObjectStoreConfig::GetConnectionParams);
    if (connectionState == Established || !enabled || !proxyResolver)
    {
        return;
    }
    const std::string url = MakeEndpointUrl(params);
    if (awaitingFirstProxy && proxyResolver->AwaitsFirstAnswer(url))
    {
        answerOut = true;
        SendToSelfAfter(&ObjectStoreSchedulerBase::ScheduleProxyReconfiguration,
                        ObjectStoreSchedulerConnectionLocal::FirstAnswerPollMs);
        return;
    }
    if (proxyResolver->HasMoreProxies(url))
    {
        const TcpProxyConfig proxy = proxyResolver->GetNextProxy(url);
        if (ApplyProxyToConnectionParams(proxy, params, GetLogger()))
        {
            Reconfigure(params);
        }
    }
    else if (Now() - lastProxyResolution >= ObjectStoreSchedulerConnectionLocal::ResolutionInterval)
    {
        proxyResolver->ResolveAsync(url, proxyObserver);
        lastProxyResolution = Now();
    }
}
