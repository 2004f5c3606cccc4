/*
 * Drives the cache adapter through its messages and checks which calls arrive at a recording store
 * underneath, what the file store is told and what a later read returns. The parameterised tests
 * run each scenario twice, with the cache serving and with it disabled by its settings, because
 * the same call takes a different road in each case. Most tests build a new world with MakeWorld,
 * issue requests with Call, which hands back the result, or Send, which hands back a future, and
 * then compare the recorded calls in order. Races are staged by holding operations in the
 * recording store until the test releases them.
 */
#include "BlockStore/Cache/CacheAdapter.h"
#include "BlockStore/Cache/Interfaces/BlockInterval.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "BlockStore/Common/BlockStoreBase.h"
#include "BlockStore/Common/MetadataOperationUtils.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Metadata/FileMetadataOperation.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "Support/BlockStore/CacheAdapterWorld.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace CacheAdapterBlockOpsTestLocal {

using BlockStore::Block;
using BlockStore::BlockStoreBase;
using BlockStore::CacheControl;
using BlockStore::GetRequest;
using BlockStore::PutRequest;
using BlockStoreTest::CacheAdapterOptions;
using BlockStoreTest::CacheAdapterWorld;

// The one file that MakeWorld makes known to the file store. Tests that need a second file or an
// unknown one build their own id with the same NodeId and another number.
const FileId File(NodeId(2u), 41);

// A metadata change the tests recognise by its sizes.
FileMetadataOperation Change(std::uint64_t size)
{
    // The same number fills both size fields, so Change(9) can be found again as a blockSize of 9
    // and as a global size of 9. The times 1000 and 2000 come back as createTime and updateTime in
    // the warning one test looks for.
    return FileMetadataOperation(1000, 2000, size, size, TieringData());
}

std::string DataOf(const Block& block)
{
    return StageTest::DataOf(block);
}

// The operations the store below received, in order.
std::vector<std::string> BelowOperations(const CacheAdapterWorld& world)
{
    // Repeated operations are kept, so comparing the whole vector checks number and order as well
    // as which operations arrived.
    std::vector<std::string> operations;
    for (const auto& call : world.recording->calls)
    {
        operations.push_back(call.operation);
    }
    return operations;
}

// Whether any block the store below received carried a metadata entry.
bool BelowSawMetadata(const CacheAdapterWorld& world)
{
    // Looks only at the blocks that came down with a call. Calls without blocks add nothing, and
    // with no recorded calls the answer is false.
    for (const auto& call : world.recording->calls)
    {
        for (const Block& block : call.written)
        {
            if (block.HasMetadataOperation())
            {
                return true;
            }
        }
    }
    return false;
}

// A world whose cache actor sits on the recording store, its cache serving (in memory unless a
// page file is asked for) or disabled by its settings; the file is known to the file store.
std::unique_ptr<CacheAdapterWorld> MakeWorld(bool serving, bool inMemory = true)
{
    auto world = std::make_unique<CacheAdapterWorld>();
    if (!serving)
    {
        // Set before the adapter is created, so that it starts out disabled and does not have to
        // be switched off later.
        world->SetSetting("Enabled", "0");
    }
    CacheAdapterOptions options;
    options.inMemory = inMemory;
    // The tests read world->recording directly, so they depend on this option.
    // BothRoadsReachTheLogStore leaves it unset and gets the log store below instead.
    options.recordingBelow = true;
    world->CreateAdapter(options);
    world->Initialize();
    // Without this record a forwarded write would end in an InvalidKeyException when its metadata
    // update is made, as the test with the unknown file shows.
    world->AddFile(File);
    return world;
}

// The store below answers reads with blocks that still carry a metadata entry, as a store that
// keeps the entry would.
void AnswerWithMetadata(CacheAdapterWorld& world)
{
    // The answer is made from the requested range alone, with the end excluded: a read of 0 to 2
    // yields "below0" and "below1", whatever was written before.
    world.recording->getReply = [](const GetRequest& request) {
        std::vector<Block> blocks;
        for (std::uint32_t index = request.blocks.first; index < request.blocks.end; ++index)
        {
            Block block = StageTest::MakeBlock(static_cast<std::int32_t>(index),
                                               "below" + std::to_string(index));
            // Each block gets an entry, so a block that reaches the caller without one must have
            // lost it on the way up.
            block.SetMetadataOperation(Change(7));
            blocks.push_back(std::move(block));
        }
        return blocks;
    };
}

// One parameter of the suite: whether the cache serves, and the name this road has in the test's
// name.
struct Road
{
    const char* name;
    bool serving;
};

