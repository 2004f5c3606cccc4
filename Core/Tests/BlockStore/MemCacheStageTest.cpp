#include "BlockStore/MemCache/MemCacheBlockStore.h"
#include "BlockStore/StageTestSupport.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace MemCacheStageTestLocal {

using BlockStore::Block;
using BlockStore::GetRequest;
using BlockStore::MemCacheBlockStore;
using BlockStore::MemCachePerformance;
using BlockStore::PutRequest;
using StageTest::DataOf;
using StageTest::MakeBlock;

constexpr std::uint64_t BlockSize = StageTest::DefaultBlockSize;

// The file-store actor as far as the memory-cache stage sees it: it owns the stage and serves the
// stage interface by forwarding to it.
class MemCacheOwner : public CallableActor<BlockStore::BlockStoreBase>
{
public:
    explicit MemCacheOwner(ActorRef downstream)
        : stage(this, std::move(downstream))
    {}

    void Put(PutRequest* request) override { stage.Put(request); }
    std::vector<Block> Get(GetRequest* request) override { return stage.Get(request); }
    void Truncate(BlockStore::TruncateRequest* request) override { stage.Truncate(request); }
    void Delete(const FileId& id) override { stage.Delete(id); }
    void FlushAll() override { stage.FlushAll(); }
    void Flush(const VecINodeIds& ids) override { stage.Flush(ids); }

    MemCacheBlockStore stage;
};

// A "FileStore" entry as the file store delivers it: the size as a Uint64, the switch a Uint32.
Config::Setting Entry(const std::string& name, const std::string& value)
{
    if (name == "MemCacheSize")
    {
        return Config::Setting("FileStore." + name, std::uint64_t{std::stoull(value)});
    }
    return Config::Setting("FileStore." + name, static_cast<std::uint32_t>(std::stoul(value)));
}

class MemCacheStageTest : public ::testing::Test
{
protected:
    MemCacheStageTest()
    {
        ownerRef = rig.CreateStage("FileStore", [this] {
            auto actor = std::make_unique<MemCacheOwner>(rig.nextRef);
            owner = actor.get();
            return actor;
        });
    }

    MemCacheBlockStore& Stage() { return owner->stage; }

    std::string Text(std::uint32_t index, char version = 'a')
    {
        return std::string(100, version) + std::to_string(index);
    }

    // Writes blocks [first, end) of the file through the stage.
    void Write(std::uint32_t first, std::uint32_t end, char version = 'a')
    {
        std::vector<Block> blocks;
        for (std::uint32_t i = first; i < end; ++i)
        {
            blocks.push_back(MakeBlock(static_cast<std::int32_t>(i), Text(i, version)));
        }
        PutRequest request(file, std::move(blocks));
        rig.Call(ownerRef, &BlockStore::BlockStoreBase::Put, &request);
    }

    GetRequest Request(std::uint32_t first, std::uint32_t end, std::uint32_t flags = 0)
    {
        return GetRequest(ExtendedObjectId(file), BlockInterval{first, end}, flags, 0, {});
    }

    std::vector<Block> Read(std::uint32_t first, std::uint32_t end, std::uint32_t flags = 0)
    {
        GetRequest request = Request(first, end, flags);
        return rig.Call(ownerRef, &BlockStore::BlockStoreBase::Get, &request);
    }

    // The block indexes the cache holds for the live file among [0, 16), as digits.
    std::string Cached()
    {
        std::string indexes;
        for (std::uint32_t i = 0; i < 16; ++i)
        {
            // Get counts an access, which no assertion reads.
            if (Stage().GetCache().Get(ExtendedObjectId(file), i, nullptr) != nullptr)
            {
                indexes += std::to_string(i) + " ";
            }
        }
        return indexes;
    }

