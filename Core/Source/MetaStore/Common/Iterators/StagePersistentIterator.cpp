#include "MetaStore/Common/Iterators/StagePersistentIterator.h"

StagePersistentIterator::StagePersistentIterator(StageIterator& source,
                                                 std::unique_ptr<IteratorLimiterBase> ownLimiter)
    : bypassed(source.IsBypassed())
    , tag(source.GetTag())
    , limiter(std::move(ownLimiter))
{
    source.MoveFirst();
    Fill([&source] {
        if (!source.IsValid())
        {
            return BoxedKeyValue();
        }
        BoxedKeyValue entry(source.GetKey(), source.GetValue());
        source.MoveNext();
        return entry;
    });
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
