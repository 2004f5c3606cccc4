/*
 * Reads the real clocks behind the two provider interfaces; wall time is cut to whole microseconds
 * to fit TimePoint.
 */
#include "Common/Time/TimeProvider.h"

#include "Common/Utils/ClockUtils.h"

std::chrono::steady_clock::time_point SteadyTimeProvider::Now()
{
    return SteadyNow();
}

WallClockProvider::TimePoint SystemWallClockProvider::Now()
{
    return std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now());
}
