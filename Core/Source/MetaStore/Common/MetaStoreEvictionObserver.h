#pragma once

#include "KeyStore/Common/TupleRange.h"

// The interface of actors that want to know which user key ranges the metadata cache evicted.
class MetaStoreEvictionObserver
{
public:
    virtual ~MetaStoreEvictionObserver() = default;

    virtual void OnRangeEvicted(TupleRange range) = 0;
};
