/*
 * Orders two keys by handing both ranges to Buffer's comparison.
 */
#include "KeyStore/Common/KeyComparator.h"

#include "Common/Buffers/Buffer.h"

int DefaultKeyComparator::Compare(const MemRange& a, const MemRange& b) const
{
    return Buffer(a).Compare(b);
}
