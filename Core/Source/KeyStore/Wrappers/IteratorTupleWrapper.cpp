/*
 * Takes a batch of pairs from a source iterator or a given vector until IteratorBatchLimits
 * refuses one. Both constructors ask Admits pair by pair, in order, then derive hasMore partly
 * from whether a limit was hit, so that a caller knows to ask again from its last key.
 */
#include "KeyStore/Wrappers/IteratorTupleWrapper.h"

bool IteratorBatchLimits::Admits(std::size_t taken, std::uint64_t bytes)
{
    if (limitReached)
    {
        return false;
    }
    if (taken >= maxCount)
    {
        limitReached = true;
        return false;
    }
    // The total never exceeds maxBytes, so the subtraction cannot wrap. With maxBytes 100 and
    // total 80, a 30-byte pair is refused because 30 > 20.
    if (bytes > maxBytes - total)
    {
        limitReached = true;
        // An oversized first pair still comes, alone.
        return taken == 0;
    }
    total += bytes;
    return true;
}

// The batch is taken in one pass: a second pass over the same source would count its bytes from
// zero again and could take up to twice the byte limit.
IteratorTupleWrapper<Tuple>::IteratorTupleWrapper(TupleIterator& source, std::uint64_t maxCount,
                                                  std::uint64_t maxBytes)
{
    IteratorBatchLimits limits(maxCount, maxBytes);
    while (source.IsValid())
    {
        const ConstTuple key = source.GetKey();
        const ConstTuple value = source.GetValue();
        if (!limits.Admits(pairs.size(), key.GetSize() + value.GetSize()))
        {
            break;
        }
        Tuple keyCopy;
        keyCopy.Assign(key);
        Tuple valueCopy;
        valueCopy.Assign(value);
        pairs.emplace_back(std::move(keyCopy), std::move(valueCopy));
        source.MoveNext();
        if (limits.IsLimitReached())
        {
            break;
        }
    }
    // With a maxCount of 2 and exactly two pairs, the loop ends on the source before Admits can
    // refuse, so only the source's own HasMore decides.
    hasMore = limits.IsLimitReached() || source.IsValid() || source.HasMore();
    bypassed = source.IsBypassed();
}

IteratorTupleWrapper<ConstTuple>::IteratorTupleWrapper(Pairs given, std::uint64_t maxCount,
                                                       std::uint64_t maxBytes, bool limitReached,
                                                       bool bypassed)
{
    this->bypassed = bypassed;
    IteratorBatchLimits limits(maxCount, maxBytes);
    std::size_t taken = 0;
    while (taken < given.size() &&
           limits.Admits(taken, given[taken].first.GetSize() + given[taken].second.GetSize()))
    {
        ++taken;
    }
    given.resize(taken);
    pairs = std::move(given);
    hasMore = limitReached || limits.IsLimitReached();
}