const Road Roads[] = {{"serving", true}, {"disabled", false}};

class CacheAdapterBlockOpsRoads : public ::testing::TestWithParam<Road>
{};

// The name generator may return only letters, digits and underscores, and each name must be
// unique. A new road has to keep to both rules or the suite cannot be registered.
INSTANTIATE_TEST_SUITE_P(Roads, CacheAdapterBlockOpsRoads, ::testing::ValuesIn(Roads),
                         [](const auto& info) { return std::string(info.param.name); });

// One operation, what reaches the store below on each road.
struct OperationCase
{
    const char* name;
    // Gets a world of its own, does one operation and may add checks on the result. The comparison
    // of recorded calls is left to the loop at the end of the test.
    std::function<void(CacheAdapterWorld&)> run;
    std::vector<std::string> belowWhenServing;
    std::vector<std::string> belowWhenDisabled;
};

// Runs the whole table once per road. An operation that the serving cache can absorb differs
// between the two lists; the others reach the store below on both roads.
TEST_P(CacheAdapterBlockOpsRoads, EachOperationReachesTheStoreBelowAsItsRoadSays)
{
    const std::vector<OperationCase> cases = {
        {"Put",
         [](CacheAdapterWorld& world) {
             // The request is passed by pointer, so it must live until the operation is over; it
             // can be a local because Call returns only with the result. While serving, the cache
             // keeps both blocks and nothing goes down. Disabled, they pass through as a single
             // Put.
             PutRequest put =
                 CacheAdapterWorld::MakePut(File, {{0, "zero"}, {1, "one"}}, Change(2));
             world.Call(&BlockStoreBase::Put, &put);
         },
         {},
         {"Put"}},
        {"Get",
         [](CacheAdapterWorld& world) {
             AnswerWithMetadata(world);
             // The range is half open: 0 and 2 ask for blocks 0 and 1.
             GetRequest get = CacheAdapterWorld::MakeGet(File, 0, 2);
             const std::vector<Block> blocks = world.Call(&BlockStoreBase::Get, &get);
             // Guards the index on the next line. A failed ASSERT leaves only this lambda, so the
             // loop's checks on the recorded calls still run.
             ASSERT_EQ(blocks.size(), 2u);
             EXPECT_EQ(DataOf(blocks[1]), "below1");
             // Asks the adapter object itself, from within its actor, whether it serves, so the
             // check below follows the adapter's real state and not only the setting.
             const bool serving = world.RunIn<BlockStore::CacheAdapter>(
                 world.adapter,
                 [](BlockStore::CacheAdapter& adapter) { return adapter.IsServing(); });
             // Only the forwarding road promises here that metadata entries are removed from what
             // it returns. Nothing is claimed about them for the serving road.
             if (!serving)
             {
                 for (const Block& block : blocks)
                 {
                     EXPECT_FALSE(block.HasMetadataOperation());
                 }
             }
         },
         // The cache fetches what it lacks from below.
         {"Get"},
         {"Get"}},
        {"Truncate",
         [](CacheAdapterWorld& world) {
             // A truncation uses the same request type as a write, a block together with a
             // metadata change. Unlike a Put, it goes down at once even while the cache serves.
             PutRequest truncate = CacheAdapterWorld::MakePut(File, {{3, "cut"}}, Change(3));
             world.Call(&BlockStoreBase::Truncate, &truncate);
         },
         // The cache cuts its own pages, then passes the truncation down.
         {"Truncate"},
         {"Truncate"}},
        {"Delete",
         [](CacheAdapterWorld& world) { world.Call(&BlockStoreBase::Delete, File); },
         {"Delete"},
         {"Delete"}},
        {"FlushAll",
         [](CacheAdapterWorld& world) { world.Call(&BlockStoreBase::FlushAll); },
         {"FlushAll"},
         {"FlushAll"}},
        {"ForceFlushAll",
         [](CacheAdapterWorld& world) { world.Call(&CacheControl::ForceFlushAll); },
         {"FlushAll"},
         {"FlushAll"}},
        {"Flush",
         [](CacheAdapterWorld& world) { world.Call(&BlockStoreBase::Flush, VecINodeIds{File}); },
         {"Flush"},
         {"Flush"}},
    };
    // ForceFlushAll is expected below as a plain FlushAll. The flush cases start with an empty
    // cache, so no upload comes before the one forwarded call.
    for (const OperationCase& operation : cases)
    {
        SCOPED_TRACE(operation.name);
        // A new world for each case keeps the recorded calls of one operation out of the next
        // comparison.
        auto world = MakeWorld(GetParam().serving);
        operation.run(*world);
        EXPECT_EQ(BelowOperations(*world),
                  GetParam().serving ? operation.belowWhenServing : operation.belowWhenDisabled);
        // A forwarded Put or Truncate must arrive with the metadata entry taken out of its blocks,
        // since the change goes to the file store and not to the block store.
        EXPECT_FALSE(BelowSawMetadata(*world));
        for (const auto& call : world->recording->calls)
        {
            // The cases name no priority and so run at 0. ForwardedCallsCarryTheCallersPriority
            // covers other values.
            EXPECT_EQ(call.priority, 0);
        }
    }
}

