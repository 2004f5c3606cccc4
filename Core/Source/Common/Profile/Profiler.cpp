/*
 * Updates duration statistics one measurement at a time, without storing the measurements. Each
 * method holds the mutex for its whole body, so one call sees a consistent set of fields, while
 * two successive getters may straddle an Add.
 */
#include "Common/Profile/Profiler.h"

#include <algorithm>
#include <cmath>

void Profiler::Reset()
{
    std::lock_guard lock(mutex);
    count = 0;
    total = 0;
    // The extremes start at the opposite limits, so the first Add replaces both.
    maximum = INT64_MIN;
    minimum = INT64_MAX;
    mean = 0;
    sumOfSquares = 0;
}

void Profiler::Add(int64_t nanoseconds)
{
    std::lock_guard lock(mutex);
    total += nanoseconds;
    count += 1;
    maximum = std::max(maximum, nanoseconds);
    minimum = std::min(minimum, nanoseconds);
    const auto value = static_cast<double>(nanoseconds);
    if (count == 1)
    {
        mean = value;
        sumOfSquares = 0;
        return;
    }
    const double oldMean = mean;
    mean = oldMean + (value - oldMean) / static_cast<double>(count);
    // Needs both the old and the new mean. For 10, 20, 30 the mean goes 10, 15, 20 and the sum 0,
    // 50, 200, giving a deviation of sqrt(200 / 2) = 10.
    sumOfSquares += (value - mean) * (value - oldMean);
}

uint64_t Profiler::GetCount() const
{
    std::lock_guard lock(mutex);
    return count;
}

int64_t Profiler::GetTotal() const
{
    std::lock_guard lock(mutex);
    return total;
}

int64_t Profiler::GetMax() const
{
    std::lock_guard lock(mutex);
    return count == 0 ? 0 : maximum;
}

int64_t Profiler::GetMin() const
{
    std::lock_guard lock(mutex);
    return count == 0 ? 0 : minimum;
}

int64_t Profiler::GetAverage() const
{
    std::lock_guard lock(mutex);
    // The cast keeps the division signed; with an unsigned count, a negative total would be
    // converted to a huge value.
    return count == 0 ? 0 : total / static_cast<int64_t>(count);
}

int64_t Profiler::GetStandardDeviation() const
{
    std::lock_guard lock(mutex);
    if (count < 2)
    {
        return 0;
    }
    return std::llround(std::sqrt(sumOfSquares / static_cast<double>(count - 1)));
}
