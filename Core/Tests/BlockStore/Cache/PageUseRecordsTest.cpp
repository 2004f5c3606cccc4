// The order of use that reads served from the cache leave: their records wait for a later commit,
// yet every eviction sees them, and a process killed before they were committed loses only them.

#include "BlockStore/Cache/CacheRequestFixture.h"
#include "BlockStore/Cache/CacheStore.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "BlockStore/Cache/UseRecordingTransaction.h"
#include "Common/KilledChild.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/MemKeyStore/TransactionKeyStore.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace PageUseRecordsTestLocal {

using namespace BlockStore;
using namespace CacheRequestFixtureLocal;

constexpr std::uint64_t pageSize = 4096;
constexpr std::uint64_t cachePages = 24;
// Blocks of file A read into the cache one at a time, oldest use first; the pages left over are
// never used.
constexpr std::uint32_t readBlocks = cachePages - 6;

const ExtendedObjectId fileA{FileId(1, 41)};
const ExtendedObjectId fileB{FileId(1, 42)};
const ExtendedObjectId fileC{FileId(1, 43)};

std::string FileData(const ExtendedObjectId& id, std::uint32_t index)
{
    return DataOf(static_cast<std::int32_t>(index)) + " of file " +
           std::to_string(id.fileId.GetNodeId());
}

void Seed(StageTest::NextStore& below, const ExtendedObjectId& id, std::uint32_t end)
{
    for (std::uint32_t index = 0; index < end; ++index)
    {
        const auto block = static_cast<std::int32_t>(index);
        below.stored.insert_or_assign({id, block}, TaggedBlock(block, FileData(id, index)));
    }
}

// Reads one block through the cache; true when it came back with its own data.
bool ReadBlock(Cache& cache, const ExtendedObjectId& id, std::uint32_t index)
{
    GetRequest request(id, {index, index + 1}, 0, index + 1, SecureString());
    const BlockVector blocks = cache.Retrieve(&request);
    return blocks.size() == 1 && StageTest::DataOf(blocks[0]) == FileData(id, index);
}

void WriteBlock(Cache& cache, const ExtendedObjectId& id, std::uint32_t index)
{
    PutRequest request(id.fileId,
                       {TaggedBlock(static_cast<std::int32_t>(index), FileData(id, index))});
    cache.Update(&request);
}

std::vector<std::uint32_t> Mapped(Cache& cache, const ExtendedObjectId& id, std::uint32_t end)
{
    std::vector<std::uint32_t> blocks;
    for (const PageDescriptor& page : cache.GetPageMap()->GetPages(id, {0, end}))
    {
        blocks.push_back(page.blockId);
    }
    return blocks;
}

// Reads new blocks of file C, one at a time, until none of file A's first `end` blocks keeps a
// page, and answers A's blocks in the order they lost theirs: the eviction order.
std::vector<std::uint32_t> EvictionOrder(Cache& cache, std::uint32_t end)
{
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> left = Mapped(cache, fileA, end);
    for (std::uint32_t index = 0; !left.empty() && index < 4 * cachePages; ++index)
    {
        EXPECT_TRUE(ReadBlock(cache, fileC, index));
        const std::vector<std::uint32_t> now = Mapped(cache, fileA, end);
        for (std::uint32_t block : left)
        {
            if (std::find(now.begin(), now.end(), block) == now.end())
            {
                order.push_back(block);
            }
        }
        left = now;
    }
    return order;
}

// Blocks 0 to count - 1 of `id`, and no more, are mapped to dirty pages.
void ExpectDirtyBlocks(Cache& cache, const ExtendedObjectId& id, std::uint32_t count)
{
    const PageDescriptors dirty = cache.GetPageMap()->GetPages(id, {0, count + 1});
    ASSERT_EQ(dirty.size(), count);
    for (const PageDescriptor& page : dirty)
    {
        EXPECT_TRUE(cache.GetPageMap()->IsDirty(page.pageId))
            << "block " << page.blockId << " is no longer dirty";
    }
}

// 0, 1, ..., end - 1 with `moved` taken out and put at the end, in that order.
std::vector<std::uint32_t> UseOrder(std::uint32_t end, const std::vector<std::uint32_t>& moved)
{
    std::vector<std::uint32_t> order;
    for (std::uint32_t block = 0; block < end; ++block)
    {
        if (std::find(moved.begin(), moved.end(), block) == moved.end())
        {
            order.push_back(block);
        }
    }
    order.insert(order.end(), moved.begin(), moved.end());
    return order;
}

