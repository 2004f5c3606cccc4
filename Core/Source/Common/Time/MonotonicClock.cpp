/*
 * Implements the default clock: the steady reading comes from SteadyNowMicroseconds, while the
 * sync time is a stored value that Now never consults.
 */
#include "Common/Time/MonotonicClock.h"

#include "Common/Utils/ClockUtils.h"

std::int64_t MonotonicClock::Now()
{
    return SteadyNowMicroseconds();
}

std::int64_t MonotonicClock::GetSyncTime()
{
    return syncTime;
}

void MonotonicClock::SetSyncTime(std::int64_t syncTime)
{
    this->syncTime = syncTime;
}

std::unique_ptr<MonotonicClockBase> CreateMonotonicClock(const std::string& /*name*/)
{
    return std::make_unique<MonotonicClock>();
}