// Reads back what was just written on either road. The difference is when the metadata change is
// passed on: at once when forwarding, not yet when the cache holds the data.
TEST_P(CacheAdapterBlockOpsRoads, WrittenBlocksReadBackAndTheMetadataFollowsTheRoad)
{
    auto world = MakeWorld(GetParam().serving);
    PutRequest put = CacheAdapterWorld::MakePut(File, {{0, "first"}, {1, "second"}}, Change(9));
    world->Call(&BlockStoreBase::Put, &put);

    GetRequest get = CacheAdapterWorld::MakeGet(File, 0, 2);
    const std::vector<Block> blocks = world->Call(&BlockStoreBase::Get, &get);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(DataOf(blocks[0]), "first");
    EXPECT_EQ(DataOf(blocks[1]), "second");

    const auto updates = world->fileNodes->CallsOf("UpdateGlobalMetadata");
    if (GetParam().serving)
    {
        // The write-back updates the metadata after its upload, not the write itself.
        EXPECT_TRUE(world->recording->calls.empty());
        EXPECT_TRUE(updates.empty());
        // Both blocks were read back without a single call below, so they came from the cache. The
        // checks after this point hold only for the forwarding road.
        return;
    }
    EXPECT_EQ(BelowOperations(*world), (std::vector<std::string>{"Put", "Get"}));
    // One write gives one update, although it had two blocks. The ASSERT also protects the index
    // on the next line.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].id, File);
    ASSERT_TRUE(updates[0].change.has_value());
    EXPECT_EQ(updates[0].change->blockSize, 9u);
    EXPECT_EQ(world->fileNodes->global.at(File).size, 9u);
}

// A malformed write must be refused as a whole on both roads: no call below, no metadata update
// and nothing left in the cache.
TEST_P(CacheAdapterBlockOpsRoads, MalformedWritesFailAndLeaveNothingBehind)
{
    struct Malformed
    {
        const char* name;
        std::function<PutRequest()> make;
        // Only a part of the expected message. It is searched for within what(), so other text
        // around it does not matter.
        const char* text;
    };
    const std::vector<Malformed> cases = {
        {"no metadata",
         [] {
             // Put together by hand instead of with MakePut, so that no block carries a metadata
             // entry.
             BlockStore::BlockVector blocks;
             blocks.push_back(StageTest::MakeBlock(0, "plain"));
             return PutRequest(File, std::move(blocks));
         },
         "No metadata update in the put request"},
        {"no blocks", [] { return PutRequest(File, {}); }, "Empty blocks"},
        {"metadata block among others",
         [] {
             // A normal data block comes first, so the request is refused for mixing the two kinds
             // and not for lacking blocks or metadata.
             BlockStore::BlockVector blocks;
             blocks.push_back(StageTest::MakeBlock(0, "data"));
             blocks.push_back(BlockStore::MetadataOperationUtils::MakeMetadataBlock(Change(1)));
             return PutRequest(File, std::move(blocks));
         },
         "The metadata block should be alone in a put request"},
    };
    for (const Malformed& malformed : cases)
    {
        SCOPED_TRACE(malformed.name);
        auto world = MakeWorld(GetParam().serving);
        PutRequest put = malformed.make();
        try
        {
            world->Call(&BlockStoreBase::Put, &put);
            // ADD_FAILURE records the failure without throwing, so the handler below does not
            // catch it and the remaining checks still run.
            ADD_FAILURE() << "the write was taken";
        }
        catch (const std::exception& error)
        {
            EXPECT_NE(std::string(error.what()).find(malformed.text), std::string::npos)
                << error.what();
        }
        // Has to come before the read further down, because that read finds nothing cached and is
        // itself recorded as a call.
        EXPECT_TRUE(world->recording->calls.empty());
        EXPECT_TRUE(world->fileNodes->CallsOf("UpdateGlobalMetadata").empty());

        // Nothing was cached either: a read of the block finds it nowhere.
        GetRequest get = CacheAdapterWorld::MakeGet(File, 0, 1);
        EXPECT_TRUE(world->Call(&BlockStoreBase::Get, &get).empty());
    }
}

