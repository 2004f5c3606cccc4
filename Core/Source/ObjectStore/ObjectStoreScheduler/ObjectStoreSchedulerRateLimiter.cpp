#include "ObjectStore/ObjectStoreScheduler/ObjectStoreScheduler.h"

// The throttlers do not measure time themselves: this clock refills their byte budgets every
// clockTickInterval while either of them has requests waiting or a budget below its cap, and for
// 5 seconds after; then it stops until the next throttled operation starts it again.

void ObjectStoreScheduler::StartRateLimiter()
{
    if (clockTickScheduled)
    {
        return;
    }
    if (!rateLimiterStarted)
    {
        rateLimiterStarted = true;
        if (GetLogger().IsEnabled(LogLevel::Trace))
        {
            GetLogger().Log(LogLevel::Trace, "Rate limiter started.");
        }
    }
    clockTickScheduled = true;
    SendToSelfAfter(&ObjectStoreSchedulerBase::ClockTick, clockTickInterval);
}

void ObjectStoreScheduler::ClockTick()
{
    clockTickScheduled = false;
    bool keep = false;
    try
    {
        // Both are ticked whatever the first answers.
        keep = getThrottler->Tick() || keep;
        keep = putThrottler->Tick() || keep;
    }
    catch (...)
    {
        // A failed tick keeps the clock going: the budgets must still be refilled.
        StartRateLimiter();
        throw;
    }
    if (keep)
    {
        StartRateLimiter();
        return;
    }
    rateLimiterStarted = false;
    if (GetLogger().IsEnabled(LogLevel::Trace))
    {
        GetLogger().Log(LogLevel::Trace, "Rate limiter stopped.");
    }
}
