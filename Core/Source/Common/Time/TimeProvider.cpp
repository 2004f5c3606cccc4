#include "Common/Time/TimeProvider.h"

#include "Common/Utils/ClockUtils.h"

std::chrono::steady_clock::time_point SteadyTimeProvider::Now()
{
    return SteadyNow();
}
