// The page file's syncs beside the writes and the flush's uploads: when they start, and that a
// failure of one reaches the flush that follows, which would otherwise report its data durable.
// The bookkeeping database's periodic sync: where it runs, and that its failure reaches the
// caller.

#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheRequestFixture.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileAccessor/AsyncTask.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/MemKeyStore/TransactionKeyStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace BlockStore;
using namespace CacheRequestFixtureLocal;

namespace CachePageSyncTestLocal {

// A page file that counts as persistent and records its syncs: how many the cache started beside
// (counted from 1, the `failingSync`-th failing), how many it ran on its own thread instead, and
// whether the sync that `heldSync` names has been let go yet.
class SyncRecordingPageStore final : public BlockStoreTest::ForwardingPageStore
{
public:
    using ForwardingPageStore::ForwardingPageStore;

    bool IsPersistent() override { return true; }
    void Flush() override
    {
        ++blockingSyncs;
        inner->Flush();
    }
    FutureRef<std::uint64_t> FlushBeside() override
    {
        ++syncs;
        if (syncs == failingSync)
        {
            return MakeFailedByteCount(
                std::make_exception_ptr(IoException("flush failed: Input/output error.")));
        }
        inner->Flush();
        if (syncs != heldSync)
        {
            return MakeReadyByteCount(0);
        }
        // Ends on a thread of its own a while later, as the page file's threads end a sync.
        auto task = std::make_shared<AsyncTask<std::uint64_t>>();
        std::thread([this, task] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            heldSyncEnded = true;
            task->SetResult(0);
        }).detach();
        return task->GetFuture();
    }

    int syncs = 0;
    int blockingSyncs = 0;
    int failingSync = 0;
    int heldSync = 0;
    std::atomic<bool> heldSyncEnded{false};
};