// ---- in one process ------------------------------------------------------------------------

class PageUseInProcessTest : public CacheRequestFixture
{
protected:
    PageUseInProcessTest()
        : CacheRequestFixture(cachePages)
    {
        Seed(*next, fileA, readBlocks);
        Seed(*next, fileC, 4 * cachePages);
    }
};

// Hits of blocks 3 and 0 move their pages behind the others before any other commit: the reads
// that evict see them there. A rewrite of block 5 between the hits commits the waiting records
// and locks its page, which then leaves the order.
TEST_F(PageUseInProcessTest, HitsOrderTheEvictionsThatFollowThem)
{
    struct Case
    {
        const char* name;
        bool rewriteBetween;
        std::vector<std::uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {"reads only", false, UseOrder(readBlocks, {3, 0})},
        {"a write between", true,
         [] {
             std::vector<std::uint32_t> order = UseOrder(readBlocks, {3, 0});
             order.erase(std::find(order.begin(), order.end(), 5u));
             return order;
         }()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OpenCache();
        const std::vector<std::uint32_t> order = host.Run([&] {
            for (std::uint32_t index = 0; index < readBlocks; ++index)
            {
                EXPECT_TRUE(ReadBlock(Cache(), fileA, index));
            }
            EXPECT_TRUE(ReadBlock(Cache(), fileA, 3));
            if (c.rewriteBetween)
            {
                WriteBlock(Cache(), fileA, 5);
            }
            EXPECT_TRUE(ReadBlock(Cache(), fileA, 0));
            return EvictionOrder(Cache(), readBlocks);
        });
        EXPECT_EQ(order, c.expected);
    }
}

// ---- the waiting records, alone ------------------------------------------------------------

// The transaction over an in-memory cache's bookkeeping, with pages 0 to 5 in use in that order.
class UseRecordingTransactionTest : public ::testing::Test
{
protected:
    UseRecordingTransactionTest()
        : params(BlockStoreTest::MakeInMemoryCacheParams(pageSize, cachePages))
    {
        params.allocator->SetPageCountProvider(params.pageStore.get());
        params.pageStore->Open(true);
        TransactionScope scope(params.transaction.get());
        params.allocator->Open(true);
        inUse = params.allocator->New(6);
        scope.Commit();
    }

    UseRecordingTransaction Make(std::size_t maxWaiting, std::chrono::milliseconds maxDelay)
    {
        return UseRecordingTransaction(params.transaction, params.allocator.get(), logger,
                                       maxWaiting, maxDelay);
    }

    // The next `count` pages eviction would take, without taking them.
    std::vector<std::uint64_t> NextEvicted(CacheTransactionBase& transaction, std::uint64_t count)
    {
        TransactionScope scope(&transaction);
        std::vector<std::uint64_t> pages;
        for (const PageDescriptor& page : params.allocator->New(count))
        {
            pages.push_back(page.pageId);
        }
        scope.Rollback();
        return pages;
    }

    static PageDescriptors Pages(const std::vector<std::uint64_t>& ids)
    {
        PageDescriptors pages;
        for (std::uint64_t id : ids)
        {
            pages.push_back(PageOnlyDescriptor(id));
        }
        return pages;
    }

    Logger logger{"UseRecordsTest"};
    CacheParams params;
    PageDescriptors inUse;
};

TEST_F(UseRecordingTransactionTest, RecordsFallDueByCountOrAgeAndWaitAgainAfterARollback)
{
    // The never-used pages come before any eviction: take them all first.
    {
        TransactionScope scope(params.transaction.get());
        params.allocator->New(cachePages - 6);
        scope.Commit();
    }
    UseRecordingTransaction byCount = Make(3, std::chrono::hours(1));
    EXPECT_FALSE(byCount.Record(Pages({0, 1})));
    EXPECT_TRUE(byCount.Record(Pages({2})));
    EXPECT_EQ(byCount.GetWaitingPageCount(), 3u);

    // A rolled-back transaction touched them and undid it: they wait, and the next commit
    // records them.
    EXPECT_EQ(NextEvicted(byCount, 2), (std::vector<std::uint64_t>{3, 4}));
    EXPECT_EQ(byCount.GetWaitingPageCount(), 3u);
    {
        TransactionScope scope(&byCount);
        scope.Commit();
    }
    EXPECT_EQ(byCount.GetWaitingPageCount(), 0u);
    UseRecordingTransaction plain = Make(3, std::chrono::hours(1));
    std::vector<std::uint64_t> expected;
    for (std::uint64_t page = 3; page < cachePages; ++page)
    {
        expected.push_back(page);
    }
    expected.insert(expected.end(), {0, 1, 2});
    EXPECT_EQ(NextEvicted(plain, cachePages), expected);

    UseRecordingTransaction byAge = Make(100, std::chrono::milliseconds(0));
    EXPECT_TRUE(byAge.Record(Pages({3})));
    UseRecordingTransaction notYet = Make(100, std::chrono::hours(1));
    EXPECT_FALSE(notYet.Record(Pages({3})));
    EXPECT_FALSE(notYet.Record({}));
    EXPECT_EQ(notYet.GetWaitingPageCount(), 1u);
}

// A page used again moves behind the pages used since its first use: only its last use counts.
TEST_F(UseRecordingTransactionTest, APageUsedAgainTakesThePlaceOfItsLastUse)
{
    {
        TransactionScope scope(params.transaction.get());
        params.allocator->New(cachePages - 6);
        scope.Commit();
    }
    UseRecordingTransaction transaction = Make(100, std::chrono::hours(1));
    EXPECT_FALSE(transaction.Record(Pages({0, 1, 2, 0, 3, 1})));
    {
        TransactionScope scope(&transaction);
        scope.Commit();
    }
    std::vector<std::uint64_t> expected;
    for (std::uint64_t page = 4; page < cachePages; ++page)
    {
        expected.push_back(page);
    }
    expected.insert(expected.end(), {2, 0, 3, 1});
    EXPECT_EQ(NextEvicted(transaction, cachePages), expected);
}

// A record of a page the allocator does not hold (freed meanwhile) cannot be touched: the waiting
// records are dropped and the transaction that met them goes on with its own work.
TEST_F(UseRecordingTransactionTest, ARecordThatCannotBeTouchedIsDroppedAndTheTransactionGoesOn)
{
    UseRecordingTransaction transaction = Make(100, std::chrono::hours(1));
    EXPECT_FALSE(transaction.Record(Pages({1, cachePages + 7, 2})));
    {
        TransactionScope scope(&transaction);
        params.allocator->Delete(Pages({4}));
        scope.Commit();
    }
    EXPECT_EQ(transaction.GetWaitingPageCount(), 0u);
    EXPECT_EQ(params.allocator->GetEvictablePageCount(), 5u);
    EXPECT_EQ(params.allocator->GetFreePageCount(), cachePages - 6 + 1);
}

// The records of the pages reads stored wait until a commit takes them along: they fall due when
// the next read would bring the held pages to the limit, or once the oldest has waited too long.
// A hold or a rollback in between leaves them held.
TEST_F(UseRecordingTransactionTest, StoredPagesFallDueByCountOrAgeUntilACommitTakesThemAlong)
{
    UseRecordingTransaction byCount(params.transaction, params.allocator.get(), logger, 100,
                                    std::chrono::hours(1), 4);
    EXPECT_TRUE(byCount.MayHoldStoredPages(1));
    EXPECT_TRUE(byCount.MayHoldStoredPages(2));
    EXPECT_FALSE(byCount.MayHoldStoredPages(1));
    {
        TransactionScope scope(&byCount);
        scope.Hold();
    }
    EXPECT_FALSE(byCount.MayHoldStoredPages(1));
    {
        TransactionScope scope(&byCount);
        scope.Rollback();
    }
    EXPECT_FALSE(byCount.MayHoldStoredPages(1));
    {
        TransactionScope scope(&byCount);
        scope.Commit();
    }
    EXPECT_TRUE(byCount.MayHoldStoredPages(3));
    // The refused ask counts nothing: the commit that answers it takes the held pages along.
    EXPECT_FALSE(byCount.MayHoldStoredPages(1));
    {
        TransactionScope scope(&byCount);
        scope.Commit();
    }
    // A read that stores as many pages as the limit at once commits them itself.
    EXPECT_FALSE(byCount.MayHoldStoredPages(4));

    UseRecordingTransaction byAge(params.transaction, params.allocator.get(), logger, 100,
                                  std::chrono::milliseconds(0), 100);
    EXPECT_TRUE(byAge.MayHoldStoredPages(1));
    EXPECT_FALSE(byAge.MayHoldStoredPages(1));
    UseRecordingTransaction notYet(params.transaction, params.allocator.get(), logger, 100,
                                   std::chrono::hours(1), 100);
    for (int read = 0; read < 50; ++read)
    {
        EXPECT_TRUE(notYet.MayHoldStoredPages(1)) << "read " << read;
    }
}

// ---- across a kill -------------------------------------------------------------------------

enum class Step : std::int32_t
{
    Ready = 1, // every step done; the child waits to be killed
    Failed,
};

// A persisted cache (page file and LMDB bookkeeping) in a folder, with a stand-in of the store
// below that holds files A and C.
class PersistedCache
{
public:
    explicit PersistedCache(const boost::filesystem::path& folder)
        : folder(folder)
    {
        BlockBufferPool::Instance().SetDataSize(pageSize - BlockBuffer::AuxBufferSize);
        below = host.system.CreateActorOf(host.system.GetDefaultDispatcher(), "LogStore", [this] {
            auto store = std::make_unique<StageTest::NextStore>();
            next = store.get();
            return store;
        });
        host.system.RunUntilIdle();
        Seed(*next, fileA, readBlocks);
        Seed(*next, fileC, 4 * cachePages);
    }

    // Opens the cache with the id its bookkeeping holds; a fresh cache grows to its size.
    bool Open()
    {
        return host.Run([this] {
            auto keyStore = std::make_shared<TransactionKeyStore>(
                [root = folder / "meta"](PersistentKeyStore::ResourcePolicy policy) {
                    auto store =
                        std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
                    store->Open(root, policy);
                    return std::static_pointer_cast<KeyStore>(store);
                });
            CacheSettings settings(pageSize, false);
            settings.SetSize(pageSize * cachePages);
            settings.uploadDelay = 3'600'000;
            settings.id = CacheIdStore(keyStore).ReadCacheIdIfPresent();
            host.host->configuredSize = pageSize * cachePages;
            host.host->canExpand = true;
            host.host->expandTo = cachePages;
            host.host->cache = std::make_shared<Cache>(BlockStoreTest::MakeCacheParams(
                keyStore, std::make_shared<CacheStore>(4, (folder / "store").string(), pageSize),
                below));
            if (!host.host->cache->Open(settings, host.host->GetCollaborators(), false))
            {
                return false;
            }
            host.host->cache->ApplyConfiguredSize();
            return host.host->cache->GetPageCount() == cachePages;
        });
    }

    Cache& GetCache() { return host.GetCache(); }

    boost::filesystem::path folder;
    BlockStoreTest::CacheTestHost host;
    ActorRef below;
    StageTest::NextStore* next = nullptr;
};

// Opens a persisted cache in `folder` in a child, runs `work` on its actor and kills the child
// once `work` has answered true, with the cache still open: closing it would commit what waits.
void RunInAChildThenKillIt(const boost::filesystem::path& folder,
                           const std::function<bool(Cache&)>& work)
{
    KilledChild child([&](int fd) {
        std::unique_ptr<PersistedCache> world;
        Step step = Step::Failed;
        try
        {
            world = std::make_unique<PersistedCache>(folder);
            const bool done =
                world->Open() && world->host.Run([&] { return work(world->GetCache()); });
            step = done ? Step::Ready : Step::Failed;
        }
        catch (...)
        {}
        (void)!::write(fd, &step, sizeof(step));
        for (;;)
        {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    Step step = Step::Failed;
    ASSERT_TRUE(child.Read(step));
    ASSERT_EQ(step, Step::Ready);
    child.Kill();
}

// The child reads file A's blocks into the cache, writes block 0 of file B (a dirty page), hits
// block 4, writes block 1 of B (a commit, which takes the hit's record along) and hits block 2,
// whose record still waits when the child is killed. The reopened cache holds
// every page with its data and dirty state; its eviction order has block 4 behind every other
// block read before it, and block 2 either at its old place or behind block 4: only the waiting
// record may be lost.
TEST(PageUseAcrossAKillTest, AKillLosesNothingButTheUseRecordsNotYetCommitted)
{
    ScopedTempFolder folder;
    boost::filesystem::create_directories(folder.Path());
    RunInAChildThenKillIt(folder.Path(), [](Cache& cache) {
        bool good = true;
        for (std::uint32_t index = 0; index < readBlocks; ++index)
        {
            good = ReadBlock(cache, fileA, index) && good;
        }
        WriteBlock(cache, fileB, 0);
        good = ReadBlock(cache, fileA, 4) && good;
        WriteBlock(cache, fileB, 1);
        return ReadBlock(cache, fileA, 2) && good;
    });
    if (HasFatalFailure())
    {
        return;
    }

    PersistedCache world(folder.Path());
    ASSERT_TRUE(world.Open());
    world.host.Run([&] {
        Cache& cache = world.GetCache();
        EXPECT_EQ(Mapped(cache, fileA, readBlocks), UseOrder(readBlocks, {}));
        ExpectDirtyBlocks(cache, fileB, 2);
    });
    const std::vector<std::uint32_t> order =
        world.host.Run([&] { return EvictionOrder(world.GetCache(), readBlocks); });
    EXPECT_TRUE(order == UseOrder(readBlocks, {4}) || order == UseOrder(readBlocks, {4, 2}))
        << ::testing::PrintToString(order);
    world.host.Run([&] {
        Cache& cache = world.GetCache();
        for (std::uint32_t index = 0; index < 2; ++index)
        {
            GetRequest request(fileB, {index, index + 1}, 0, index + 1, SecureString());
            const BlockVector blocks = cache.Retrieve(&request);
            ASSERT_EQ(blocks.size(), 1u);
            EXPECT_EQ(StageTest::DataOf(blocks[0]), FileData(fileB, index));
        }
        for (std::uint32_t index = 0; index < readBlocks; ++index)
        {
            EXPECT_TRUE(ReadBlock(cache, fileA, index)) << "block " << index << " of A";
        }
        cache.Close();
    });
}

// The child reads blocks 0 to 9 of file A one at a time, writes block 0 of file B (a commit, which
// takes the held records of the pages the reads stored along) and reads blocks 10 to 17, whose
// records are still held when the child is killed. The reopened cache maps blocks 0 to 9 and B's
// dirty block, and has every other page free again: the later reads' copies are lost, nothing
// else. Their blocks are fetched again, with their own data.
TEST(PageUseAcrossAKillTest, AKillLosesOnlyTheCopiesWhoseRecordsWereStillHeld)
{
    constexpr std::uint32_t committedReads = 10;
    ScopedTempFolder folder;
    boost::filesystem::create_directories(folder.Path());
    RunInAChildThenKillIt(folder.Path(), [&](Cache& cache) {
        bool good = true;
        for (std::uint32_t index = 0; index < readBlocks; ++index)
        {
            if (index == committedReads)
            {
                WriteBlock(cache, fileB, 0);
            }
            good = ReadBlock(cache, fileA, index) && good;
        }
        return good;
    });
    if (HasFatalFailure())
    {
        return;
    }

    PersistedCache world(folder.Path());
    ASSERT_TRUE(world.Open());
    world.host.Run([&] {
        Cache& cache = world.GetCache();
        EXPECT_EQ(Mapped(cache, fileA, readBlocks), UseOrder(committedReads, {}));
        ExpectDirtyBlocks(cache, fileB, 1);
        EXPECT_EQ(cache.GetAllocator()->GetFreePageCount(), cachePages - committedReads - 1);
        world.next->calls.clear();
        for (std::uint32_t index = 0; index < readBlocks; ++index)
        {
            EXPECT_TRUE(ReadBlock(cache, fileA, index)) << "block " << index << " of A";
        }
        std::vector<std::uint32_t> fetched;
        for (const StageTest::StoreCall& call : world.next->calls)
        {
            if (call.operation == "Get")
            {
                fetched.push_back(call.blocks.first);
            }
        }
        std::vector<std::uint32_t> lost;
        for (std::uint32_t index = committedReads; index < readBlocks; ++index)
        {
            lost.push_back(index);
        }
        EXPECT_EQ(fetched, lost);
        GetRequest request(fileB, {0, 1}, 0, 1, SecureString());
        const BlockVector blocks = cache.Retrieve(&request);
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(StageTest::DataOf(blocks[0]), FileData(fileB, 0));
        cache.Close();
    });
}

} // namespace PageUseRecordsTestLocal
