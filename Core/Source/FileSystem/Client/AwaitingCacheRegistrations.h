#pragma once

#include "Actors/Actor.h"
#include "Actors/ActorRef.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "MetaStore/Common/MetaStoreCacheControl.h"

#include <memory>
#include <utility>

// The prefetch set-up hands its builders and prefetcher to a cache control; this one forwards
// the two registrations to the metadata store, each awaited at the priority of the call being
// served. Nothing else of the cache is reached through it. REQUIRES: used on an actor's task,
// while `metaStore` lives.
class AwaitingCacheRegistrations final : public MetaStoreCacheControl
{
public:
    explicit AwaitingCacheRegistrations(const ActorRef& metaStore)
        : metaStore(metaStore)
    {}

    void RegisterRequestBuilder(RequestBuilder builder) override
    {
        Actor::AwaitCallAtCurrentPriority(metaStore, &MetaStoreCacheControl::RegisterRequestBuilder,
                                          std::move(builder));
    }
    void RegisterCachePrefetcher(std::unique_ptr<CachePrefetcher> prefetcher) override
    {
        Actor::AwaitCallAtCurrentPriority(
            metaStore, &MetaStoreCacheControl::RegisterCachePrefetcher, std::move(prefetcher));
    }
    void SetOfflineMode(bool) override { NotServed(); }
    void SetEvictorEnabled(bool) override { NotServed(); }
    void DropCache() override { NotServed(); }
    void PinRanges(const std::vector<TupleRange>&, MetaStorePinType) override { NotServed(); }
    void UnpinRanges(const std::vector<TupleRange>&) override { NotServed(); }
    std::uint64_t GetPinnedRangesCount() const override { NotServed(); }
    void FetchRange(const TupleRange&) override { NotServed(); }

private:
    [[noreturn]] static void NotServed() { THROW_EXCEPTION(NotImplementedException()); }

    const ActorRef& metaStore;
};
