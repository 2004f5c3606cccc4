#pragma once

#include "Common/Log/Logger.h"
#include "Common/Time/HubTimeInfo.h"
#include "Common/Time/MonotonicClock.h"

#include <cstdint>
#include <memory>
#include <string>

// A clock that runs on hub time: hub time samples set its base, the steady clock moves it on
// between samples, and its readings never go backwards, not even after a sample that sets the
// hub time back. Before the first sample it reads the steady clock's microseconds.
// Not thread-safe: the owner serialises SyncHubTime and Now.
class SystemTimeProvider : public Logger
{
public:
    // The logger is named name; the clock is clockFactory(name).
    SystemTimeProvider(const std::string& name, const MonotonicClockFactory& clockFactory);

    // Takes a new sample: from now on hub time is sample.hubTime + sample.roundTripTime / 2 plus
    // the steady time elapsed since this call. The hub time reached under the earlier sample is
    // kept as a floor for later readings.
    void SyncHubTime(const HubTimeInfo& sample);

    // Current hub time in microseconds since 1970. Never less than an earlier result; while the
    // computed hub time lies behind a result already handed out, each call returns the last
    // result plus 1.
    std::int64_t Now();

private:
    std::unique_ptr<MonotonicClockBase> clock;
    std::int64_t last = 0;
    std::int64_t hubBase = 0;
};
