#pragma once

#include "ObjectStore/RemoteCache/RemoteCacheConfiguration.h"

#include <optional>

// Served by every store that can send reads through the remote cache, and by the forwarders in
// front of them. Implementers are actors.
class RemoteCacheControl
{
public:
    virtual ~RemoteCacheControl() = default;

    // The remote cache configuration in force after the cache settings were applied; an empty
    // optional means no remote cache. The same value may arrive several times in a row: an
    // implementer that must act only on a change compares with the configuration it holds.
    virtual void ChangedRemoteCacheConfiguration(
        const std::optional<RemoteCacheConfiguration>& configuration) = 0;
};
