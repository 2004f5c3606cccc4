/*
 * Runs an actor in front of an object store that keeps a congestion window, a throttler, a latency
 * logger and an observer for downloads and another set for uploads. OnStart registers with the
 * configuration manager, and Initialize builds the windows and throttlers from the answered
 * settings, so outcome handling and window subscriptions need that step to be done. An outcome
 * moves the window of its direction; when the whole number changes, the throttler gets the new
 * limit, and so do the subscribers unless the store is lost. Simple queries are forwarded straight
 * to the store's actor.
 */
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreScheduler.h"

#include "Actors/CallActor.h"
#include "Actors/PromiseMessage.h"
#include "Actors/QueryMessage.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceBlockSize.h"
#include "Common/Log/CoalescingLogger.h"
#include "Common/Log/ThresholdLogger.h"
#include "Common/Profile/EventTracerManager.h"
#include "Common/Proxy/ProxyObserver.h"
#include "Common/Proxy/ProxyResolverBase.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ObjectStore/ObjectStoreScheduler/ClientObjectStoreSettings.h"

#include <utility>

namespace ObjectStoreSchedulerLocal {

constexpr std::uint64_t LatencySlots = 60;
constexpr double LatencyFraction = 0.99;
// Thirty minutes, in milliseconds.
constexpr std::uint64_t ErrorLogPeriodMs = 1800000;
// The aux area that travels with every block on top of its data.
constexpr std::uint64_t BlockAuxBytes = 1024;
constexpr std::uint64_t QueueTurn = 2;
// The floor of both windows: however many failures follow each other, one request may still run,
// and its success can start the window growing again.
constexpr std::uint32_t MinRequests = 1;
// Growth is slow and shrinking is fast: one failure takes a window of 32 to 16, and about 160
// successes are needed to climb back.
constexpr double DefaultIncreaseAddend = 0.1;
constexpr double DefaultDecreaseFactor = 2.0;

// Counts from the steady clock's own epoch, so a value has meaning only relative to another value
// of the same clock, not as a time of day.
std::int64_t Nanoseconds(std::chrono::steady_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// The scheduler's clock drives the latency slots and the throttlers' refills, so that a test's
// virtual time moves them together with the retry waits and the probe cycle.
class ClockedThresholdLogger : public ThresholdLogger
{
public:
    explicit ClockedThresholdLogger(std::shared_ptr<TimeProvider> clock)
        : ThresholdLogger(LatencySlots, LatencyFraction)
        , clock(std::move(clock))
    {}

    std::int64_t Now() const override { return Nanoseconds(clock->Now()); }

private:
    std::shared_ptr<TimeProvider> clock;
};

class ClockedThrottler : public Throttler
{
public:
    ClockedThrottler(Actor* owner, std::uint32_t window, std::uint64_t rate, std::uint64_t burst,
                     std::shared_ptr<TimeProvider> clock)
        : Throttler(owner, window, rate, burst, QueueTurn)
        , clock(std::move(clock))
    {}

protected:
    std::int64_t Now() const override { return Nanoseconds(clock->Now()); }

private:
    std::shared_ptr<TimeProvider> clock;
};

// Every call makes a new object, because each CongestionControl takes sole ownership of its
// strategy.
std::unique_ptr<CongestionControlStrategy> MakeStrategy(bool aimdEnabled)
{
    if (aimdEnabled)
    {
        return std::make_unique<AIMDStrategy>(DefaultIncreaseAddend, DefaultDecreaseFactor);
    }
    return std::make_unique<NoCongestionControl>();
}

} // namespace ObjectStoreSchedulerLocal

// A null clock is replaced by the steady one. Later initialisers write this->clock because the
// parameter of the same name has already been moved from, and they rely on the member being
// declared ahead of those that use it; this->errorRetryPolicy and this->proxyResolver follow the
// same pattern. The proxy resolver may be null, and its observer then gets an empty name. Windows
// and throttlers are not made here, as they depend on settings that arrive in OnStart.
ObjectStoreScheduler::ObjectStoreScheduler(
    std::string bucketName, std::string objectPrefix, ActorRef objectStore, ActorRef configManager,
    std::unique_ptr<ProxyResolverBase> proxyResolver,
    std::shared_ptr<ObjectStore::ErrorRetryPolicy> errorRetryPolicy, std::uint64_t pingInterval,
    bool aimdEnabled, std::shared_ptr<TimeProvider> clock)
    : configManager(std::move(configManager))
    , bucketName(std::move(bucketName))
    , objectPrefix(std::move(objectPrefix))
    , objectStore(std::move(objectStore))
    , pingInterval(pingInterval)
    , aimdEnabled(aimdEnabled)
    , clock(clock ? std::move(clock) : std::make_shared<SteadyTimeProvider>())
    , getLatencyLogger(
          std::make_shared<ObjectStoreSchedulerLocal::ClockedThresholdLogger>(this->clock))
    , putLatencyLogger(
          std::make_shared<ObjectStoreSchedulerLocal::ClockedThresholdLogger>(this->clock))
    , getObserver(std::make_shared<OperationObserver>(getLatencyLogger, &getStats, this->clock))
    , putObserver(std::make_shared<OperationObserver>(putLatencyLogger, &putStats, this->clock))
    , errorRetryPolicy(std::move(errorRetryPolicy))
    , retryStrategy(0, this->errorRetryPolicy, this->clock)
    , proxyResolver(std::move(proxyResolver))
    , proxyObserver(std::make_shared<ProxyObserver>(
          this->proxyResolver ? this->proxyResolver->GetName() : std::string()))
{}

ObjectStoreScheduler::~ObjectStoreScheduler() = default;

std::chrono::steady_clock::time_point ObjectStoreScheduler::Now() const
{
    return clock->Now();
}

// Queues the operation as a message to this actor instead of calling it directly, so it runs in a
// later turn and the current handler finishes first. It keeps the priority of the message being
// handled now.
void ObjectStoreScheduler::SendToSelf(SelfOperation operation)
{
    CallMethodAsync(*this, GetCurrentPriority(), GetSelf().lock(), operation);
}

// The delayed counterpart of SendToSelf. The call is wrapped by hand into a query with a promise,
// because SendDelayed takes a finished message; the priority is captured now, not when the delay
// ends.
void ObjectStoreScheduler::SendToSelfAfter(SelfOperation operation, std::uint64_t delayMs)
{
    const ActorRef self = GetSelf().lock();
    auto call = MakeMethodCall(operation);
    call->SetPriority(GetCurrentPriority());
    auto promise = std::make_unique<Promise<void>>(self);
    SendDelayed(static_cast<std::int64_t>(delayMs), self,
                std::make_unique<Query<void>>(GetSelf(), std::move(call), std::move(promise)));
}

// Start and stop ---------------------------------------------------------------------------------

void ObjectStoreScheduler::OnStart()
{
    tracer = EventTracerManager::GetTracer(GetSelf().lock()->GetName());
    // Has to come before the SetObserver calls below, since it creates the throttlers they
    // dereference.
    Initialize(FetchSettings());
    getLatencyLogger->SetLogger(&GetLogger());
    putLatencyLogger->SetLogger(&GetLogger());
    getThrottler->SetObserver(getObserver);
    putThrottler->SetObserver(putObserver);
    // Destroys a logger left from an earlier start before the next one is constructed. The
    // assignment alone would build the new one first and have both alive for a moment.
    errorLogger.reset();
    errorLogger = std::make_unique<CoalescingLogger>(&GetLogger(),
                                                     ObjectStoreSchedulerLocal::ErrorLogPeriodMs);
    // The first probe comes one full interval after the start, not at once.
    SendToSelfAfter(&ObjectStoreSchedulerBase::Ping, pingInterval);
    InitialAsyncProxyResolution();
}

Config::SettingList ObjectStoreScheduler::FetchSettings()
{
    // One call does two things: it registers this actor for the section and returns the setting
    // list that Initialize reads.
    return AwaitCall(GetCurrentPriority(), configManager, &ConfigManagerBase::RegisterActor,
                     std::string(SettingsSection));
}

void ObjectStoreScheduler::Initialize(const Config::SettingList& settings)
{
    const auto setting = [&settings](const char* name) {
        return Config::GetObjectSchedulerSetting(settings, name);
    };
    // The setting is in seconds and the retry strategy gets milliseconds, so the default of 60
    // becomes 60000. The cast comes first so that the multiplication is done in 64 bits.
    retryStrategy.SetMaxRetryTime(static_cast<std::uint64_t>(setting("RetryTimeout").AsUint32()) *
                                  1000);

    const std::uint32_t downloads = setting("MaxDownloadConns").AsUint32();
    const std::uint32_t uploads = setting("MaxUploadConns").AsUint32();
    // CongestionControl does not compare its bounds, so a maximum of 0 would give a starting
    // window of 0, below the minimum of 1. The check runs before any window or throttler is built.
    if (downloads == 0 || uploads == 0)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Cannot set 0 parallel connections to the object store."));
    }

