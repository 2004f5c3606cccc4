#pragma once

#include "Common/Buffers/MemRange.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/TupleElementProto.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The orders of the stored keys: every key-value store orders its encoded keys with one of these,
// TupleComparator case-sensitively, TupleIComparator without regard to case. They are usable as
// std::map / std::set comparators (less-than over ConstTuple, Tuple, MemRange or encoded strings,
// with heterogeneous lookup) and, through the static Compare, as the three-way comparison of an
// embedded database over raw key bytes.
//
// Throw as ConstTuple::Compare does on keys that hold AnySuffix, unknown codes or corrupt bytes.
template <bool CaseSensitive>
struct BasicTupleComparator
{
    using is_transparent = void;

    // Three-way comparison of two encoded tuples: negative, 0 or positive.
    static int Compare(const void* a, std::size_t sizeA, const void* b, std::size_t sizeB)
    {
        return TupleElementProto::CompareTuples(static_cast<const char*>(a), sizeA,
                                                static_cast<const char*>(b), sizeB, CaseSensitive);
    }

    static int Compare(const ConstTuple& a, const ConstTuple& b)
    {
        return a.Compare(b, CaseSensitive);
    }

    bool operator()(const ConstTuple& a, const ConstTuple& b) const { return Compare(a, b) < 0; }

    bool operator()(const MemRange& a, const MemRange& b) const
    {
        return Compare(a.GetData(), a.GetSize(), b.GetData(), b.GetSize()) < 0;
    }

    bool operator()(std::string_view a, std::string_view b) const
    {
        return Compare(a.data(), a.size(), b.data(), b.size()) < 0;
    }
};

using TupleComparator = BasicTupleComparator<true>;
using TupleIComparator = BasicTupleComparator<false>;
