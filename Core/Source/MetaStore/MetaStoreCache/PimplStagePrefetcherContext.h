#pragma once

#include "MetaStore/Common/StagePrefetcherContext.h"

// The prefetcher context handed to a plug-in: forwards each operation to the prefetch manager's
// context, which it does not own, so that a plug-in never keeps the manager alive. It must not
// outlive the manager.
class PimplStagePrefetcherContext : public StagePrefetcherContext
{
public:
    explicit PimplStagePrefetcherContext(StagePrefetcherContext* target)
        : target(target)
    {}

    bool IsRangeCached(const BoxedRange& range, std::uint32_t snapshot) override
    {
        return target->IsRangeCached(range, snapshot);
    }

    std::unique_ptr<StageIterator> GetLocalIterator(StageQuery& query) override
    {
        return target->GetLocalIterator(query);
    }

    // Hands on a copy of the context.
    void Prefetch(std::vector<BoxedRange>& ranges, std::uint32_t snapshot,
                  PrefetchContext context) override
    {
        target->Prefetch(ranges, snapshot, std::move(context));
    }

private:
    StagePrefetcherContext* target;
};
