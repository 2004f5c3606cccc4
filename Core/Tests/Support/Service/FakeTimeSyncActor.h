#pragma once

// Test support: a "TimeSyncActor" that takes no samples of its own. The test fires a sample
// (FireSample, on the actor's thread, e.g. through RunInActor); registration follows the real
// contract (a held sample reaches a new subscriber at once) and is counted, so a test can check
// that a stop undoes exactly what a start registered.

#include "Actors/CallableActor.h"
#include "Actors/EventHandlers.h"
#include "Service/TimeSyncService/TimeSyncActorBase.h"

#include <cstddef>
#include <optional>

class FakeTimeSyncActor : public CallableActor<TimeSyncActorBase>
{
public:
    void RegisterEventHandler(HubTimeHandler handler) override
    {
        ++registrations;
        handlers.Add(handler);
        if (sample)
        {
            handlers.Notify(*sample);
        }
    }

    void DeregisterEventHandler(HubTimeHandler handler) override
    {
        ++deregistrations;
        handlers.Remove(handler);
    }

    // Holds the sample and fires every registered handler with it.
    void FireSample(const HubTimeInfo& info)
    {
        sample = info;
        handlers.Notify(info);
    }

    std::size_t GetHandlerCount() const { return handlers.Size(); }

    std::size_t registrations = 0;
    std::size_t deregistrations = 0;

private:
    EventHandlers<const HubTimeInfo&> handlers;
    std::optional<HubTimeInfo> sample;
};