    // The intervals of the Get calls the store below received.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> DownstreamGets()
    {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> gets;
        for (const auto& call : rig.next->calls)
        {
            if (call.operation == "Get")
            {
                gets.emplace_back(call.blocks.first, call.blocks.end);
            }
        }
        return gets;
    }

    StageTest::StageRig rig;
    ActorRef ownerRef;
    MemCacheOwner* owner = nullptr;
    const FileId file{3, 17};
};

using Gets = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The sizes and switches: 0 from the start never starts the cache and logs nothing; the default
// budget; a snapshot store's 32 MiB cap and ignored prefetch switch; SetEnabled off and on.
TEST_F(MemCacheStageTest, SizeSettingsStartAndStopTheCache)
{
    {
        LogCapture capture;
        Stage().ApplySettings({Entry("MemCacheSize", "0"), Entry("MemCachePrefetch", "1")});
        EXPECT_TRUE(capture.GetRecords().empty());
    }
    EXPECT_FALSE(Stage().GetCache().IsRunning());
    EXPECT_TRUE(Stage().IsMemCachePrefetch());
    Write(0, 2);
    Read(0, 2);
    Read(0, 2);
    EXPECT_EQ(Stage().GetPerformance().hitBlocks, 0u);
    EXPECT_EQ(DownstreamGets(), (Gets{{0, 2}, {0, 2}}));

    {
        LogCapture capture;
        Stage().ApplySettings({Entry("MemCacheSize", "268435456")});
        EXPECT_TRUE(
            capture.Contains(LogLevel::Notice, "Activated 256MiB memory cache (65536 pages)."));
        Stage().ApplySettings({Entry("MemCacheSize", "0")});
        EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Memory cache disabled."));
        Stage().SetEnabled(true);
        EXPECT_FALSE(Stage().GetCache().IsRunning());
    }

    Stage().ApplySettings({Entry("MemCacheSize", "8192")});
    Write(0, 2);
    EXPECT_EQ(Cached(), "1 ");
    Stage().SetEnabled(false);
    EXPECT_FALSE(Stage().GetCache().IsRunning());
    Stage().SetEnabled(true);
    EXPECT_EQ(Stage().GetCache().GetCapacity(), 2u);
    EXPECT_EQ(Cached(), "");

    MemCacheBlockStore snapshotStage(owner, rig.nextRef);
    snapshotStage.SetMaxSize(MemCacheBlockStore::SnapshotMaxSize);
    snapshotStage.SetPrefetchSettingAllowed(false);
    snapshotStage.ApplySettings(
        {Entry("MemCacheSize", "1073741824"), Entry("MemCachePrefetch", "1")});
    EXPECT_EQ(snapshotStage.GetEffectiveSize(), 33554432u);
    EXPECT_EQ(snapshotStage.GetCache().GetCapacity(), 33554432u / BlockSize);
    EXPECT_FALSE(snapshotStage.IsMemCachePrefetch());
}

