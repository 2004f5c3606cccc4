#include "MetaStore/MetaStoreSynchronizer/SyncProgress.h"

#include <algorithm>
#include <cmath>

namespace {
// The one with the lower counter; `first` on a tie.
const Version& LowerCounter(const Version& first, const Version& second)
{
    return second.GetCounter() < first.GetCounter() ? second : first;
}
} // namespace

void SyncProgress::Begin(const Version& startTime, const Version& current, const Version& localTime)
{
    start = startTime;
    target = current;
    local = localTime;
    base = localTime.GetCounter() < startTime.GetCounter() ? localTime : startTime;
    Recompute();
}

void SyncProgress::OnFetch(const Version& startTime, const Version& current)
{
    start = startTime;
    if (percent == 100)
    {
        base = LowerCounter(start, local);
    }
    target = current;
    Recompute();
}

void SyncProgress::SetLocal(const Version& localTime)
{
    local = localTime;
    Recompute();
}

void SyncProgress::Finish()
{
    local = target;
    Recompute();
}

void SyncProgress::Recompute()
{
    const std::uint64_t from = base.GetCounter();
    const std::uint64_t to = target.GetCounter();
    if (from < to)
    {
        // A local time at or below the base (a rewind) is no progress, not an unsigned wrap.
        const std::uint64_t done = local.GetCounter() > from ? local.GetCounter() - from : 0;
        const float ratio = static_cast<float>(done) * 100.0F / static_cast<float>(to - from);
        percent = static_cast<std::int32_t>(std::min(100.0F, std::ceil(ratio)));
    }
    else
    {
        percent = 100;
    }
    logger.Log(LogLevel::Trace, "Current sync status: ", percent);
    if (percent == 100)
    {
        base = LowerCounter(start, local);
    }
}
