#pragma once

#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleIterator.h"
#include "KeyStore/Common/TupleRange.h"
#include "MetaStore/Common/PrefetchContext.h"
#include "MetaStore/Common/TupleKeyRangeData.h"

#include <cstdint>
#include <memory>
#include <vector>

// The prefetcher context in tuple terms: the user's key ranges, without key spaces. The snapshot
// argument selects a snapshot of the store; all ones means the live store.
class CachePrefetcherContext
{
public:
    virtual ~CachePrefetcherContext() = default;

    // Whether the whole range is held locally.
    virtual bool IsRangeCached(const TupleRange& range, std::uint32_t snapshot) = 0;
    // An iterator over what is held locally for the query, without fetching.
    virtual std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) = 0;
    // Starts fetching the ranges; the context comes back with the fetched data.
    virtual void Prefetch(const std::vector<TupleRange>& ranges, std::uint32_t snapshot,
                          const PrefetchContext& context) = 0;
};

// A prefetcher written against tuples: told of every query over the user's records that the cache
// serves and given the fetched data of those records. It reaches the cache through the context
// the store sets, which may be null when the store has none.
class CachePrefetcher
{
public:
    virtual ~CachePrefetcher() = default;

    virtual void OnQuery(const KeyRangeQuery& query) = 0;
    virtual void PostprocessResponse(PrefetchContext context, std::uint32_t snapshot,
                                     const std::vector<TupleKeyRangeData>& data) = 0;

    void SetContext(CachePrefetcherContext* newContext) { context = newContext; }
    CachePrefetcherContext* GetContext() const { return context; }

private:
    CachePrefetcherContext* context = nullptr;
};
