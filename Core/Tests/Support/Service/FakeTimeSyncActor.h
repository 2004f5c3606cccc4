#pragma once

// Test support: a "TimeSyncActor" that asks no hub. The test fires a sample (FireSample, on the
// actor's thread, e.g. through RunInActor), and Sync hands the held one out again; registration
// follows the real contract (a held sample reaches every subscriber at once) and is counted, so a
// test can check that a stop undoes exactly what a start registered.

#include "Actors/CallableActor.h"
#include "Actors/EventHandlers.h"
#include "Service/TimeSyncService/TimeSyncActorBase.h"

#include <cstddef>
#include <optional>

class FakeTimeSyncActor : public CallableActor<TimeSyncActorBase>
{
public:
    void RegisterHubTimeHandler(const HubTimeHandler& handler) override
    {
        ++registrations;
        handlers.Add(handler);
        if (sample)
        {
            handlers.Notify(*sample);
        }
    }

    void DeregisterHubTimeHandler(const HubTimeHandler& handler) override
    {
        ++deregistrations;
        handlers.Remove(handler);
    }

    void Sync() override
    {
        ++syncs;
        if (sample)
        {
            handlers.Notify(*sample);
        }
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
    std::size_t syncs = 0;

private:
    EventHandlers<const HubTimeInfo&> handlers;
    std::optional<HubTimeInfo> sample;
};
