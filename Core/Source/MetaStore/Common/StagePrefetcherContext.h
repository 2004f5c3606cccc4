#pragma once

#include "MetaStore/Common/BoxedRange.h"
#include "MetaStore/Common/Iterators/StageIterator.h"
#include "MetaStore/Common/PrefetchContext.h"
#include "MetaStore/Common/StageQuery.h"

#include <cstdint>
#include <memory>
#include <vector>

// What a prefetching stage offers its prefetch plug-ins: test whether a range is cached, read the
// cache without fetching, and start prefetches. The snapshot argument selects a snapshot of the
// store; all ones means the live store. Called on the store's thread only.
class StagePrefetcherContext
{
public:
    virtual ~StagePrefetcherContext() = default;

    // Whether the whole range is held locally.
    virtual bool IsRangeCached(const BoxedRange& range, std::uint32_t snapshot) = 0;

    // An iterator over what is held locally for the query; may change the query's flags.
    virtual std::unique_ptr<StageIterator> GetLocalIterator(StageQuery& query) = 0;

    // Starts fetching the ranges; the context comes back with the fetched data.
    virtual void Prefetch(std::vector<BoxedRange>& ranges, std::uint32_t snapshot,
                          PrefetchContext context) = 0;
};
