#include "BlockStore/Cache/CacheAdapter.h"
#include "BlockStore/Cache/Interfaces/CacheInternal.h"
#include "BlockStore/LogStore/LogStore.h"
#include "BlockStore/LogStoreTestSupport.h"
#include "MetaStore/Common/MetaStoreObserver.h"
#include "MetaStore/Common/MetaStoreRemoteUpdate.h"
#include "Metadata/KvHelpers/LayoutKvHelperBase.h"
#include "Support/BlockStore/CacheAdapterWorld.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace CacheAdapterInvalidationTestLocal {

using namespace BlockStore;
using BlockStoreTest::CacheAdapterWorld;
using LogStoreTest::LogStoreRig;

// The "DataCache" actor with its page-file cache enabled over the real log store; another node
// writes through a log store of its own on the same metadata and object stores.
class CacheAdapterInvalidationTest : public ::testing::Test
{
protected:
    CacheAdapterInvalidationTest()
    {
        world.AddFile(file);
        world.CreateAdapter();
        world.Initialize();
    }

    ~CacheAdapterInvalidationTest() override
    {
        if (otherNode)
        {
            world.system.StopActor(otherNode, 10);
        }
    }

    // Writes the blocks straight into the log store, as this node's earlier uploads did.
    void WriteBelow(const std::vector<std::pair<std::int32_t, std::string>>& blocks)
    {
        PutRequest request = LogStoreRig::MakePut(file, blocks);
        world.below.Put(request);
    }

    // Another node rewrites the block: a new object and a new root pointer in the metadata store.
    void RewriteOnOtherNode(std::int32_t index, const std::string& data)
    {
        if (!otherNode)
        {
            LogStoreParams params;
            params.bucketName = StandInObjectStore::DefaultBucket;
            params.objectPrefix = LogStoreRig::Prefix;
            params.nodeId = 8;
            params.filespaceVersion = world.below.version;
            const ActorRef objectStore = world.below.objects.GetActor();
            const ActorRef metaStore = world.below.metadata.client.actor;
            const ActorRef configs = world.below.configManager;
            otherNode = world.system.CreateActorOf(
                world.system.GetDefaultDispatcher(), "OtherNodeLogStore",
                [objectStore, metaStore, configs, params]() mutable {
                    return std::make_unique<LogStore>(objectStore, metaStore, configs,
                                                      std::move(params));
                });
            world.system.RunUntilIdle();
        }
        PutRequest request = LogStoreRig::MakePut(file, {{index, data}});
        ActorsTest::Call(world.system, otherNode, &BlockStoreBase::Put, &request);
    }

    // The metadata store hands this node's log store the other node's change of the file's root
    // pointer record, as it does for every synchronised remote transaction.
    void DeliverRootPointerChange()
    {
        const auto helper = CreateLayoutKvHelper(world.below.version);
        auto change = std::make_shared<MetaStoreRemoteUpdate>();
        change->kind = 1;
        change->key = helper->MakeRootPointerKey(file);
        world.below.Call(&MetaStoreObserver::OnRemoteUpdates, MetaStoreTransaction{change});
        world.system.RunUntilIdle();
    }

    struct Read
    {
        std::vector<std::string> data;
        std::vector<std::uint8_t> servedFromCache;
    };

    Read ReadThroughCache(std::uint32_t first, std::uint32_t end)
    {
        GetRequest request = CacheAdapterWorld::MakeGet(file, first, end);
        Read read;
        for (const Block& block : world.Call(&BlockStoreBase::Get, &request))
        {
            read.data.push_back(StageTest::DataOf(block));
        }
        read.servedFromCache = request.servedFromCache;
        return read;
    }

    std::uint64_t PendingInvalidations()
    {
        return world.Call(&CacheControl::GetCachePerformance).persistedInvalidations;
    }

    CacheAdapterWorld world;
    const FileId file{NodeId(7u), 31};
    ActorRef otherNode;
};

TEST_F(CacheAdapterInvalidationTest, ABlockRewrittenElsewhereIsReadFreshAndTheOthersStayCached)
{
    WriteBelow({{0, "zero"}, {1, "one"}, {2, "two"}});
    EXPECT_EQ(ReadThroughCache(0, 3).servedFromCache, (std::vector<std::uint8_t>{0, 0, 0}));
    EXPECT_EQ(ReadThroughCache(0, 3).servedFromCache, (std::vector<std::uint8_t>{1, 1, 1}));

    RewriteOnOtherNode(1, "one, rewritten");
    DeliverRootPointerChange();

    const Read read = ReadThroughCache(0, 3);
    EXPECT_EQ(read.data, (std::vector<std::string>{"zero", "one, rewritten", "two"}));
    EXPECT_EQ(read.servedFromCache, (std::vector<std::uint8_t>{1, 0, 1}));
    const CachePerformance performance = world.Call(&CacheControl::GetCachePerformance);
    EXPECT_EQ(performance.persistedInvalidations, 0u);
    EXPECT_EQ(performance.invalidateRequests, 1u);
    // The file store forgot what it caches of the file, ahead of ordinary work, and the
    // observer heard that pinned data of the file may be gone.
    const auto invalidated = world.fileNodes->CallsOf("InvalidateCache");
    ASSERT_EQ(invalidated.size(), 1u);
    EXPECT_EQ(invalidated[0].ids, VecINodeIds{file});
    EXPECT_EQ(invalidated[0].priority, 5);
    EXPECT_EQ(world.observerActor->FilesOf("OnFileUnpinned"), std::vector<FileId>{file});
}