    const Logger& logger = GetLogger();
    // With the default of 64 connections the window starts at 32 when aimdEnabled is set and at 64
    // otherwise.
    getCongestion =
        std::make_unique<CongestionControl>(ObjectStoreSchedulerLocal::MinRequests, downloads,
                                            ObjectStoreSchedulerLocal::MakeStrategy(aimdEnabled));
    const std::uint64_t downloadRate = setting("MaxDownloadRate").AsUint64();
    if (logger.IsEnabled(LogLevel::Info))
    {
        // Writes the stored number, so an unlimited rate appears as 18446744073709551615 and not
        // as a word.
        logger.Log(LogLevel::Info, "Initializing Download rate limit as ", downloadRate);
    }
    // The throttler's limit is seeded from the window, so the congestion control must exist first.
    // From then on OnOutcome carries each change of the window over to the throttler.
    getThrottler = MakeThrottler(getCongestion->GetWindow(), downloadRate);

    putCongestion =
        std::make_unique<CongestionControl>(ObjectStoreSchedulerLocal::MinRequests, uploads,
                                            ObjectStoreSchedulerLocal::MakeStrategy(aimdEnabled));
    const std::uint64_t uploadRate = setting("MaxUploadRate").AsUint64();
    if (logger.IsEnabled(LogLevel::Info))
    {
        logger.Log(LogLevel::Info, "Initializing Upload rate limit as ", uploadRate);
    }
    putThrottler = MakeThrottler(putCongestion->GetWindow(), uploadRate);

