#pragma once

#include "Actors/CallableActor.h"
#include "Actors/EventHandlers.h"
#include "Common/Utils/ExponentialBackoff.h"
#include "Service/TimeSyncService/TimeSyncActorBase.h"

#include <cstdint>
#include <optional>

// The actor that keeps the hub's clock on the client ("TimeSyncActor", one per linked
// filespace): it fetches a sample through the time-sync proxy when it starts and then once every
// period, counted from the end of the previous synchronisation whether that succeeded or not,
// keeps the last good one and hands each new one to every registered handler in registration
// order. Until the first sample arrives a failed fetch is retried sooner, with a back-off from
// FirstRetryDelayMs doubling up to MaximumRetryDelayMs, so that a hub unreachable at the start
// leaves the clock unsynchronised for minutes rather than the period. Handlers run on the actor's
// turn; each gets the sample under its own guard, so one that throws is logged and keeps the sample
// from none of the others. Nothing locks: the list and the sample are touched on the actor's turns
// only.
class TimeSyncActor : public CallableActor<TimeSyncActorBase>
{
public:
    // The period the filespace client gives, in seconds.
    static constexpr std::int64_t DefaultSyncPeriod = 3600;
    // The retries before the first sample; each delay lies in [d/2, d) of the doubling value d.
    static constexpr std::int64_t FirstRetryDelayMs = 2000;
    static constexpr std::int64_t MaximumRetryDelayMs = 300000;

    // proxy: the time-sync proxy ("TimeSyncProxy", serving TimeSyncBase); syncPeriod in seconds.
    // Sends nothing.
    TimeSyncActor(const ActorRef& proxy, std::int64_t syncPeriod);

    void RegisterHubTimeHandler(const HubTimeHandler& handler) override;
    void DeregisterHubTimeHandler(const HubTimeHandler& handler) override;
    // A failed fetch leaves the held sample and calls no handler; its exception leaves Sync after
    // the next synchronisation is scheduled: a period on once a sample is held, the next back-off
    // delay before.
    void Sync() override;

    // Runs the first Sync; a failure there is logged and retried, the start goes on.
    void OnStart() override;

private:
    void Deliver(const HubTimeInfo& sample) const;
    void ScheduleNextSync(std::int64_t delayMs);

    EventHandlers<const HubTimeInfo&> handlers;
    std::optional<HubTimeInfo> lastSample;
    ActorRef proxy;
    std::int64_t syncPeriod;
    ExponentialBackOff firstSyncBackOff;
};
