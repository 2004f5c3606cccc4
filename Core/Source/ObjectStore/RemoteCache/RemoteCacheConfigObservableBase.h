#pragma once

#include "Actors/EventHandlerBase.h"
#include "ObjectStore/RemoteCache/RemoteCacheConfiguration.h"

#include <memory>
#include <optional>

using RemoteCacheConfigHandler = EventHandlerBase<const std::optional<RemoteCacheConfiguration>&>;

// Registration of the parties told the remote cache configuration each time the cache settings
// are applied (the object-store scheduler, which hands it to its store).
class RemoteCacheConfigObservableBase
{
public:
    virtual ~RemoteCacheConfigObservableBase() = default;

    // Adds the handler unless an equal one (same target and operation) is registered. It is
    // first called at the next apply, not now.
    virtual void RegisterObserver(const std::shared_ptr<RemoteCacheConfigHandler>& handler) = 0;
    // Removes the registered handler equal to this one; nothing when there is none.
    virtual void DeregisterObserver(const std::shared_ptr<RemoteCacheConfigHandler>& handler) = 0;
};
