#pragma once

#include "ObjectStore/ObjectStoreScheduler/ObjectStoreSchedulerRecords.h"

#include <cstdint>

// The object-store scheduler's own operations: its self-driven cycles, its state and limits as
// the local REST service reads and changes them, switching the store off and on, and the
// connection and proxy upkeep. Implementers are actors.
class ObjectStoreSchedulerBase
{
public:
    virtual ~ObjectStoreSchedulerBase() = default;

    // The probe cycle: probes the store when it has been quiet for the ping interval.
    virtual void Ping() = 0;
    // Probes the store once (when enabled); never throws.
    virtual void CheckConnectionState() = 0;
    // The rate limiter's clock: refills the byte budgets while a throttler needs it.
    virtual void ClockTick() = 0;

    virtual ObjectStorePerformance GetPerformance() const = 0;
    virtual ObjectStoreInfo GetInfo() = 0;

    // Change the limits of GET (download) or PUT (upload) requests. Throw
    // InvalidArgumentException for a maximum of 0, for strategy values out of range and for
    // strategy values while congestion control is off.
    virtual void SetGetLimiterConfig(ObjectStoreSchedulerConfig config) = 0;
    virtual void SetPutLimiterConfig(ObjectStoreSchedulerConfig config) = 0;
    // Milliseconds during which a failed request is retried.
    virtual void SetMaxRetryTime(std::uint64_t milliseconds) = 0;

    // Switch the use of the store on (probing it at once) and off (the store counts as lost).
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;

    virtual void TryReconfigureProxySettings() = 0;
    virtual void ScheduleProxyReconfiguration() = 0;
    // The network path changed: the store below drops its connections.
    virtual void ResetConnections() = 0;
};
