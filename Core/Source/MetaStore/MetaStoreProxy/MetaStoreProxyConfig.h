#pragma once

#include "Actors/ActorRef.h"

// How a hub store proxy (the metadata store proxy, the key-store proxy) takes its settings.
class MetaStoreProxyConfig
{
public:
    virtual ~MetaStoreProxyConfig() = default;

    // Registers the proxy with the configuration-manager actor under "RemoteKeystore" (awaited),
    // takes the section's MetadataUpdatesTimeout from the answer and receives the section's later
    // changes through Config::Configurable. Throws the manager's failure (a name already
    // registered) and the missing-setting error, the time limit then unchanged.
    virtual void SetConfigManager(const ActorRef& configManager) = 0;
};
