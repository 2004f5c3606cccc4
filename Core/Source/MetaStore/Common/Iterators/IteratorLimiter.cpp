#include "MetaStore/Common/Iterators/IteratorLimiter.h"

bool IteratorLimiter::Accept(const ConstBoxedKey& key, const ConstBoxedValue& value)
{
    if (IsLimitReached())
    {
        return false;
    }
    Count(key, value);
    return true;
}

std::uint64_t IteratorLimiter::Count(const ConstBoxedKey& key, const ConstBoxedValue& value)
{
    const std::uint64_t entrySize = key.GetBoxedKey().GetSize() + value.GetBoxedValue().GetSize();
    ++count;
    size += entrySize;
    return entrySize;
}