// The read paths, each from a fresh cache: a write keeps only its last block; a hole sends the
// rest down in one request and serves the leading run; a prefetch with memory prefetch off only
// fills the caches below.
TEST_F(MemCacheStageTest, ReadsServeTheLeadingRunAndFetchTheRestOnce)
{
    Stage().ApplySettings({Entry("MemCacheSize", "268435456")});
    Write(0, 10);
    EXPECT_EQ(Cached(), "9 ");
    EXPECT_EQ(Stage().GetPerformance().memCachePuts, 1u);
    std::vector<Block> blocks = Read(0, 10);
    ASSERT_EQ(blocks.size(), 10u);
    EXPECT_EQ(DownstreamGets(), (Gets{{0, 10}}));
    EXPECT_EQ(Stage().GetPerformance().missBlocks, 10u);

    // Blocks 0 to 3 and 5 in memory, a hole at 4.
    Stage().InvalidateCachedFiles({file});
    Read(0, 4);
    Read(5, 6);
    ASSERT_EQ(Cached(), "0 1 2 3 5 ");
    rig.next->calls.clear();
    const MemCachePerformance before = Stage().GetPerformance();
    GetRequest request = Request(0, 10);
    blocks = rig.Call(ownerRef, &BlockStore::BlockStoreBase::Get, &request);
    ASSERT_EQ(blocks.size(), 10u);
    for (std::uint32_t i = 0; i < 10; ++i)
    {
        EXPECT_EQ(blocks[i].index, static_cast<std::int32_t>(i));
        EXPECT_EQ(DataOf(blocks[i]), Text(i));
    }
    EXPECT_EQ(DownstreamGets(), (Gets{{4, 10}}));
    const MemCachePerformance after = Stage().GetPerformance();
    EXPECT_EQ(after.hitBlocks - before.hitBlocks, 4u);
    EXPECT_EQ(after.hitBytes - before.hitBytes, 4 * BlockSize);
    EXPECT_EQ(after.missBlocks - before.missBlocks, 6u);
    EXPECT_EQ(request.cacheHitBlocks, 4u);
    EXPECT_EQ(request.servedFromCache.size(), 4u);
    EXPECT_EQ(request.blockDataSizes, (std::vector<std::uint64_t>(4, Text(0).size())));

    // Memory prefetch off: the prefetch becomes fetch-only, returns nothing, counts nothing.
    Stage().ApplySettings({Entry("MemCachePrefetch", "0")});
    rig.next->calls.clear();
    Stage().InvalidateCachedFiles({file});
    const MemCachePerformance quiet = Stage().GetPerformance();
    GetRequest prefetch = Request(0, 3, GetRequest::PREFETCH);
    EXPECT_TRUE(rig.Call(ownerRef, &BlockStore::BlockStoreBase::Get, &prefetch).empty());
    EXPECT_TRUE(prefetch.HasFlag(GetRequest::FETCH_ONLY));
    EXPECT_EQ(DownstreamGets(), (Gets{{0, 3}}));
    EXPECT_EQ(Stage().GetPerformance(), quiet);
    EXPECT_EQ(Cached(), "");
}

// Truncate and delete drop the live blocks also when the call below fails; snapshot blocks
// stay; a truncate without blocks is refused before anything goes down.
TEST_F(MemCacheStageTest, TruncateAndDeleteInvalidateEvenWhenTheyFail)
{
    Stage().ApplySettings({Entry("MemCacheSize", "268435456")});
    Write(0, 6);
    Read(0, 6);
    ASSERT_EQ(Cached(), "0 1 2 3 4 5 ");

    rig.next->FailNext("Truncate", InvalidStateException("below"));
    PutRequest truncate(file, {MakeBlock(3, "x")});
    EXPECT_THROW(rig.Call(ownerRef, &BlockStore::BlockStoreBase::Truncate, &truncate),
                 InvalidStateException);
    EXPECT_EQ(Cached(), "0 1 2 ");

    PutRequest empty(file, {});
    const std::size_t callsBefore = rig.next->calls.size();
    try
    {
        rig.Call(ownerRef, &BlockStore::BlockStoreBase::Truncate, &empty);
        FAIL() << "an empty truncate must be refused";
    }
    catch (const ExceptionWrapper<AssertionFailedException>& error)
    {
        EXPECT_STREQ(error.GetWhat(), "Empty blocks");
    }
    EXPECT_EQ(rig.next->calls.size(), callsBefore);

    rig.next->FailNext("Delete", InvalidStateException("below"));
    EXPECT_THROW(rig.Call(ownerRef, &BlockStore::BlockStoreBase::Delete, file),
                 InvalidStateException);
    EXPECT_EQ(Cached(), "");

    // A failed put leaves none of its blocks in memory.
    Read(0, 2);
    rig.next->FailNext("Put", InvalidStateException("below"));
    PutRequest put(file, {MakeBlock(1, "y")});
    EXPECT_THROW(rig.Call(ownerRef, &BlockStore::BlockStoreBase::Put, &put), InvalidStateException);
    EXPECT_EQ(Cached(), "0 ");
}

