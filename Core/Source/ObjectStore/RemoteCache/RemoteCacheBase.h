#pragma once

#include "ObjectStore/RemoteCache/RemoteCacheConfiguration.h"

#include <optional>

// What the filespace client and the remote cache's REST handler ask of the remote cache actor.
class RemoteCacheBase
{
public:
    virtual ~RemoteCacheBase() = default;

    // True when a location is set and the logged-in user is an administrator: only then may the
    // remote cache's operations be used.
    virtual bool IsEnabled() const = 0;
    // The configuration of the current location, empty when none is set; whoever the user is.
    virtual std::optional<RemoteCacheConfiguration> GetConfiguration() const = 0;
};
