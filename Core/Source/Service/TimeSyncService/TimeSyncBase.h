#pragma once

#include "Common/Time/HubTimeInfo.h"

// What the time-sync proxy ("TimeSyncProxy") offers its one caller, the time-sync actor.
class TimeSyncBase
{
public:
    virtual ~TimeSyncBase() = default;

    // One sample of the hub's clock: the hub time the service answered, unchanged, and the round
    // trip of the call on the client's steady clock. Throws what the proxy template throws for a
    // failed call (TransportException, TimeoutException, ClientVersionException, the hub's error
    // types, ActorStoppedException), and InternalErrorException for an answer without a time.
    virtual HubTimeInfo GetTime() = 0;
};
