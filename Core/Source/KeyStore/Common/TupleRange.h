#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"

// A range of tuple keys: both bounds are owned encoded tuples and both are inclusive. A range
// whose bounds are equal covers that key alone; a prefix followed by the Min marker up to the
// same prefix followed by the Max marker covers exactly the keys that extend the prefix.
struct TupleRange
{
    TupleRange() = default;

    // Copies both bounds.
    TupleRange(const ConstTuple& beginKey, const ConstTuple& endKey)
    {
        begin.Assign(beginKey);
        end.Assign(endKey);
    }

    TupleRange(Tuple&& beginKey, Tuple&& endKey) noexcept
        : begin(std::move(beginKey))
        , end(std::move(endKey))
    {}

    // True when the begins compare equal and the ends compare equal, in the tuple key order.
    friend bool operator==(const TupleRange& first, const TupleRange& second)
    {
        return first.begin.Compare(second.begin) == 0 && first.end.Compare(second.end) == 0;
    }

    Tuple begin;
    Tuple end;
};
