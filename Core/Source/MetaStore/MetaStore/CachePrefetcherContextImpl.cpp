/*
 * Translates prefetcher calls from user tuples to the stage's boxed terms and passes them on to
 * the stage context it currently owns. Ranges are boxed with BoxedRange::FromTupleRange in both
 * IsRangeCached and Prefetch, so the two talk about the same keys.
 */
#include "MetaStore/MetaStore/CachePrefetcherContextImpl.h"

#include "MetaStore/Common/Iterators/UnboxedTupleIteratorAdapter.h"

MetaStore::CachePrefetcherContextImpl::CachePrefetcherContextImpl(
    std::unique_ptr<StagePrefetcherContext> context) noexcept
    : stageContext(std::move(context))
{}

void MetaStore::CachePrefetcherContextImpl::ReplaceStageContext(
    std::unique_ptr<StagePrefetcherContext> context) noexcept
{
    // The previous context is destroyed within this assignment, so no call on it may still be
    // running.
    stageContext = std::move(context);
}

bool MetaStore::CachePrefetcherContextImpl::IsRangeCached(const TupleRange& range,
                                                          std::uint32_t snapshot)
{
    return stageContext->IsRangeCached(BoxedRange::FromTupleRange(range), snapshot);
}

std::unique_ptr<TupleIterator>
MetaStore::CachePrefetcherContextImpl::GetIterator(const KeyRangeQuery& query)
{
    StageQuery stageQuery(query);
    return std::make_unique<UnboxedTupleIteratorAdapter>(
        stageContext->GetLocalIterator(stageQuery));
}

void MetaStore::CachePrefetcherContextImpl::Prefetch(const std::vector<TupleRange>& ranges,
                                                     std::uint32_t snapshot,
                                                     const PrefetchContext& context)
{
    std::vector<BoxedRange> boxed;
    boxed.reserve(ranges.size());
    for (const TupleRange& range : ranges)
    {
        // Ranges are boxed one by one in the given order, neither merged nor filtered; an empty
        // list reaches the stage as an empty list.
        boxed.push_back(BoxedRange::FromTupleRange(range));
    }
    stageContext->Prefetch(boxed, snapshot, context);
}