// A read with REMOTE_CACHE_DEST goes straight to the store below, even while the cache serves, and
// leaves nothing behind in the local cache.
TEST_P(CacheAdapterBlockOpsRoads, ReadsForTheRemoteCachePassTheLocalOneBy)
{
    auto world = MakeWorld(GetParam().serving);
    AnswerWithMetadata(*world);

    GetRequest remote = CacheAdapterWorld::MakeGet(File, 0, 2, GetRequest::REMOTE_CACHE_DEST);
    const std::vector<Block> blocks = world->Call(&BlockStoreBase::Get, &remote);
    ASSERT_EQ(blocks.size(), 2u);
    // The store answered with an entry on each block, so the adapter has removed them for this
    // kind of read on both roads.
    EXPECT_FALSE(blocks[0].HasMetadataOperation());
    EXPECT_FALSE(blocks[1].HasMetadataOperation());

    // With FETCH_ONLY added, the read still goes below but the caller gets no blocks. It is the
    // second of the three Gets counted further down.
    GetRequest fetchOnly = CacheAdapterWorld::MakeGet(
        File, 0, 2, GetRequest::REMOTE_CACHE_DEST | GetRequest::FETCH_ONLY);
    EXPECT_TRUE(world->Call(&BlockStoreBase::Get, &fetchOnly).empty());

    // Neither read left the blocks in the cache: the next plain read fetches them again.
    GetRequest plain = CacheAdapterWorld::MakeGet(File, 0, 2);
    world->Call(&BlockStoreBase::Get, &plain);
    EXPECT_EQ(BelowOperations(*world), (std::vector<std::string>{"Get", "Get", "Get"}));

    GetRequest pinned = CacheAdapterWorld::MakeGet(
        File, 0, 2, GetRequest::REMOTE_CACHE_DEST | GetRequest::PIN_BLOCKS);
    EXPECT_EQ(ThrownMessage<AssertionFailedException>(
                  [&] { world->Call(&BlockStoreBase::Get, &pinned); }),
              "Cannot use REMOTE_CACHE_DEST with PIN_BLOCKS");
    // The contradictory flags are refused before anything is forwarded, so the count stays at the
    // three earlier reads.
    EXPECT_EQ(world->recording->calls.size(), 3u);
}

// A disabled cache has nowhere to put fetched blocks, so the read ends empty without a call. With
// REMOTE_CACHE_DEST as well, the same adapter does ask the store below, as the previous test
// shows.
TEST(CacheAdapterBlockOps, FetchOnlyReadOfADisabledCacheAsksNothingBelow)
{
    auto world = MakeWorld(false);
    GetRequest get = CacheAdapterWorld::MakeGet(File, 0, 4, GetRequest::FETCH_ONLY);
    EXPECT_TRUE(world->Call(&BlockStoreBase::Get, &get).empty());
    EXPECT_TRUE(world->recording->calls.empty());
}

// The metadata update follows a Put that succeeded. If it were sent after a failed one, the global
// record would describe data that was never stored. The store's own exception type reaches the
// caller.
TEST(CacheAdapterBlockOps, ForwardedWriteThatFailsBelowUpdatesNoMetadata)
{
    auto world = MakeWorld(false);
    world->recording->FailNext("Put", ObjectStoreException("store down", true));
    PutRequest put = CacheAdapterWorld::MakePut(File, {{0, "lost"}}, Change(1));
    EXPECT_THROW(world->Call(&BlockStoreBase::Put, &put), ObjectStoreException);
    EXPECT_TRUE(world->fileNodes->CallsOf("UpdateGlobalMetadata").empty());
}

