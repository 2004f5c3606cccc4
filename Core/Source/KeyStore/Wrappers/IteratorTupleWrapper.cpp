#include "KeyStore/Wrappers/IteratorTupleWrapper.h"

IteratorTupleWrapper::IteratorTupleWrapper(TupleIterator& source, std::uint64_t maxKeys,
                                           std::uint64_t maxSize)
{
    std::uint64_t bytes = 0;
    while (source.IsValid() && pairs.size() < maxKeys)
    {
        const ConstTuple key = source.GetKey();
        const ConstTuple value = source.GetValue();
        const std::uint64_t size = key.GetSize() + value.GetSize();
        if (size > maxSize - bytes)
        {
            break;
        }
        bytes += size;
        Tuple keyCopy;
        keyCopy.Assign(key);
        Tuple valueCopy;
        valueCopy.Assign(value);
        pairs.emplace_back(std::move(keyCopy), std::move(valueCopy));
        source.MoveNext();
    }
    hasMore = source.IsValid() || source.HasMore();
    bypassed = source.IsBypassed();
}

void IteratorTupleWrapper::MoveNext()
{
    if (IsValid())
    {
        ++position;
    }
}