// Two overlapping reads issued together: the second waits for the first's fetch, then finds its
// blocks in memory and fetches only the rest. A one-block prefetch that waited counts a hit.
TEST_F(MemCacheStageTest, OverlappingReadsSerialiseAndCountAfterLock)
{
    Stage().ApplySettings({Entry("MemCacheSize", "268435456"), Entry("MemCachePrefetch", "1")});
    Write(0, 8);
    rig.next->calls.clear();
    Stage().InvalidateCachedFiles({file});
    rig.next->holdOperations = {"Get"};

    GetRequest first = Request(0, 4);
    GetRequest second = Request(2, 6);
    GetRequest prefetch = Request(3, 4, GetRequest::PREFETCH);
    auto firstReply = rig.Send(ownerRef, &BlockStore::BlockStoreBase::Get, &first);
    auto secondReply = rig.Send(ownerRef, &BlockStore::BlockStoreBase::Get, &second);
    auto prefetchReply = rig.Send(ownerRef, &BlockStore::BlockStoreBase::Get, &prefetch);
    rig.RunUntilIdle();
    EXPECT_EQ(DownstreamGets(), (Gets{{0, 4}}));
    EXPECT_EQ(rig.next->HeldCount(), 1u);
    rig.next->Release(0);
    rig.RunUntilIdle();
    // The second now fetches only [4, 6).
    EXPECT_EQ(DownstreamGets(), (Gets{{0, 4}, {4, 6}}));
    rig.next->ReleaseAll();
    rig.RunUntilIdle();

    ASSERT_TRUE(StageTest::IsReady(firstReply));
    ASSERT_TRUE(StageTest::IsReady(secondReply));
    ASSERT_TRUE(StageTest::IsReady(prefetchReply));
    std::vector<Block> blocks = secondReply.get();
    ASSERT_EQ(blocks.size(), 4u);
    for (std::uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(DataOf(blocks[i]), Text(i + 2));
    }
    EXPECT_TRUE(prefetchReply.get().empty());
    EXPECT_EQ(firstReply.get().size(), 4u);
    const MemCachePerformance performance = Stage().GetPerformance();
    EXPECT_EQ(performance.hitAfterLock, 2u);
    EXPECT_EQ(performance.missAfterLock, 2u);
    EXPECT_EQ(performance.prefHitAfterLock, 1u);
    EXPECT_EQ(performance.outstandingPrefetches, 0u);
    EXPECT_EQ(DownstreamGets().size(), 2u);
}

