#pragma once

#include "Actors/EventHandlerBase.h"
#include "Common/Time/HubTimeInfo.h"

#include <memory>

// What the time-sync actor ("TimeSyncActor") offers its subscribers: a handler registered here is
// called with each new hub time sample, and at once with the current one when a sample is
// already known. Header only, so that the actors that follow hub time (the file store, the
// file-system facade) need nothing else of the time-sync service.
class TimeSyncActorBase
{
public:
    using HubTimeHandler = std::shared_ptr<EventHandlerBase<const HubTimeInfo&>>;

    virtual ~TimeSyncActorBase() = default;

    // Adds the handler (an equal one is not added twice); when a sample is held already, fires
    // every registered handler with it at once, so a new subscriber has the current hub time
    // without waiting. After each synchronisation every handler is fired with the new sample.
    virtual void RegisterEventHandler(HubTimeHandler handler) = 0;
    // Removes the equal handler; nothing when none is registered.
    virtual void DeregisterEventHandler(HubTimeHandler handler) = 0;
};
