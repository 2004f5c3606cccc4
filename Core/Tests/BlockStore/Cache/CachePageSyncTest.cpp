// The page file's syncs beside the writes and the flush's uploads: when they start, and that a
// failure of one reaches the flush that follows, which would otherwise report its data durable.

#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheRequestFixture.h"
#include "Common/BasicTypes/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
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

} // namespace CachePageSyncTestLocal
