#pragma once

#include "ObjectStore/Common/ConnectionParams.h"

#include <cstdint>

// Numbers of parallel object-store connections.
struct ObjectStoreConcurrency
{
    std::uint32_t downloadConnections = 0;
    std::uint32_t uploadConnections = 0;

    friend bool operator==(const ObjectStoreConcurrency&, const ObjectStoreConcurrency&) = default;
};

// The connection settings of a store, served by every store actor next to its store interface.
class ObjectStoreConfig
{
public:
    virtual ~ObjectStoreConfig() = default;

    // Takes new connection settings (endpoint, keys, proxy, bucket ...).
    virtual void Reconfigure(const ConnectionParams& params) = 0;
    virtual void ChangeConcurrency(const ObjectStoreConcurrency& concurrency) = 0;
    // Drops pooled connections (after a network change).
    virtual void ResetConnections() = 0;
    // The settings in force.
    virtual ConnectionParams GetConnectionParams() = 0;
};
