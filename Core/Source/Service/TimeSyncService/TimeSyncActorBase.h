#pragma once

#include "Actors/EventHandlerBase.h"
#include "Common/Time/HubTimeInfo.h"

#include <memory>

// What the "TimeSyncActor" actor serves: subscriptions to the hub-time samples it takes. Header
// only, so that the actors that follow hub time (the file store, the file-system facade) need
// nothing else of the time-sync service.
class TimeSyncActorBase
{
public:
    using HubTimeHandler = std::shared_ptr<EventHandlerBase<const HubTimeInfo&>>;

    virtual ~TimeSyncActorBase() = default;

    // Adds the handler (an equal one already registered stays the only one); when a sample is
    // held already, fires every registered handler with it at once, so a new subscriber has the
    // current hub time without waiting. After each synchronisation every handler is fired with
    // the new sample.
    virtual void RegisterEventHandler(const HubTimeHandler& handler) = 0;
    // Removes the equal handler; nothing when none is registered.
    virtual void DeregisterEventHandler(const HubTimeHandler& handler) = 0;
};
