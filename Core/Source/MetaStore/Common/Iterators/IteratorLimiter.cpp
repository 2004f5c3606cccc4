#include "MetaStore/Common/Iterators/IteratorLimiter.h"

bool IteratorLimiter::Accept(const BoxedKeyValue& entry)
{
    if (IsLimitReached())
    {
        return false;
    }
    Count(entry);
    return true;
}

std::uint64_t IteratorLimiter::Count(const BoxedKeyValue& entry)
{
    const std::uint64_t entrySize = entry.GetByteSize();
    ++count;
    size += entrySize;
    return entrySize;
}
