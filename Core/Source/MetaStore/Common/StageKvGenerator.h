#pragma once

#include "MetaStore/Common/BoxedKeyValue.h"

#include <cstdint>

// Produces the records of a view, one at a time, in boxed form.
class StageKvGenerator
{
public:
    virtual ~StageKvGenerator() = default;

    // With true the first record of the read, with false the next one. A key without an unboxed
    // key part marks the end.
    virtual BoxedKeyValue Next(bool first) = 0;

    // The tag the view's iterator reports.
    virtual std::uint32_t GetTag() const = 0;
};
