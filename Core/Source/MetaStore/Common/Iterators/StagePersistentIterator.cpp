#include "MetaStore/Common/Iterators/StagePersistentIterator.h"

StagePersistentIterator::StagePersistentIterator(StageIterator& source,
                                                 std::unique_ptr<IteratorLimiterBase> ownLimiter)
    : bypassed(source.IsBypassed())
    , tag(source.GetTag())
    , limiter(std::move(ownLimiter))
{
    // Each entry is copied once, in place: a boxed key or value re-parses its bytes whenever it
    // is moved, and a copy handed on through a producer would be moved several times.
    for (source.MoveFirst(); source.IsValid(); source.MoveNext())
    {
        const BoxedKeyValue& entry = entries.emplace_back(source.GetKey(), source.GetValue());
        if (!entry.key.HasKey() || (limiter != nullptr && !limiter->Accept(entry)))
        {
            // A refused entry (not an empty one) means more than the copy holds.
            hasMore = entry.key.HasKey();
            entries.pop_back();
            break;
        }
        totalSize += entry.GetByteSize();
    }
    hasMore = hasMore || source.HasMore();
}

StagePersistentIterator::StagePersistentIterator(StageIterator& source,
                                                 const IteratorLimits& limits)
    : StagePersistentIterator(source, std::make_unique<IteratorLimiter>(limits))
{}

StagePersistentIterator::StagePersistentIterator(const Producer& producer,
                                                 std::unique_ptr<IteratorLimiterBase> ownLimiter)
    : limiter(std::move(ownLimiter))
{
    Fill(producer);
}

void StagePersistentIterator::Fill(const Producer& producer)
{
    BoxedKeyValue entry = producer();
    while (entry.key.HasKey())
    {
        if (limiter != nullptr && !limiter->Accept(entry))
        {
            break;
        }
        totalSize += entry.GetByteSize();
        entries.push_back(std::move(entry));
        entry = producer();
    }
    // Stopped at a refused entry rather than at the end of the source.
    hasMore = entry.key.HasKey();
}