// The data-cache read-ahead (fetch-only prefetches) takes part in the one-fetch-at-a-time rule:
// a memory-cache prefetch or a client read of a block whose fetch-only read is in flight waits for
// it and then reads the block from below again (where the data cache now holds it) instead of
// sending a second read for it at once; a fetch-only read waits likewise for a read in flight. The
// memory prefetch that waited behind a fetch-only read still brings its block into memory.
TEST_F(MemCacheStageTest, FetchOnlyReadsAndOverlappingReadsReachBelowOneAtATime)
{
    Stage().ApplySettings({Entry("MemCacheSize", "268435456"), Entry("MemCachePrefetch", "1")});
    Write(0, 10);
    rig.next->calls.clear();
    Stage().InvalidateCachedFiles({file});
    rig.next->holdOperations = {"Get"};
    constexpr std::uint32_t DataAhead = GetRequest::PREFETCH | GetRequest::FETCH_ONLY;

    GetRequest dataAhead = Request(3, 4, DataAhead);
    GetRequest memoryAhead = Request(3, 4, GetRequest::PREFETCH);
    GetRequest client = Request(6, 8);
    GetRequest dataBehindClient = Request(7, 8, DataAhead);
    GetRequest elsewhere = Request(9, 10, DataAhead);
    auto dataReply = rig.Send(ownerRef, &BlockStore::BlockStoreBase::Get, &dataAhead);
    auto memoryReply = rig.Send(ownerRef, &BlockStore::BlockStoreBase::Get, &memoryAhead);
    auto clientReply = rig.Send(ownerRef, &BlockStore::BlockStoreBase::Get, &client);
    auto behindReply = rig.Send(ownerRef, &BlockStore::BlockStoreBase::Get, &dataBehindClient);
    auto elsewhereReply = rig.Send(ownerRef, &BlockStore::BlockStoreBase::Get, &elsewhere);
    rig.RunUntilIdle();
    EXPECT_EQ(DownstreamGets(), (Gets{{3, 4}, {6, 8}, {9, 10}}));

    rig.next->ReleaseAll();
    rig.RunUntilIdle();
    EXPECT_EQ(DownstreamGets(), (Gets{{3, 4}, {6, 8}, {9, 10}, {3, 4}, {7, 8}}));
    rig.next->ReleaseAll();
    rig.RunUntilIdle();
    for (auto* reply : {&dataReply, &memoryReply, &behindReply, &elsewhereReply})
    {
        ASSERT_TRUE(StageTest::IsReady(*reply));
        EXPECT_TRUE(reply->get().empty());
    }
    ASSERT_TRUE(StageTest::IsReady(clientReply));
    const std::vector<Block> blocks = clientReply.get();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(DataOf(blocks[0]), Text(6));
    EXPECT_EQ(DataOf(blocks[1]), Text(7));
    EXPECT_EQ(Cached(), "3 6 7 ");
    const MemCachePerformance performance = Stage().GetPerformance();
    EXPECT_EQ(performance.prefHitAfterLock, 0u);
    EXPECT_EQ(performance.prefMissAfterLock, 1u);
}

// A read whose fetch was under way when the file changed returns what it fetched, but keeps none
// of it: the next read sees the change instead of the old blocks being served from memory until
// they are evicted. The change is a write through the stage (which keeps its last block), or
// another node's version of the file landing below with the invalidation the file store passes
// on.
TEST_F(MemCacheStageTest, FetchOverlappingAChangeOfTheFileStoresNothing)
{
    struct Case
    {
        const char* name;
        std::function<void()> change;
        const char* cachedAfter;
    };
    const std::vector<Case> cases{
        {"a write", [this] { Write(0, 2, 'b'); }, "1 "},
        {"another node's version",
         [this] {
             for (std::int32_t i = 0; i < 2; ++i)
             {
                 rig.next->stored.insert_or_assign(
                     {ExtendedObjectId(file), i},
                     MakeBlock(i, Text(static_cast<std::uint32_t>(i), 'b')));
             }
             Stage().InvalidateCachedFiles({file});
         },
         ""},
    };
    Stage().ApplySettings({Entry("MemCacheSize", "268435456")});
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.name);
        Write(0, 2, 'a');
        Stage().InvalidateCachedFiles({file});
        rig.next->holdOperations = {"Get"};
        GetRequest read = Request(0, 2);
        auto reply = rig.Send(ownerRef, &BlockStore::BlockStoreBase::Get, &read);
        rig.RunUntilIdle();
        ASSERT_EQ(rig.next->HeldCount(), 1u);

        rig.next->holdOperations.clear();
        each.change();
        rig.next->ReleaseAll();
        rig.RunUntilIdle();
        ASSERT_TRUE(StageTest::IsReady(reply));
        EXPECT_EQ(DataOf(reply.get().at(0)), Text(0, 'a'));

        EXPECT_EQ(Cached(), each.cachedAfter);
        const std::vector<Block> after = Read(0, 2);
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(DataOf(after[0]), Text(0, 'b'));
        EXPECT_EQ(DataOf(after[1]), Text(1, 'b'));
    }
}

} // namespace MemCacheStageTestLocal
