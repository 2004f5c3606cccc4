#pragma once

#include "MetaStore/Common/MetaStoreGCPerf.h"

#include <cstdint>

// Runs the store's garbage collection and reports its counters.
class MetaStoreGCControl
{
public:
    virtual ~MetaStoreGCControl() = default;

    // Returns whether a collection ran.
    virtual bool PerformGC(std::uint64_t value) = 0;
    virtual MetaStoreGCPerf GetGCPerf() const = 0;
};
