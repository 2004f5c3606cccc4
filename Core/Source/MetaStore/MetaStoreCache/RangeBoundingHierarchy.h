#pragma once

#include "MetaStore/Common/BoxedRange.h"

// Widens a range to the larger registered range that contains it.
class RangeBoundingHierarchy
{
public:
    virtual ~RangeBoundingHierarchy() = default;

    // The registered range that contains the range, or an empty range (both keys empty) when none
    // does.
    virtual BoxedRange GetBoundingRange(const BoxedRange& range) const = 0;
};
