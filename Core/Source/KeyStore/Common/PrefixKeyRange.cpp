/*
 * Turns a prefix such as ("a", 1) into the bounds ("a", 1, Min) and ("a", 1, Max).
 */
#include "KeyStore/Common/PrefixKeyRange.h"

#include "Common/Tuple/Tuple.h"
#include "Common/Tuple/TupleElement.h"

KeyRange MakePrefixKeyRange(const ConstTuple& prefix)
{
    const Tuple begin(prefix, TupleElement::Min());
    const Tuple end(prefix, TupleElement::Max());
    return KeyRange{MutableBuffer(begin.GetMemRange()), MutableBuffer(end.GetMemRange())};
}