// The forwarded Put succeeds and the update after it then fails for want of a record. The adapter
// next looks the file up: if it is gone, the blocks just written belong to nothing and are
// deleted; if it exists, they must stay. The caller sees the InvalidKeyException either way.
TEST(CacheAdapterBlockOps, ForwardedWriteOfAFileWithoutRecordDeletesItsBlocksOnlyWhenItIsGone)
{
    // Never added to the file store, so neither the update nor the lookup finds it, and no failure
    // has to be scripted for this case.
    const FileId gone(NodeId(2u), 77);
    for (const bool exists : {false, true})
    {
        SCOPED_TRACE(exists ? "file exists" : "file gone");
        auto world = MakeWorld(false);
        const FileId file = exists ? File : gone;
        if (exists)
        {
            // The global record is missing for the update only, as when it was being rewritten.
            world->fileNodes->FailNext("UpdateGlobalMetadata", InvalidKeyException("No record"));
        }
        LogCapture capture;
        PutRequest put = CacheAdapterWorld::MakePut(file, {{0, "orphan"}}, Change(4));
        EXPECT_THROW(world->Call(&BlockStoreBase::Put, &put), InvalidKeyException);
        // Runs whatever the failed write set off, so that the lookup and a possible Delete are
        // recorded before they are checked.
        world->system.RunUntilIdle();

        const auto lookups = world->fileNodes->CallsOf("GetFileMetadata");
        ASSERT_EQ(lookups.size(), 1u);
        EXPECT_EQ(lookups[0].id, file);
        if (exists)
        {
            EXPECT_EQ(BelowOperations(*world), (std::vector<std::string>{"Put"}));
            // The warnings and the Delete belong only to a file that is gone.
            continue;
        }
        EXPECT_EQ(BelowOperations(*world), (std::vector<std::string>{"Put", "Delete"}));
        EXPECT_EQ(world->recording->calls[1].id.fileId, gone);
        // The message prints the change made by Change(4). The text compared stops after the two
        // times, before the sizes.
        EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                     "Put tried to do update global metadata with "
                                     "FileMetadataOperation(updateTime=2000, createTime=1000"));
        // The id is written with its own stream operator, so the expected text does not spell out
        // how a FileId is printed.
        std::ostringstream id;
        id << gone;
        EXPECT_TRUE(capture.Contains(LogLevel::Warning, " but the file " + id.str() +
                                                            " does not exist! Deleting in "
                                                            "blockstore."));
    }
}

TEST(CacheAdapterBlockOps, DeleteDropsTheCachedBlocksOfTheFile)
{
    auto world = MakeWorld(true);
    const FileId other(NodeId(2u), 42);
    world->AddFile(other);
    // Both writes stay in the cache, so neither appears in the recorded calls at the end.
    for (const FileId& file : {File, other})
    {
        PutRequest put = CacheAdapterWorld::MakePut(file, {{0, "kept"}, {1, "kept"}}, Change(2));
        world->Call(&BlockStoreBase::Put, &put);
    }
    // The blocks of this file are still dirty here. They are dropped with the file and not
    // uploaded first, which is why no Put comes before the Delete below.
    world->Call(&BlockStoreBase::Delete, File);

    GetRequest deleted = CacheAdapterWorld::MakeGet(File, 0, 2);
    EXPECT_TRUE(world->Call(&BlockStoreBase::Get, &deleted).empty());
    GetRequest kept = CacheAdapterWorld::MakeGet(other, 0, 2);
    EXPECT_EQ(world->Call(&BlockStoreBase::Get, &kept).size(), 2u);
    // The deleted file's read went below; the other file's was served from the cache.
    EXPECT_EQ(BelowOperations(*world), (std::vector<std::string>{"Delete", "Get"}));
}

// Whether a flush uploads the cache's dirty data depends on the page store and on force.
TEST(CacheAdapterBlockOps, FlushUploadsDirtyDataOfAMemoryCacheOrWhenForced)
{
    struct FlushCase
    {
        const char* name;
        bool inMemory;
        bool force;
        bool uploads;
    };
    // Of the four combinations, only a page file flushed without force keeps its dirty block. Its
    // FlushAll is still passed on, so the store below hears of the flush in all four.
    const FlushCase cases[] = {
        {"page file, FlushAll", false, false, false},
        {"page file, ForceFlushAll", false, true, true},
        {"memory, FlushAll", true, false, true},
        {"memory, ForceFlushAll", true, true, true},
    };
    for (const FlushCase& flush : cases)
    {
        SCOPED_TRACE(flush.name);
        auto world = MakeWorld(true, flush.inMemory);
        PutRequest put = CacheAdapterWorld::MakePut(File, {{0, "dirty"}}, Change(5));
        world->Call(&BlockStoreBase::Put, &put);
        if (flush.force)
        {
            world->Call(&CacheControl::ForceFlushAll);
        }
        else
        {
            world->Call(&BlockStoreBase::FlushAll);
        }
        // An upload is committed below (Flush of its file) before the flush goes on below.
        const std::vector<std::string> expected =
            flush.uploads ? std::vector<std::string>{"Put", "Flush", "FlushAll"}
                          : std::vector<std::string>{"FlushAll"};
        EXPECT_EQ(BelowOperations(*world), expected);
        // The metadata update belongs to the upload, so there is one when the block went up and
        // none while it stays dirty in the page file.
        EXPECT_EQ(world->fileNodes->CallsOf("UpdateGlobalMetadata").size(),
                  flush.uploads ? 1u : 0u);
        // The observer heard that the file became dirty, and clean once it was uploaded.
        EXPECT_EQ(world->observerActor->FilesOf("OnFileDirty"), std::vector<FileId>{File});
        EXPECT_EQ(world->observerActor->FilesOf("OnFileClean").size(), flush.uploads ? 1u : 0u);
    }
}

