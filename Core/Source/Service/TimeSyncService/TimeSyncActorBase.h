#pragma once

#include "Actors/EventHandlerBase.h"
#include "Common/Time/HubTimeInfo.h"

#include <memory>

// What the time-sync actor ("TimeSyncActor") offers: a handler registered here is called with each
// new hub time sample, and at once with the current one when a sample is already held. Header
// only, so that the components that follow hub time (the file store, the file-system facade)
// need nothing else of the time-sync service.
class TimeSyncActorBase
{
public:
    using HubTimeHandler = std::shared_ptr<EventHandlerBase<const HubTimeInfo&>>;

    virtual ~TimeSyncActorBase() = default;

    // Adds the handler unless an equal one is registered; then, when a sample is held, delivers
    // it to every registered handler (not only the new one), also when nothing was added.
    virtual void RegisterHubTimeHandler(const HubTimeHandler& handler) = 0;
    // Removes the first registered handler equal to this one; nothing when none is.
    virtual void DeregisterHubTimeHandler(const HubTimeHandler& handler) = 0;
    // One synchronisation: a new sample from the hub for every handler, and the next
    // synchronisation scheduled one period after this one ends. Throws what fetching the sample
    // throws; the held sample then stays.
    virtual void Sync() = 0;
};
