#pragma once

#include "MetaStore/Common/CachePrefetcher.h"
#include "MetaStore/Common/StagePrefetcherContext.h"
#include "MetaStore/MetaStore/MetaStore.h"

#include <memory>

// The store's prefetcher context in the user's terms over a stage's context: ranges are boxed into
// the App key space on the way down and local reads are shown unboxed. The store keeps one for its
// whole life, since registered prefetchers hold its address; an Open of the store only replaces
// the stage context inside it. Called on the store's thread only; nothing is caught.
class MetaStore::CachePrefetcherContextImpl final : public CachePrefetcherContext
{
public:
    // REQUIRES: context is not null.
    explicit CachePrefetcherContextImpl(std::unique_ptr<StagePrefetcherContext> context) noexcept;

    // Serves through the new stage context from now on; the previous one is destroyed.
    // REQUIRES: context is not null.
    void ReplaceStageContext(std::unique_ptr<StagePrefetcherContext> context) noexcept;

    bool IsRangeCached(const TupleRange& range, std::uint32_t snapshot) override;
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) override;
    void Prefetch(const std::vector<TupleRange>& ranges, std::uint32_t snapshot,
                  const PrefetchContext& context) override;

private:
    std::unique_ptr<StagePrefetcherContext> stageContext;
};
