#pragma once

#include "Actors/EventHandlerBase.h"
#include "Common/Time/HubTimeInfo.h"

#include <memory>

// What the time-sync actor ("TimeSyncActor") offers its subscribers: a handler registered here is
// called with each new hub time sample, and at once with the current one when a sample is
// already known. An equal handler is not added twice; deregistering removes the equal handler.
class TimeSyncActorBase
{
public:
    using HubTimeHandler = std::shared_ptr<EventHandlerBase<const HubTimeInfo&>>;

    virtual ~TimeSyncActorBase() = default;

    virtual void RegisterEventHandler(HubTimeHandler handler) = 0;
    virtual void DeregisterEventHandler(HubTimeHandler handler) = 0;
};