TEST_F(CacheAdapterInvalidationTest, ADeletedLayoutDropsEveryPageAtOnceAndADisabledCacheIgnoresIt)
{
    WriteBelow({{0, "zero"}, {1, "one"}});
    ReadThroughCache(0, 2);
    world.Call(&BlockStoreInvalidate::Invalidate, file, WholeObjectBlockInterval, true);
    EXPECT_EQ(PendingInvalidations(), 0u);
    EXPECT_EQ(ReadThroughCache(0, 2).servedFromCache, (std::vector<std::uint8_t>{0, 0}));

    world.Call(&CacheControl::DisableCache, CacheControl::FlushPolicy::NoFlush);
    world.fileNodes->calls.clear();
    world.observerActor->calls.clear();
    world.Call(&BlockStoreInvalidate::Invalidate, file, WholeObjectBlockInterval, false);
    EXPECT_TRUE(world.fileNodes->calls.empty());
    EXPECT_TRUE(world.observerActor->calls.empty());
    EXPECT_THROW(world.Call(&CacheInternal::GetInvalidationIntervals, file), CacheStoppedException);
}

TEST_F(CacheAdapterInvalidationTest, AwaitInvalidationsAtAHigherPriorityWaitsForInvalidationsQueued)
{
    // The wait sent at priority 5 is served first but re-queues itself at priority 0, behind the
    // invalidation sent after it; it ends only when that invalidation ends.
    world.fileNodes->holdOperations = {"InvalidateCache"};
    std::future<void> waited = world.Send(5, &BlockStoreInvalidate::AwaitInvalidations);
    std::future<void> invalidated =
        world.Send(0, &BlockStoreInvalidate::Invalidate, file, WholeObjectBlockInterval, false);
    world.system.RunUntilIdle();
    ASSERT_EQ(world.fileNodes->HeldCount(), 1u);
    EXPECT_NE(waited.wait_for(std::chrono::seconds(0)), std::future_status::ready);

    world.fileNodes->ReleaseAll();
    world.system.RunUntilIdle();
    ASSERT_EQ(invalidated.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    waited.get();
}

TEST_F(CacheAdapterInvalidationTest, AnInvalidationLeftAtDisableIsDoneWhenItsFileIsAwaited)
{
    WriteBelow({{0, "zero"}, {1, "one"}});
    ReadThroughCache(0, 2);
    RewriteOnOtherNode(0, "zero, rewritten");

    // The disable is queued before the processing that the invalidation asks for, so the
    // invalidation outlives the cache's close in its bookkeeping.
    world.fileNodes->holdOperations = {"InvalidateCache"};
    std::future<void> invalidated =
        world.Send(0, &BlockStoreInvalidate::Invalidate, file, WholeObjectBlockInterval, false);
    std::future<void> disabled =
        world.Send(0, &CacheControl::DisableCache, CacheControl::FlushPolicy::NoFlush);
    world.system.RunUntilIdle();
    world.fileNodes->holdOperations.clear();
    world.fileNodes->ReleaseAll();
    world.Wait(std::move(invalidated));
    world.Wait(std::move(disabled));

    // A new open asks for processing before the cache serves again: nothing runs it.
    world.Call(&CacheControl::EnableCache, CacheResetPolicy::Keep);
    EXPECT_EQ(PendingInvalidations(), 1u);

    std::future<void> awaited =
        world.Send(5, &BlockStoreInvalidate::AwaitFileInvalidations, VecINodeIds{file});
    world.Wait(std::move(awaited));
    EXPECT_EQ(PendingInvalidations(), 0u);
    EXPECT_EQ(ReadThroughCache(0, 2).servedFromCache, (std::vector<std::uint8_t>{0, 1}));

    // The request the open made while the cache did not serve yet left nothing behind that
    // would hold back the next run.
    world.Call(&BlockStoreInvalidate::Invalidate, FileId(NodeId(7u), 32), WholeObjectBlockInterval,
               false);
    EXPECT_EQ(PendingInvalidations(), 0u);
}

} // namespace CacheAdapterInvalidationTestLocal