    ConfigureLatencyAlerts(settings);
}

std::shared_ptr<Throttler> ObjectStoreScheduler::MakeThrottler(std::uint32_t window,
                                                               std::uint64_t rate)
{
    // The burst is one whole block plus its aux area: with blocks of 4 MiB that is 4194304 + 1024
    // = 4195328 bytes. The throttler gets this actor as its owner and shares its clock.
    return std::make_shared<ObjectStoreSchedulerLocal::ClockedThrottler>(
        this, window, rate, FilespaceBlockSize::Get() + ObjectStoreSchedulerLocal::BlockAuxBytes,
        clock);
}

void ObjectStoreScheduler::StopChildren()
{
    errorLogger.reset();
    // Both throttlers are null until Initialize has built them, so a stop after a start that
    // failed early must not dereference them.
    if (getThrottler)
    {
        getThrottler->Stop();
    }
    if (putThrottler)
    {
        putThrottler->Stop();
    }
    proxyObserver->Stop();
    CallableActor::StopChildren();
}

// Forwarded calls --------------------------------------------------------------------------------

ObjectStore::Type ObjectStoreScheduler::GetType()
{
    // Like the other forwarded calls here, this goes to the store's actor at the current priority
    // and passes neither the throttlers nor the retry strategy.
    return AwaitCall(GetCurrentPriority(), objectStore, &ObjectStore::GetType);
}

std::string ObjectStoreScheduler::ConstructBucketName(const std::string& prefix,
                                                      const std::string& filespaceId)
{
    return AwaitCall(GetCurrentPriority(), objectStore, &ObjectStore::ConstructBucketName, prefix,
                     filespaceId);
}

ConnectionParams ObjectStoreScheduler::GetConnectionParams()
{
    return AwaitCall(GetCurrentPriority(), objectStore, &ObjectStoreConfig::GetConnectionParams);
}

void ObjectStoreScheduler::ChangedRemoteCacheConfiguration(
    const std::optional<RemoteCacheConfiguration>& configuration)
{
    AwaitCall(GetCurrentPriority(), objectStore,
              &RemoteCacheControl::ChangedRemoteCacheConfiguration, configuration);
}

RouterStats ObjectStoreScheduler::GetRouterStats() const
{
    return CallActor(GetCurrentPriority(), objectStore, &RouterStatsProvider::GetRouterStats);
}

// Events -----------------------------------------------------------------------------------------

void ObjectStoreScheduler::AddConnectionHandler(ConnectionHandler handler)
{
    connectionHandlers.Add(handler);
    // A new subscriber hears the present state at once and need not wait for the next change.
    // Every state other than Lost is reported as connected.
    handler->Handle(connectionState != Lost);
}