class CachePageSyncTest : public CacheRequestFixture
{
protected:
    CachePageSyncTest()
        : CacheRequestFixture(300)
        , store(OpenCacheOverPageStore<SyncRecordingPageStore>())
    {
        host.Run([this] { CacheTestAccess::SetSyncBesideBytes(Cache(), 4 * blockBytes); });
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
    // The count starts again with that sync.
    WriteBlocks(4, 3);
    EXPECT_EQ(store->syncs, 1);
    WriteBlocks(7, 9);
    EXPECT_EQ(store->syncs, 2);
    EXPECT_EQ(store->blockingSyncs, 0) << "a sync held the cache actor's thread";
}

TEST_F(CachePageSyncTest, AFlushOfDirtyPagesSyncsBesideItsUploadsAndStillEndsWithASync)
{
    host.Run([this] { Cache().FlushAll(); });
    EXPECT_EQ(store->syncs, 1) << "with nothing dirty, only the flush's own sync";

    WriteBlocks(0, 1);
    host.Run([this] { Cache().FlushAll(); });
    EXPECT_EQ(store->syncs, 3);
    EXPECT_EQ(store->blockingSyncs, 0) << "a sync held the cache actor's thread";
}

// The flush's own last sync runs beside too, yet the flush reports the pages durable only once it
// has ended.
TEST_F(CachePageSyncTest, AFlushEndsOnlyOnceItsOwnLastSyncHasEnded)
{
    WriteBlocks(0, 1);
    store->heldSync = 2;
    host.Run([this] { Cache().FlushAll(); });
    EXPECT_EQ(store->syncs, 2);
    EXPECT_TRUE(store->heldSyncEnded) << "the flush ended before its last sync";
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

// The bookkeeping database below the cache: an LMDB store that notes the actor each of its syncs
// ran on ("" outside any) and fails them when told to.
class SyncNotingLMDBStore final : public LMDBStore
{
public:
    SyncNotingLMDBStore()
        : LMDBStore(std::make_shared<TupleKeyComparator>())
    {}

    std::vector<std::string> ranOn;
    // The actor each flush was asked on, whether or not it had anything to sync.
    std::vector<std::string> flushedOn;
    bool fail = false;

    void Flush() override
    {
        flushedOn.push_back(CurrentActorName());
        LMDBStore::Flush();
    }

protected:
    static std::string CurrentActorName()
    {
        ResumableActor* actor = TryCurrentActor();
        return actor != nullptr ? ActorHost::ShortName(actor->GetHost()->GetName()) : "";
    }

    void FlushInternal() override
    {
        ranOn.push_back(CurrentActorName());
        if (fail)
        {
            THROW_EXCEPTION(IoException("sync failed"));
        }
        LMDBStore::FlushInternal();
    }
};

class CacheBookkeepingSyncTest : public CacheRequestFixture
{
protected:
    CacheBookkeepingSyncTest()
    {
        lmdb->Open(folder.Path() / "meta", PersistentKeyStore::ResourcePolicy::Keep);
        OpenCache([this](BlockStore::CacheParams&& inMemory) {
            auto keyStore =
                std::make_shared<TransactionKeyStore>([this](PersistentKeyStore::ResourcePolicy) {
                    return std::static_pointer_cast<KeyStore>(lmdb);
                });
            return std::make_shared<BlockStore::Cache>(
                BlockStoreTest::MakeCacheParams(keyStore, inMemory.pageStore, below, observer));
        });
    }

    // Commits one written block to the bookkeeping, so that the next flush has a sync to run.
    void WriteBlock(std::int32_t index)
    {
        BlockVector blocks;
        blocks.push_back(TaggedBlock(index, std::string(100, 'w')));
        PutRequest request(FileId(1, 9), std::move(blocks));
        host.Run([&] { Cache().Update(&request); });
    }

    ScopedTempFolder folder;
    std::shared_ptr<SyncNotingLMDBStore> lmdb = std::make_shared<SyncNotingLMDBStore>();
};

// On the actor's thread the sync stopped every write and upload of the cache while the device
// took the bookkeeping; a worker runs it while the actor serves the others, and what it throws
// still reaches the caller.
TEST_F(CacheBookkeepingSyncTest, TheSyncRunsOnAWorkerAndItsFailureReachesTheCaller)
{
    WriteBlock(0);
    host.Run([this] { Cache().FlushKeyStore(); });
    ASSERT_EQ(lmdb->ranOn.size(), 1u);
    EXPECT_EQ(lmdb->ranOn[0].rfind("WorkerActor", 0), 0u) << lmdb->ranOn[0];

    WriteBlock(1);
    lmdb->fail = true;
    try
    {
        host.Run([this] { Cache().FlushKeyStore(); });
        ADD_FAILURE() << "the failed sync of the bookkeeping went unreported";
    }
    catch (const IoException& error)
    {
        EXPECT_NE(std::string(error.what()).find("sync failed"), std::string::npos) << error.what();
    }
    ASSERT_EQ(lmdb->ranOn.size(), 2u);
    EXPECT_EQ(lmdb->ranOn[1].rfind("WorkerActor", 0), 0u) << lmdb->ranOn[1];

    // Without an actor to wait on, the sync runs on the calling thread.
    lmdb->fail = false;
    WriteBlock(2);
    Cache().FlushKeyStore();
    ASSERT_EQ(lmdb->ranOn.size(), 3u);
    EXPECT_EQ(lmdb->ranOn[2], "");
}

// A close that comes while the sync waits for a worker: the close syncs the bookkeeping itself,
// and the worker then leaves the store alone. Were the worker still to reach it, the store, and
// the LMDB environment under it, would outlive the cache, open beside the next cache's on the
// same files, which LMDB does not allow within one process.
TEST_F(CacheBookkeepingSyncTest, AWorkerLeavesTheStoreOfACacheClosedBeforeItsSync)
{
    WriteBlock(0);
    // Both are queued before either runs: the close runs while the sync waits for the worker.
    auto flushing = ActorsTest::SendScript(host.actor, [this] { Cache().FlushKeyStore(); });
    auto closing = ActorsTest::SendScript(host.actor, [this] { Cache().Close(); });
    host.system.RunUntilIdle();
    flushing.get();
    closing.get();
    ASSERT_FALSE(lmdb->flushedOn.empty());
    EXPECT_EQ(lmdb->flushedOn[0].rfind("WorkerActor", 0), std::string::npos)
        << "the worker ran before the close: the case was not made";
    EXPECT_EQ(lmdb->flushedOn.size(), 1u) << "the store was flushed again after its cache closed";
}

} // namespace CachePageSyncTestLocal