// A read that finds a block undecodable has the cache drop its copy of that block, unawaited: a
// write of the block acknowledged since is this node's only copy and goes up all the same. Only
// the file's deletion drops what is dirty.
TEST(CacheAdapterBlockOps, ADroppedUndecodableBlockKeepsItsAcknowledgedWrite)
{
    struct Case
    {
        const char* name;
        // Half open as well: {1, 2} names block 1 alone.
        BlockInterval dropped;
        // Holds for both blocks of the file, whichever of them was named in the invalidation.
        bool uploaded;
    };
    const Case cases[] = {
        {"block 0 undecodable", BlockInterval{0, 1}, true},
        {"a later block undecodable", BlockInterval{1, 2}, true},
        {"the file deleted", WholeObjectBlockInterval, false},
    };
    for (const Case& drop : cases)
    {
        SCOPED_TRACE(drop.name);
        auto world = MakeWorld(true);
        PutRequest put = CacheAdapterWorld::MakePut(File, {{0, "zero"}, {1, "one"}}, Change(2));
        world->Call(&BlockStoreBase::Put, &put);
        // Comes after the write was acknowledged and before any flush, so at this moment the cache
        // holds the only copy of both blocks.
        world->Call(&BlockStore::BlockStoreInvalidate::Invalidate, File, drop.dropped, true);
        world->Call(&BlockStoreBase::FlushAll);
        for (std::int32_t block = 0; block < 2; ++block)
        {
            // Looks in the store's contents by object and block number. Both blocks are checked
            // each time, because dropping one must not cost the other its upload.
            EXPECT_EQ(world->recording->stored.contains(
                          StageTest::NextStore::Key{ExtendedObjectId(File), block}),
                      drop.uploaded)
                << "block " << block;
        }
    }
}

} // namespace CacheAdapterBlockOpsTestLocal