void ObjectStoreScheduler::RemoveConnectionHandler(ConnectionHandler handler)
{
    connectionHandlers.Remove(handler);
}

void ObjectStoreScheduler::AddGetWindowHandler(WindowHandler handler)
{
    getWindowHandlers.Add(handler);
    handler->Handle(getCongestion->GetWindow());
}

void ObjectStoreScheduler::RemoveGetWindowHandler(WindowHandler handler)
{
    getWindowHandlers.Remove(handler);
}

void ObjectStoreScheduler::AddPutWindowHandler(WindowHandler handler)
{
    putWindowHandlers.Add(handler);
    handler->Handle(putCongestion->GetWindow());
}

void ObjectStoreScheduler::RemovePutWindowHandler(WindowHandler handler)
{
    putWindowHandlers.Remove(handler);
}

// State ------------------------------------------------------------------------------------------

ObjectStoreInfo ObjectStoreScheduler::GetInfo()
{
    // Reads the congestion controls without a null check, so it needs a completed Initialize. The
    // windows are the computed ones even while the store is lost; accessible is the field that
    // tells the difference.
    ObjectStoreInfo info;
    info.accessible = connectionState != Lost;
    info.getWindow = getCongestion->GetWindow();
    info.putWindow = putCongestion->GetWindow();
    info.getMaxRequests = getCongestion->GetMaxRequests();
    info.putMaxRequests = putCongestion->GetMaxRequests();
    info.getLatencyLevel = static_cast<std::uint8_t>(getLatencyLogger->GetState());
    info.putLatencyLevel = static_cast<std::uint8_t>(putLatencyLogger->GetState());
    return info;
}

ObjectStorePerformance ObjectStoreScheduler::GetPerformance() const
{
    // The initialisers are matched by position, so their order must follow the member order of
    // ObjectStorePerformance. The result is a copy, and replacing the active counts below leaves
    // the running statistics alone. Before the throttlers exist both counts are 0.
    ObjectStorePerformance performance{getStats,      putStats,      deleteStats,     listStats,
                                       totalGetBytes, totalPutBytes, totalListEntries};
    // The statistics count attempts inside the retry loop; what runs at the store now is what
    // the throttlers have sent and not yet seen answered.
    performance.getStats.activeRequests = getThrottler ? getThrottler->GetInFlight() : 0;
    performance.putStats.activeRequests = putThrottler ? putThrottler->GetInFlight() : 0;
    return performance;
}

// Congestion feedback ----------------------------------------------------------------------------

void ObjectStoreScheduler::OnGetOutcome(OperationOutcome outcome)
{
    // Binds the shared logic to the download side. Window, throttler and subscribers must all
    // belong to the same direction, or downloads would change the limit of uploads.
    OnOutcome("GET", outcome, *getCongestion, *getThrottler, getWindowHandlers);
}

void ObjectStoreScheduler::OnPutOutcome(OperationOutcome outcome)
{
    OnOutcome("PUT", outcome, *putCongestion, *putThrottler, putWindowHandlers);
}

void ObjectStoreScheduler::OnOutcome(const char* name, OperationOutcome outcome,
                                     CongestionControl& congestion, Throttler& throttler,
                                     const EventHandlers<std::uint32_t>& handlers)
{
    // A cancelled request says nothing about how the store is coping, so it neither widens nor
    // narrows the window.
    if (outcome == OperationOutcome::Cancelled)
    {
        return;
    }
    const std::uint32_t before = congestion.GetWindow();
    // Whatever is neither cancelled nor succeeded counts as a failure and shrinks the window.
    const bool increase = outcome == OperationOutcome::Succeeded;
    if (increase)
    {
        congestion.Increase();
    }
    else
    {
        congestion.Decrease();
    }
    const std::uint32_t window = congestion.GetWindow();
    // Only the whole part matters outside: going from 32 to 32.1 reads as 32 both times and ends
    // here, while a failure at 32 gives 16 and goes on. With the fixed strategy the two values are
    // always equal.
    if (window == before)
    {
        return;
    }
    const Logger& logger = GetLogger();
    if (logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug, name,
                   increase ? " window increased to " : " window decreased to ", window);
    }
    // The throttler is updated even while the store is lost, so its limit already matches the
    // window when the connection returns.
    throttler.SetMaxInFlight(window);
    // While the store is lost its subscribers hold 0; they hear the window again when it is back.
    if (connectionState != Lost)
    {
        handlers.Notify(window);
    }
}
