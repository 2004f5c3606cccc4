#include "Service/TimeSyncService/TimeSyncActor.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "Service/TimeSyncService/TimeSyncBase.h"

TimeSyncActor::TimeSyncActor(const ActorRef& proxy, std::int64_t syncPeriod)
    : proxy(proxy)
    , syncPeriod(syncPeriod)
    , firstSyncBackOff(std::chrono::milliseconds(FirstRetryDelayMs),
                       std::chrono::milliseconds(MaximumRetryDelayMs), 0)
{}

void TimeSyncActor::RegisterHubTimeHandler(const HubTimeHandler& handler)
{
    handlers.Add(handler);
    if (lastSample)
    {
        Deliver(*lastSample);
    }
}

void TimeSyncActor::DeregisterHubTimeHandler(const HubTimeHandler& handler)
{
    handlers.Remove(handler);
}

void TimeSyncActor::Sync()
{
    // Also while a failure passes: the series of synchronisations never ends on its own. Without
    // any sample yet the clocks run on the machine's time, so the next try comes soon.
    const ScopedAction next([this] {
        ScheduleNextSync(lastSample ? syncPeriod * 1000 : firstSyncBackOff.NextDelay());
    });
    const HubTimeInfo sample = AwaitCall(GetCurrentPriority(), proxy, &TimeSyncBase::GetTime);
    lastSample = sample;
    Deliver(sample);
}

void TimeSyncActor::OnStart()
{
    try
    {
        Sync();
    }
    catch (const std::exception&)
    {
        // The filespace works on the machine's clock meanwhile; the retries are scheduled.
        if (GetLogger().IsEnabled(LogLevel::Warning))
        {
            GetLogger().Log(LogLevel::Warning, "The first hub time sync failed, retrying: ",
                            CurrentExceptionToString("", ExceptionDetails::Brief));
        }
    }
}

void TimeSyncActor::Deliver(const HubTimeInfo& sample) const
{
    // The subscribers are independent clocks: one that fails must not leave the others behind
    // the hub.
    handlers.NotifyEach(
        [this](const std::exception_ptr& error) {
            GetLogger().Log(LogLevel::Error, "A hub time handler failed: ",
                            ExceptionToString(error, "", ExceptionDetails::Level::Brief));
        },
        sample);
}

void TimeSyncActor::ScheduleNextSync(std::int64_t delayMs)
{
    // Runs in a destructor, possibly while an exception passes, so it must not throw; an actor
    // outside an actor system has no timer to schedule on.
    ExecuteSafe([this, delayMs] {
        const ActorRef self = GetSelf().lock();
        SendDelayed(delayMs, self,
                    MakeCallQuery(GetCurrentPriority(), self, &TimeSyncActorBase::Sync));
    });
}
