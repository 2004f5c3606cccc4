#pragma once

#include "MetaStore/Common/BoxedRange.h"

#include <cstdint>
#include <vector>

// A statement about a whole key range carried by a write: kind 1 declares the range held in full,
// any other kind (2 by the writers) declares it dropped.
struct RangeUpdate
{
    static constexpr std::uint8_t AddKind = 1;
    static constexpr std::uint8_t DeleteKind = 2;

    std::uint8_t kind;
    BoxedRange range;
};

using RangeUpdates = std::vector<RangeUpdate>;