namespace CacheAdapterBlockOpsTestLocal {

// A read that loads blocks from below while the file is invalidated may bring in what the
// invalidation was about; it leaves one persisted invalidation of the whole file behind, and only
// then. The cache processes it at once, so the block loaded by the racing read is not served
// afterwards.
TEST(CacheAdapterBlockOps, ReadRacingAnInvalidationLeavesOnePersistedInvalidation)
{
    struct RaceCase
    {
        const char* name;
        bool invalidate;
        bool belowHasBlock;
        // How many invalidations the read should schedule when it completes, counted from the log.
        std::size_t persisted;
        // Whether the next read of the block finds it in the cache.
        bool cachedAfter;
    };
    // It takes both an invalidation and a loaded block to get 1. In the second case the next read
    // goes below as well, simply because there was no block to cache.
    const RaceCase cases[] = {
        {"invalidated while a block was loaded", true, true, 1, false},
        {"invalidated, nothing loaded", true, false, 0, false},
        {"loaded, not invalidated", false, true, 0, true},
    };
    for (const RaceCase& race : cases)
    {
        SCOPED_TRACE(race.name);
        auto world = MakeWorld(true);
        if (race.belowHasBlock)
        {
            // Put into the store directly, so the block exists below without having passed through
            // the cache.
            world->recording->stored.emplace(StageTest::NextStore::Key{ExtendedObjectId(File), 0},
                                             StageTest::MakeBlock(0, "old"));
        }
        LogCapture capture;
        // Holding the Get keeps the read in flight. Without it the read would be over before the
        // invalidation arrived, and there would be no race.
        world->recording->holdOperations = {"Get"};
        GetRequest get = CacheAdapterWorld::MakeGet(File, 0, 1);
        auto read = world->Send(0, &BlockStoreBase::Get, &get);
        world->system.RunUntilIdle();
        // Makes sure that the read has reached the store and waits there before the invalidation
        // is sent.
        ASSERT_EQ(world->recording->HeldCount(), 1u);
        std::future<void> invalidated;
        if (race.invalidate)
        {
            // A range-only invalidation persists nothing itself; it drops the range once the
            // read let go of it.
            invalidated = world->Send(0, &BlockStore::BlockStoreInvalidate::Invalidate, File,
                                      BlockInterval{0, 1}, true);
            world->system.RunUntilIdle();
        }
        // Cleared before the release, because the later read of the same block may also go below
        // and would otherwise be held with nobody to let it go.
        world->recording->holdOperations.clear();
        world->recording->ReleaseAll();
        EXPECT_EQ(world->Wait(std::move(read)).size(), race.belowHasBlock ? 1u : 0u);
        if (race.invalidate)
        {
            world->Wait(std::move(invalidated));
        }
        // Both phrases must stand in the same record, so a record with only one of them is not
        // counted.
        std::size_t scheduled = 0;
        for (const auto& record : capture.GetRecords())
        {
            if (record.text.find("Scheduling an invalidation for") != std::string::npos &&
                record.text.find("after Get completion") != std::string::npos)
            {
                ++scheduled;
            }
        }
        EXPECT_EQ(scheduled, race.persisted);

        const std::size_t belowBefore = world->recording->calls.size();
        GetRequest again = CacheAdapterWorld::MakeGet(File, 0, 1);
        world->Call(&BlockStoreBase::Get, &again);
        // An unchanged number of calls means the second read did not go below, so the cache had
        // the block.
        EXPECT_EQ(world->recording->calls.size() == belowBefore, race.cachedAfter);
        // Zero in the first case too, where one was scheduled: by now it has been worked off and
        // is no longer waiting.
        EXPECT_EQ(world->Call(&CacheControl::GetCachePerformance).persistedInvalidations, 0u);
    }
}

TEST(CacheAdapterBlockOps, OnlyReadsForTheRemoteCachePassWhileTheCacheIsBeingDisabled)
{
    auto world = MakeWorld(true);
    AnswerWithMetadata(*world);
    PutRequest put = CacheAdapterWorld::MakePut(File, {{0, "dirty"}}, Change(1));
    // Gives the disable a dirty block to upload. With nothing to flush there would be no upload to
    // hold, and no moment between serving and disabled to test.
    world->Call(&BlockStoreBase::Put, &put);

    // The disable uploads the dirty block first; the upload is held below, and so is the disable.
    world->recording->holdOperations = {"Put"};
    auto disabled = world->Send(0, &CacheControl::DisableCache, CacheControl::FlushPolicy::Flush);
    world->system.RunUntilIdle();
    ASSERT_EQ(world->recording->HeldOperations(), std::vector<std::string>{"Put"});

    GetRequest remote = CacheAdapterWorld::MakeGet(File, 0, 1, GetRequest::REMOTE_CACHE_DEST);
    // Only Put is held, so this Get gets through to the store and its answer returns while the
    // disable is still waiting.
    EXPECT_EQ(world->Call(&BlockStoreBase::Get, &remote).size(), 1u);
    GetRequest plain = CacheAdapterWorld::MakeGet(File, 0, 1);
    EXPECT_EQ(ThrownMessage<BlockStore::CacheStoppedException>(
                  [&] { world->Call(&BlockStoreBase::Get, &plain); }),
              "Cache stopping.");
    PutRequest write = CacheAdapterWorld::MakePut(File, {{1, "refused"}}, Change(2));
    EXPECT_THROW(world->Call(&BlockStoreBase::Put, &write), BlockStore::CacheStoppedException);

    // Lets the held upload finish, and the disable with it. Waiting for the disable before this
    // line would never end.
    world->recording->ReleaseAll();
    world->Wait(std::move(disabled));
    // Now forwarding: the refused write was never taken, the uploaded one reads back below.
    GetRequest after = CacheAdapterWorld::MakeGet(File, 0, 2);
    const std::vector<Block> blocks = world->Call(&BlockStoreBase::Get, &after);
    // The last recorded call is this read, so the answer came from the store below and not from
    // the cache that was switched off.
    EXPECT_EQ(world->recording->calls.back().operation, "Get");
    EXPECT_EQ(blocks.size(), 2u);
}

// The world below the cache is the real log store over the stand-in object store: what the
// write-back uploads and what a disabled cache forwards end up as objects there.
TEST(CacheAdapterBlockOps, BothRoadsReachTheLogStore)
{
    for (const bool serving : {true, false})
    {
        SCOPED_TRACE(serving ? "serving" : "disabled");
        // Set up by hand because MakeWorld would put the recording store below.
        CacheAdapterWorld world;
        if (!serving)
        {
            world.SetSetting("Enabled", "0");
        }
        CacheAdapterOptions options;
        options.inMemory = true;
        world.CreateAdapter(options);
        world.Initialize();
        world.AddFile(File);

        PutRequest put = CacheAdapterWorld::MakePut(File, {{0, "zero"}, {1, "one"}}, Change(2));
        world.Call(&BlockStoreBase::Put, &put);
        // Serving, this is what uploads the two dirty blocks. Disabled, they already went down
        // with the Put and nothing is left to upload. From here on both roads must look the same.
        world.Call(&CacheControl::ForceFlushAll);
        EXPECT_EQ(world.below.ObjectKeys().size(), 2u);
        EXPECT_EQ(world.fileNodes->global.at(File).size, 2u);

        // Read past the cache: the log store has both blocks.
        GetRequest get = CacheAdapterWorld::MakeGet(File, 0, 2, GetRequest::REMOTE_CACHE_DEST);
        const std::vector<Block> blocks = world.Call(&BlockStoreBase::Get, &get);
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(DataOf(blocks[0]), "zero");
        EXPECT_EQ(DataOf(blocks[1]), "one");
    }
}

TEST(CacheAdapterBlockOps, CreationHelpersBuildAPageFileOrAnInMemoryCache)
{
    for (const bool inMemory : {false, true})
    {
        SCOPED_TRACE(inMemory ? "in memory" : "page file");
        CacheAdapterWorld world;
        CacheAdapterOptions options;
        options.inMemory = inMemory;
        // Differs from the configured size, so the reported size shows which of the two was used.
        options.inMemorySizeMiB = 2;
        options.recordingBelow = true;
        world.CreateAdapter(options);
        world.Initialize();
        world.AddFile(File);
        PutRequest put = CacheAdapterWorld::MakePut(File, {{0, "kept"}}, Change(1));
        world.Call(&BlockStoreBase::Put, &put);

        const BlockStore::CacheInfo info = world.Call(&CacheControl::GetCacheInfo);
        EXPECT_TRUE(info.opened);
        // The in-memory helper's size replaces the configured 4 MiB.
        EXPECT_EQ(info.maxConfiguredSize, (inMemory ? 2u : 4u) << 20);
        // Only the page file variant may leave this path on disk; an in-memory cache must not
        // create it.
        const boost::filesystem::path store = world.Folder() / "client" / "cache" / "store";
        EXPECT_EQ(boost::filesystem::exists(store), !inMemory);
        EXPECT_TRUE(world.recording->calls.empty());
    }
}

TEST(CacheAdapterBlockOps, InMemoryHelperRefusesASizeBeyondItsSetting)
{
    CacheAdapterWorld world;
    CacheAdapterOptions options;
    options.inMemory = true;
    // 2^32 is the first value an unsigned 32-bit number cannot hold; cut to 32 bits it would
    // become 0. The helper has to refuse it and not pass on a shortened size.
    options.inMemorySizeMiB = std::uint64_t{1} << 32;
    EXPECT_THROW(world.CreateAdapter(options), InvalidArgumentException);
    // The refusal comes before any actor exists under this name, so a failed creation leaves
    // nothing running.
    EXPECT_EQ(world.system.GetActor("DataCache"), nullptr);
}

} // namespace CacheAdapterBlockOpsTestLocal

namespace CacheAdapterBlockOpsTestLocal {

// Uses Send, whose first argument is the priority, with one value above and one below the usual 0.
// Both must arrive unchanged at the store below.
TEST(CacheAdapterBlockOps, ForwardedCallsCarryTheCallersPriority)
{
    auto world = MakeWorld(false);
    PutRequest put = CacheAdapterWorld::MakePut(File, {{0, "urgent"}}, Change(1));
    world->Wait(world->Send(5, &BlockStoreBase::Put, &put));
    GetRequest get = CacheAdapterWorld::MakeGet(File, 0, 1);
    world->Wait(world->Send(-5, &BlockStoreBase::Get, &get));

    ASSERT_EQ(BelowOperations(*world), (std::vector<std::string>{"Put", "Get"}));
    EXPECT_EQ(world->recording->calls[0].priority, 5);
    EXPECT_EQ(world->recording->calls[1].priority, -5);
    const auto updates = world->fileNodes->CallsOf("UpdateGlobalMetadata");
    ASSERT_EQ(updates.size(), 1u);
    // The update that follows the forwarded Put keeps the priority of the write that caused it.
    EXPECT_EQ(updates[0].priority, 5);
}

} // namespace CacheAdapterBlockOpsTestLocal
