// The page file's syncs beside the writes and the flush's uploads: when they start, and that a
// failure of one reaches the flush that follows, which would otherwise report its data durable.

#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheRequestFixture.h"
#include "BlockStore/Cache/PageSyncBeside.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Support/Actors/ScriptedActor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

using namespace BlockStore;
using namespace CacheRequestFixtureLocal;

namespace CachePageSyncTestLocal {

// A page file that counts as persistent and records its syncs: how many ran, how many ran on
// another actor's task than the cache's, and which of them (counted from 1) are to fail.
class SyncRecordingPageStore final : public BlockStoreTest::ForwardingPageStore
{
public:
    using ForwardingPageStore::ForwardingPageStore;

    bool IsPersistent() override { return true; }
    void Flush() override
    {
        ++syncs;
        if (TryCurrentActor() != cacheActor)
        {
            ++syncsBeside;
        }
        if (syncs == failingSync)
        {
            THROW_EXCEPTION(IoException("flush failed: Input/output error."));
        }
        inner->Flush();
    }

    ResumableActor* cacheActor = nullptr;
    int syncs = 0;
    int syncsBeside = 0;
    int failingSync = 0;
};

class CachePageSyncTest : public CacheRequestFixture
{
protected:
    CachePageSyncTest()
        : CacheRequestFixture(300)
        , store(OpenCacheOverPageStore<SyncRecordingPageStore>())
    {
        host.Run([this] {
            store->cacheActor = TryCurrentActor();
            CacheTestAccess::SetSyncBesideBytes(Cache(), 4 * blockBytes);
        });
    }

    // What each written block holds: its page, less the aux area and room for the tag.
    static constexpr std::uint64_t blockBytes = pageSize - BlockBuffer::AuxBufferSize - 64;

    // Writes `count` blocks of `blockBytes` each from block `first` of the file, and lets the
    // syncs they started run.
    void WriteBlocks(std::int32_t first, std::int32_t count)
    {
        BlockVector blocks;
        for (std::int32_t index = first; index < first + count; ++index)
        {
            blocks.push_back(TaggedBlock(index, std::string(blockBytes, 'w')));
        }
        PutRequest request(FileId(1, 9), std::move(blocks));
        host.Run([&] { Cache().Update(&request); });
        host.system.RunUntilIdle();
    }

    SyncRecordingPageStore* store;
};

TEST_F(CachePageSyncTest, SyncsStartBesideTheWritesOncePerThresholdOfBytes)
{
    // Two blocks stay below the threshold; the next two reach it and start one sync.
    WriteBlocks(0, 2);
    EXPECT_EQ(store->syncs, 0);
    WriteBlocks(2, 2);
    EXPECT_EQ(store->syncs, 1);
    EXPECT_EQ(store->syncsBeside, 1);
    // The count starts again with that sync.
    WriteBlocks(4, 3);
    EXPECT_EQ(store->syncs, 1);
    WriteBlocks(7, 9);
    EXPECT_EQ(store->syncs, 2);
    EXPECT_EQ(store->syncsBeside, 2);
}

TEST_F(CachePageSyncTest, AFlushOfDirtyPagesSyncsBesideItsUploadsAndStillEndsWithASync)
{
    host.Run([this] { Cache().FlushAll(); });
    EXPECT_EQ(store->syncs, 1) << "with nothing dirty, only the flush's own sync";
    EXPECT_EQ(store->syncsBeside, 0);

    WriteBlocks(0, 1);
    host.Run([this] { Cache().FlushAll(); });
    EXPECT_EQ(store->syncs, 3);
    EXPECT_EQ(store->syncsBeside, 1);
}

TEST_F(CachePageSyncTest, AFailedSyncBesideTheWritesFailsTheNextFlushOnly)
{
    store->failingSync = 1;
    WriteBlocks(0, 4);
    ASSERT_EQ(store->syncs, 1);
    // The sync beside this flush and its own last one succeed, yet pages the failed one had to
    // write may be lost: the flush may not report them durable.
    try
    {
        host.Run([this] { Cache().FlushAll(); });
        ADD_FAILURE() << "the flush succeeded after a failed sync of the page file";
    }
    catch (const IoException& error)
    {
        EXPECT_NE(std::string(error.what()).find("flush failed"), std::string::npos);
    }
    EXPECT_EQ(store->syncs, 3);
    EXPECT_NO_THROW(host.Run([this] { Cache().FlushAll(); }));
}

TEST_F(CachePageSyncTest, AFailedSyncBesideTheUploadsFailsTheirFlush)
{
    WriteBlocks(0, 1);
    store->failingSync = 1;
    EXPECT_THROW(host.Run([this] { Cache().FlushAll(); }), IoException);
    EXPECT_EQ(store->syncs, 1) << "the flush went on to its own sync after the failed one";
}

// A persistent page file whose sync holds until the test lets it go, and which says whether a
// sync was still running when it was closed.
class HeldSyncPageStore final : public BlockStoreTest::ForwardingPageStore
{
public:
    HeldSyncPageStore()
        : ForwardingPageStore(nullptr)
    {}

    bool IsPersistent() override { return true; }
    void Flush() override
    {
        syncing = true;
        started.set_value();
        while (!release.load())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        syncing = false;
    }
    void Close() override { closedWhileSyncing = syncing.load(); }

    std::promise<void> started;
    std::atomic<bool> release{false};
    std::atomic<bool> syncing{false};
    bool closedWhileSyncing = false;
};

// The cache closes its page file once the sync's owner is gone: an owner that stops waiting
// because its actor stops must not let go while the sync still runs on its worker.
TEST(PageSyncBesideTest, AnOwnerWhoseActorStopsLetsGoOnlyOnceTheSyncEnded)
{
    ActorSystem system(std::make_unique<ClientDispatcher>(2));
    const ActorRef actor = system.CreateActorOf(system.GetDefaultDispatcher(), "Cache",
                                                [] { return std::make_unique<ScriptedActor>(); });
    const auto store = std::make_shared<HeldSyncPageStore>();
    std::promise<bool> ended;
    actor->Tell(std::make_unique<ScriptMessage>([&](ResumableActor&) {
                    {
                        PageSyncBeside sync(store);
                        try
                        {
                            sync.Await();
                        }
                        catch (const std::exception&)
                        {}
                    }
                    store->Close();
                    ended.set_value(!store->closedWhileSyncing);
                }),
                nullptr);
    store->started.get_future().wait();
    std::thread stopper([&] { system.StopActor(actor, 5); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    store->release = true;
    stopper.join();
    EXPECT_TRUE(ended.get_future().get()) << "the page file closed while its sync still ran";
    system.Stop(5);
}

} // namespace CachePageSyncTestLocal
