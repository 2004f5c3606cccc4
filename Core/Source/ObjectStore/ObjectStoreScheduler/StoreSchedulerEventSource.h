#pragma once

#include "Actors/EventHandlerBase.h"

#include <cstdint>
#include <memory>

// The events of the object-store scheduler: whether the object store can be reached, and the
// number of GET (download) and PUT (upload) requests it lets run at once. Each Add calls the
// handler at once with the current value and afterwards with every change; an equal handler
// already registered is called but not added twice. Remove takes out the equal handler, if any.
// Implementers are actors; handlers are called on the implementer's thread.
class StoreSchedulerEventSource
{
public:
    using ConnectionHandler = std::shared_ptr<EventHandlerBase<bool>>;
    using WindowHandler = std::shared_ptr<EventHandlerBase<std::uint32_t>>;

    virtual ~StoreSchedulerEventSource() = default;

    // Called with true while the store is not known to be lost, false once it is.
    virtual void AddConnectionHandler(ConnectionHandler handler) = 0;
    virtual void RemoveConnectionHandler(ConnectionHandler handler) = 0;
    // Called with the GET window; 0 while the store is lost.
    virtual void AddGetWindowHandler(WindowHandler handler) = 0;
    virtual void RemoveGetWindowHandler(WindowHandler handler) = 0;
    // Called with the PUT window; 0 while the store is lost.
    virtual void AddPutWindowHandler(WindowHandler handler) = 0;
    virtual void RemovePutWindowHandler(WindowHandler handler) = 0;
};
