#pragma once

#include <cstdint>

// One sample of the hub's time, as the hub's time-sync service reports it.
struct HubTimeInfo
{
    // The hub's time, microseconds since 1970.
    std::int64_t hubTime = 0;
    // Round trip of the request that fetched the sample, microseconds on the steady clock.
    std::int64_t roundTripTime = 0;
};
