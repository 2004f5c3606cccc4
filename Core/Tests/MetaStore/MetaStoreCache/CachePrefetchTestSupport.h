#pragma once

// Test support for the cache's fetching: a stand-in hub with App records, a client host actor
// that runs test scripts on its fiber, and doubles of what the prefetch manager uses of the cache
// (a clock, an index stage, a local store that registers what it applies in a real registry).

#include "Actors/ResultMessage.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/BoxedValue.h"
#include "MetaStore/Common/Iterators/StagePersistentIterator.h"
#include "MetaStore/Common/StageIndexControl.h"
#include "MetaStore/Common/StageProcResult.h"
#include "MetaStore/Common/SyncStore.h"
#include "MetaStore/MetaStoreCache/CacheBookkeepingTestSupport.h"
#include "MetaStore/MetaStoreCache/CacheRegistry.h"
#include "MetaStore/MetaStoreCache/CacheTimeManager.h"
#include "MetaStore/MetaStoreSynchronizer/SyncTimeIndex.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/MetaStore/StandInHub.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace CachePrefetchTest {

using CacheBookkeepingTest::AppKey;
using CacheBookkeepingTest::AppRange;

// The cache's clock; starts at 2 as the evictor's does.
class TestClock : public CacheTimeManager
{
public:
    std::uint64_t NextCacheTime() override { return now++; }
    std::uint64_t GetCacheTime() const override { return now; }
    void LockCacheTime(std::uint64_t) override {}
    void UnlockCacheTime(std::uint64_t) override {}
    bool HasStaleMetadata() const override { return stale; }

    std::uint64_t now = 2;
    bool stale = false;
};

// Reports the listed ranges as indexed.
class TestIndexStage : public StageIndexControl
{
public:
    void RegisterIndex(const StageIndexBuilder&) override {}
    bool IsIndexedRange(const BoxedRange& range) override
    {
        return std::find(indexed.begin(), indexed.end(), range) != indexed.end();
    }

    std::vector<BoxedRange> indexed;
};

// The local store fetched data is applied to: it registers the covered range of every data set in
// the registry, as the cache stage does for data from the hub, and counts what it applied. It can
// fail the next apply, and run a script inside an apply.
class RegisteringStore : public SyncStore
{
public:
    RegisteringStore(CacheRegistry& registry, CacheBookkeepingTest::LowerStages& lower,
                     TestClock& clock)
        : registry(registry)
        , lower(lower)
        , clock(clock)
    {}

    FetchResult FetchData(const FetchQuery&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    StageProcResult InvokeStageProc(const ProcParams&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }

    ApplyDataResult ApplyData(StageKeyRangeData* data, const StageStoreTime&) override
    {
        ++applied;
        if (duringApply)
        {
            std::function<void()> script = std::move(duringApply);
            duringApply = nullptr;
            script();
        }
        if (failNext)
        {
            std::exception_ptr error = std::move(failNext);
            failNext = nullptr;
            std::rethrow_exception(error);
        }
        if (registerRanges)
        {
            MetaStoreUpdates updates;
            registry.UpdateRanges({RangeUpdate{RangeUpdate::AddKind, data->GetRange()}}, updates,
                                  clock.NextCacheTime());
            lower.Commit(updates);
            registry.OnUpdatesCommitted(updates);
        }
        return ApplyDataResult{conflicts, {}};
    }

    CacheRegistry& registry;
    CacheBookkeepingTest::LowerStages& lower;
    TestClock& clock;
    std::uint32_t applied = 0;
    bool registerRanges = true;
    bool conflicts = false;
    std::exception_ptr failNext;
    std::function<void()> duringApply;
};

// One-element App keys "a".."z" written on the hub, each by a transaction of its own.
inline void PutOnHub(TestActorSystem& system, StandInHub& hub, const std::vector<std::string>& keys)
{
    ActorsTest::RunInActor<StandInHubActor>(system, hub.GetActor(), [&](StandInHubActor&) {
        std::uint64_t counter = 100;
        for (const std::string& key : keys)
        {
            const Version transaction(7, counter++);
            BoxedValue value = BoxedValue::FromValue(MakeTuple(std::string("v-") + key));
            value.SetSTime(hub.Synchronizer().GetHubTime());
            value.SetMTime(transaction);
            value.SetState(ConstBoxedValue::LiveState);
            std::vector<BoxedKeyValue> entries{
                SyncTimeIndex::MakeEntry(transaction, AppKey(key), value)};
            std::size_t next = 0;
            auto records = std::make_unique<StagePersistentIterator>(
                [&entries, &next] {
                    return next < entries.size() ? entries[next++] : BoxedKeyValue();
                },
                nullptr);
            StageKeyRangeData data(SyncTimeIndex::MakeRange(transaction, transaction),
                                   std::move(records), Tuple());
            hub.Synchronizer().ApplyData(&data, StageStoreTime{});
        }
    });
}

// What a caller's future holds: still pending, a value, or an error.
struct Outcome
{
    bool ready = false;
    std::exception_ptr error;
    std::size_t dataSets = 0;
    Tuple result;
    StageStoreTime storeTime;
    bool conflicts = false;

    bool HasValue() const { return ready && !error; }

    template <typename Error>
    bool Failed() const
    {
        if (!ready || !error)
        {
            return false;
        }
        try
        {
            std::rethrow_exception(error);
        }
        catch (const Error&)
        {
            return true;
        }
        catch (...)
        {
            return false;
        }
    }

    std::string ErrorText() const
    {
        return error ? ExceptionToString(error, "", ExceptionDetails::Brief) : std::string();
    }
};

// Reads the future once; null and unanswered futures read as not ready.
inline Outcome Read(const FutureRef<RemoteStageProcResult>& future)
{
    Outcome outcome;
    if (!future || !future->IsReady() || !future->IsDelivered())
    {
        return outcome;
    }
    outcome.ready = true;
    try
    {
        RemoteStageProcResult value = future->Get();
        outcome.dataSets = value.data.size();
        outcome.result = std::move(value.result);
        outcome.storeTime = value.storeTime;
        outcome.conflicts = value.conflicts;
    }
    catch (...)
    {
        outcome.error = std::current_exception();
    }
    return outcome;
}

// A stand-in hub and a client host actor on one virtual-time actor system.
class HubAndHost
{
public:
    HubAndHost()
        : hub(system, std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()))
        , link(hub.Link())
        , host(system.CreateActorOf(system.GetDefaultDispatcher(), "CacheHost",
                                    [] { return std::make_unique<ScriptedActor>(); }))
    {
        system.RunUntilIdle();
    }

    // Queues the script as a message of the host at the priority; it runs on the host's fiber.
    void PostToHost(std::function<void()> script, MessagePriority priority = 0)
    {
        host->Tell(
            std::make_unique<ScriptMessage>([script](ResumableActor&) { script(); }, priority),
            nullptr);
    }

    // Posts the script and runs the actors until idle.
    void OnHost(std::function<void()> script)
    {
        PostToHost(std::move(script));
        system.RunUntilIdle();
    }

    TestActorSystem system;
    StandInHub hub;
    std::unique_ptr<AwaitableSyncStoreAdapter> link;
    ActorRef host;
};

} // namespace CachePrefetchTest
