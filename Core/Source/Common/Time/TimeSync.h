#pragma once

#include "Common/Time/HubTimeInfo.h"

// Receiver of hub time samples: the time-sync service calls every registered receiver with each
// new sample. Holders of a SystemTimeProvider implement it by passing the sample on.
class TimeSync
{
public:
    virtual ~TimeSync() = default;

    virtual void SyncHubTime(const HubTimeInfo& sample) = 0;
};
