#pragma once

#include "MetaStore/Common/StageCachePrefetcher.h"
#include "MetaStore/Common/StagePrefetcherContext.h"
#include "MetaStore/Common/StageRequestBuilder.h"

#include <memory>

// A stage that fetches ahead: it takes request builders and prefetch plug-ins, and hands out the
// context through which plug-ins reach it.
class StagePrefetchControl
{
public:
    virtual ~StagePrefetchControl() = default;

    virtual void RegisterRequestBuilder(StageRequestBuilder builder) = 0;
    virtual void RegisterCachePrefetcher(std::unique_ptr<StageCachePrefetcher> prefetcher) = 0;
    // The stage's prefetcher context; may be empty.
    virtual std::unique_ptr<StagePrefetcherContext> GetPrefetcherContext() = 0;
};
