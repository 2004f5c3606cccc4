#pragma once

#include "MetaStore/Common/MetaStoreRemoteUpdate.h"

// Served by actors that want to learn of committed remote updates (see MetaStoreObservable).
class MetaStoreObserver
{
public:
    virtual ~MetaStoreObserver() = default;

    // The committed remote updates whose keys passed the observer's filter, in commit order.
    virtual void OnRemoteUpdates(MetaStoreTransaction transaction) = 0;
};
