#pragma once

// A stand-in for the client metadata store actor: the metadata store actor that also serves the
// calls the cache stage posts to its host (the access-time flush, stale-metadata notices and
// scheduled eviction steps), the cache and eviction controls, and the periodic flush, each by
// forwarding to the store. It has no hub session, scheduler or throttler: tests give the store
// its hub link themselves.

#include "Actors/CallableActor.h"
#include "Actors/ExternalQuery.h"
#include "MetaStore/Common/ClientMetaStoreInternal.h"
#include "MetaStore/Common/MetaStoreCacheControl.h"
#include "MetaStore/Common/MetaStoreEvictionControl.h"
#include "MetaStore/MetaStore/MetaStoreActor.h"

#include <cstdint>
#include <functional>
#include <memory>

// Test code run as a call of the host, that is as a task on its fiber, where it may await.
class CacheHostScript
{
public:
    virtual ~CacheHostScript() = default;
    virtual void RunScript(std::function<void()> script) = 0;
};

class CacheHostActor
    : public CallableActor<MetaStoreActor, ClientMetaStoreInternal, MetaStoreEvictionControl,
                           MetaStoreCacheControl, CacheHostScript>
{
public:
    // flushIntervalMs 0: no periodic flush.
    explicit CacheHostActor(std::unique_ptr<MetaStoreInterfaces> store,
                            std::shared_ptr<Settings> settings = nullptr,
                            std::int64_t flushIntervalMs = 0)
        : CallableActor(std::move(store), std::move(settings))
        , flushIntervalMs(flushIntervalMs)
    {}

    void OnStart() override
    {
        MetaStoreActor::OnStart();
        ScheduleFlush();
    }

    void RunScript(std::function<void()> script) override { script(); }

    // ClientMetaStoreInternal.
    void PeriodicFlush() override
    {
        try
        {
            Store().Flush();
        }
        catch (...)
        {
            ScheduleFlush();
            throw;
        }
        ScheduleFlush();
    }
    void NotifyStaleMetadata() override
    {
        ++staleNotices;
        Store().OnStaleMetadata();
    }
    void FlushAccessTimes() override { Store().FlushAccessTimes(); }

    // MetaStoreEvictionControl.
    void SetEvictAll(bool evictAll) override { Store().SetEvictAll(evictAll); }
    void EvictMetadata() override { Store().EvictMetadata(); }
    std::uint32_t RegisterEvictionObserver(const std::function<bool(const TupleRange&)>& filter,
                                           std::shared_ptr<ActorRefBase> observer) override
    {
        return Store().RegisterEvictionObserver(filter, std::move(observer));
    }
    void DeregisterEvictionObserver(std::uint32_t id) override
    {
        Store().DeregisterEvictionObserver(id);
    }

    // MetaStoreCacheControl.
    void RegisterRequestBuilder(RequestBuilder builder) override
    {
        Store().RegisterRequestBuilder(std::move(builder));
    }
    void RegisterCachePrefetcher(std::unique_ptr<CachePrefetcher> prefetcher) override
    {
        Store().RegisterCachePrefetcher(std::move(prefetcher));
    }
    void SetOfflineMode(bool offline) override { Store().SetOfflineMode(offline); }
    void SetEvictorEnabled(bool enabled) override { Store().SetEvictorEnabled(enabled); }
    void DropCache() override { Store().DropCache(); }
    void PinRanges(const std::vector<TupleRange>& ranges, MetaStorePinType type) override
    {
        Store().PinRanges(ranges, type);
    }
    void UnpinRanges(const std::vector<TupleRange>& ranges) override
    {
        Store().UnpinRanges(ranges);
    }
    std::uint64_t GetPinnedRangesCount() const override { return Store().GetPinnedRangesCount(); }
    void FetchRange(const TupleRange& range) override { Store().FetchRange(range); }

    // NotifyStaleMetadata calls received.
    std::uint64_t staleNotices = 0;

private:
    MetaStoreInterfaces& Store() const
    {
        if (!GetMetaStore())
        {
            throw std::runtime_error("the host holds no store");
        }
        return *GetMetaStore();
    }

    void ScheduleFlush()
    {
        if (flushIntervalMs == 0)
        {
            return;
        }
        auto call = MakeMethodCall(&ClientMetaStoreInternal::PeriodicFlush);
        call->SetPriority(GetCurrentPriority());
        SendDelayed(flushIntervalMs, GetSelf().lock(),
                    std::make_unique<ExternalQuery<void>>(std::move(call)));
    }

    std::int64_t flushIntervalMs;
};
