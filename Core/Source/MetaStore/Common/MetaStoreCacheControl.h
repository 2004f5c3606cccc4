#pragma once

#include "KeyStore/Common/TupleRange.h"
#include "MetaStore/Common/CachePrefetcher.h"
#include "MetaStore/Common/FetchRequest.h"
#include "MetaStore/Common/MetaStorePinType.h"

#include <cstdint>
#include <memory>
#include <vector>

// Controls the local metadata cache in the store users' terms.
class MetaStoreCacheControl
{
public:
    virtual ~MetaStoreCacheControl() = default;

    // Adds a builder of the requests that fetch missing ranges.
    virtual void RegisterRequestBuilder(RequestBuilder builder) = 0;
    // Adds a prefetch plug-in.
    virtual void RegisterCachePrefetcher(std::unique_ptr<CachePrefetcher> prefetcher) = 0;
    // Stops (true) or resumes (false) fetching from the hub.
    virtual void SetOfflineMode(bool offline) = 0;
    virtual void SetEvictorEnabled(bool enabled) = 0;
    // Evicts every cached range.
    virtual void DropCache() = 0;
    // Keep the ranges cached, or release them.
    virtual void PinRanges(const std::vector<TupleRange>& ranges, MetaStorePinType type) = 0;
    virtual void UnpinRanges(const std::vector<TupleRange>& ranges) = 0;
    virtual std::uint64_t GetPinnedRangesCount() const = 0;
    // Fetches the range from the hub now.
    virtual void FetchRange(const TupleRange& range) = 0;
};
