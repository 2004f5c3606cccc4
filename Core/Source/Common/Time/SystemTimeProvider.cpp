/*
 * Extrapolates hub time as a base plus the steady time since the last sample; SyncHubTime and Now
 * share last, which keeps readings from falling below earlier ones.
 */
#include "Common/Time/SystemTimeProvider.h"

SystemTimeProvider::SystemTimeProvider(const std::string& name,
                                       const MonotonicClockFactory& clockFactory)
    : Logger(name)
    , clock(clockFactory(name))
{}

void SystemTimeProvider::SyncHubTime(const HubTimeInfo& sample)
{
    const std::int64_t monotonicNow = clock->Now();
    if (hubBase != 0)
    {
        // Needs the old base and sync time, so it runs before both are replaced.
        const std::int64_t reached = hubBase + (monotonicNow - clock->GetSyncTime());
        last = reached < last ? last + 1 : reached;
    }
    // Adds half the round trip: 1000 with a round trip of 40 gives 1020.
    hubBase = sample.hubTime + sample.roundTripTime / 2;
    clock->SetSyncTime(monotonicNow);
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "SyncHubTime: HubTime=[", hubBase, "], MonotonicNow=[", monotonicNow,
            "]");
    }
}

std::int64_t SystemTimeProvider::Now()
{
    const std::int64_t candidate = hubBase + (clock->Now() - clock->GetSyncTime());
    last = candidate < last ? last + 1 : candidate;
    return last;
}
