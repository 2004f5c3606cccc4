#pragma once

#include "MetaStore/Common/ConstBoxedKey.h"
#include "MetaStore/Common/ConstBoxedValue.h"
#include "MetaStore/Common/MetaStoreGCPerf.h"

#include <cstdint>
#include <functional>

// Which records garbage collection may remove.
using StageGCFilter = std::function<bool(const ConstBoxedKey&, const ConstBoxedValue&)>;

// The store users' form; the store hands it only records of their key space.
using MetaStoreGCFilter = StageGCFilter;

// A stage that collects garbage.
class StageGCControl
{
public:
    virtual ~StageGCControl() = default;

    virtual void RegisterGCFilter(StageGCFilter filter) = 0;
    // Runs one garbage collection; the number belongs to the collecting stage. Returns whether a
    // collection ran.
    virtual bool PerformGC(std::uint64_t value) = 0;
    virtual MetaStoreGCPerf GetGCPerf() const = 0;
};
