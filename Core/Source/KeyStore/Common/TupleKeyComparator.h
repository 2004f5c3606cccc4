#pragma once

#include "Common/Tuple/TupleComparator.h"
#include "KeyStore/Common/KeyComparator.h"

#include <string>

// The tuple orders as store comparators: keys are encoded tuples compared element by element,
// text elements byte-wise (TupleKeyComparator, name "TupleComparator") or without regard to the
// case of ASCII letters (TupleIKeyComparator, name "TupleIComparator"). The LMDB store gives its
// database the same order, so a database and its comparator always agree.
// Compare throws what the tuple comparison throws on corrupt keys.
template <bool CaseSensitive>
class BasicTupleKeyComparator final : public KeyComparator
{
public:
    using Order = BasicTupleComparator<CaseSensitive>;

    int Compare(const MemRange& a, const MemRange& b) const override
    {
        return Order::Compare(a.GetData(), a.GetSize(), b.GetData(), b.GetSize());
    }

    std::string GetName() const override
    {
        return CaseSensitive ? "TupleComparator" : "TupleIComparator";
    }
};

using TupleKeyComparator = BasicTupleKeyComparator<true>;
using TupleIKeyComparator = BasicTupleKeyComparator<false>;
