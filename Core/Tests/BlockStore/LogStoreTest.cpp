#include "BlockStore/LogStore/LogStore.h"

#include "Actors/LifecycleMessages.h"
#include "BlockStore/Common/HeldLayoutOutdatedException.h"
#include "BlockStore/LogStore/Helpers/BrokenLayoutException.h"
#include "BlockStore/LogStoreTestSupport.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/ThrownMessage.h"
#include "Common/Tuple/Tuple.h"
#include "Crypto/AESCipher.h"
#include "Crypto/CryptoException.h"
#include "DevSupport/DebugPointManager.h"
#include "MetaStore/Common/MetaStoreRemoteUpdate.h"
#include "Metadata/KvHelpers/BasicTypes/BasicTypesKvHelper.h"
#include "Metadata/KvHelpers/PointerEncoding.h"
#include "Metadata/KvHelpers/StatsKvHelper.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/MemObjectStore/MemObjectStore.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

namespace LogStoreTestLocal {

using BlockStore::Block;
using BlockStore::BlockStoreBase;
using BlockStore::PutRequest;
using LogStoreTest::DataOf;
using LogStoreTest::LogStoreRig;

const FileId File(NodeId(7u), 100);

class LogStoreActorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rig.Start();
        rig.EnsureFile(File);
    }

    std::string Failure(std::future<void>& future)
    {
        try
        {
            future.get();
        }
        catch (const std::exception& error)
        {
            const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
            return wrapped != nullptr ? wrapped->GetWhat() : error.what();
        }
        return "<no failure>";
    }

    LogStoreRig rig;
};

TEST_F(LogStoreActorTest, BlocksAreWrittenOneObjectPerPutAndReadBack)
{
    PutRequest request = LogStoreRig::MakePut(File, {{0, "zero"}, {1, "one"}, {2, "two"}});
    rig.Put(request);
    ASSERT_EQ(request.versions.size(), 3u) << "the split merges the pieces' versions";
    EXPECT_EQ(request.versions[2].index, 2u);

    const std::vector<std::string> keys = rig.ObjectKeys();
    ASSERT_EQ(keys.size(), 3u) << "three objects under three fresh names";
    for (const std::string& key : keys)
    {
        EXPECT_EQ(key.size(), std::string("prefix/").size() + 36) << key;
        EXPECT_EQ(key.substr(0, 7), "prefix/");
        EXPECT_EQ(key[7 + 14], '4') << "a version-4 UUID: " << key;
    }

    const std::vector<Block> blocks = rig.Get(File, 0, 3);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(DataOf(blocks[0]), "zero");
    EXPECT_EQ(DataOf(blocks[1]), "one");
    EXPECT_EQ(DataOf(blocks[2]), "two");
    EXPECT_EQ(blocks[2].index, 2);

    // A rewrite is a new object; the old one is left to a marker.
    PutRequest rewrite = LogStoreRig::MakePut(File, {{1, "ONE"}});
    rig.Put(rewrite);
    EXPECT_EQ(rig.ObjectKeys().size(), 4u);
    EXPECT_EQ(DataOf(rig.Get(File, 1, 2).at(0)), "ONE");

    const auto performance = rig.Call(&BlockStore::LogStoreControl::GetPerformance);
    EXPECT_EQ(performance.totalWrites, 4u) << "the split request counts nothing itself";
    EXPECT_EQ(performance.totalBytesRead, rig.objects.Control().BytesRead())
        << "every scheduled read counts its stored length, aux area included";
    EXPECT_EQ(rig.config->observers, std::vector<std::string>{"LogStore observes FilespaceConfig"});
    EXPECT_EQ(performance.totalReads, 2u);
    EXPECT_EQ(performance.scheduledWrites, 0u);
    EXPECT_EQ(performance.activeWrites, 0u);
    EXPECT_EQ(performance.pendingCompletionWrites, 0u);
}

// Whoever can write the bucket could mark a stored block as external data, to have it read
// without "iv" and "tag" under the file's key: the mark never comes up from an object.
TEST_F(LogStoreActorTest, ExternalDataMarkNeverComesFromAnObject)
{
    PutRequest request = LogStoreRig::MakePut(File, {{0, "zero"}, {1, "one"}});
    request.blocks[0].SetAuxData({{Block::ExternalDataKey, "1"}, {"compr_scheme", "lz4"}});
    request.blocks[1].SetAuxData({{Block::ExternalDataKey, "1"}});
    rig.Put(request);

    const std::vector<Block> blocks = rig.Get(File, 0, 2);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(DataOf(blocks[0]), "zero");
    EXPECT_EQ(blocks[0].GetAuxData(), (AuxData{{"compr_scheme", "lz4"}}));
    EXPECT_EQ(DataOf(blocks[1]), "one");
    EXPECT_TRUE(blocks[1].GetAuxData().empty());
}

// A store that lends its objects (the in-memory one) is read without a copy: the blocks show its
// bytes until a writer needs them, and neither the log store's own rewrite of a block's entries
// nor a writer above it ever reaches a stored object.
TEST(LogStoreOverALendingStore, BlocksShowTheStoredBytesAndNoWriterReachesThem)
{
    LogStoreRig rig;
    const std::string bucket = StandInObjectStore::DefaultBucket;
    const ActorRef memory =
        rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), "MemObjectStore",
                                 [bucket] { return std::make_unique<MemObjectStore>(bucket); });
    rig.objectStore = memory;
    rig.Start();
    rig.EnsureFile(File);
    PutRequest request = LogStoreRig::MakePut(File, {{0, "zero"}, {1, "one"}});
    request.blocks[0].SetAuxData({{Block::ExternalDataKey, "1"}, {"compr_scheme", "lz4"}});
    rig.Put(request);
    const auto stored = [&] {
        std::map<std::string, std::string> objects;
        ListObjectsContext* noContext = nullptr;
        for (const ObjectInfo& info : ActorsTest::Call(
                 rig.system, memory, &ObjectStore::ListObjects, bucket, std::string(), noContext))
        {
            MutableBuffer copy(info.size);
            BasicMutableBuffer* target = &copy;
            const MemRange read =
                ActorsTest::Call(rig.system, memory, &ObjectStore::GetObject, bucket, info.key,
                                 target, std::uint64_t{0}, GetObjectOptions{});
            objects[info.key] = std::string(read.GetBegin(), read.GetSize());
        }
        return objects;
    };
    const std::map<std::string, std::string> before = stored();
    ASSERT_GE(before.size(), 2u);

    std::vector<Block> blocks = rig.Get(File, 0, 2);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(DataOf(blocks[0]), "zero");
    EXPECT_EQ(blocks[0].GetAuxData(), (AuxData{{"compr_scheme", "lz4"}}));
    EXPECT_FALSE(blocks[0].buffer.IsBorrowed()) << "dropping the stored mark took a copy";
    ASSERT_TRUE(blocks[1].buffer.IsBorrowed());
    EXPECT_EQ(DataOf(blocks[1]), "one");
    blocks[1].buffer.GetData()[0] = 'O';
    EXPECT_EQ(DataOf(blocks[1]), "One");
    EXPECT_FALSE(blocks[1].buffer.IsBorrowed());
    EXPECT_EQ(stored(), before) << "every stored object as it was put";
    EXPECT_EQ(DataOf(rig.Get(File, 1, 2).at(0)), "one");
}

TEST_F(LogStoreActorTest, MetadataOnlyPutUploadsNothingAndWaitsForEarlierOperations)
{
    rig.objects.Control().SetDelay(StandInOperation::PutObject, 100);
    PutRequest data = LogStoreRig::MakePut(File, {{0, "data"}});
    PutRequest metadataOnly = LogStoreRig::MakePut(File, {{Block::MetadataIndex, ""}});
    std::future<void> first = rig.Send(&BlockStoreBase::Put, &data);
    std::future<void> second = rig.Send(&BlockStoreBase::Put, &metadataOnly);
    rig.system.RunUntilIdle();
    EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the metadata change returned before the earlier write committed";
    rig.system.AdvanceTime(100);
    first.get();
    second.get();
    EXPECT_EQ(rig.objects.Control().Calls(StandInOperation::PutObject), 1u);
    EXPECT_EQ(DataOf(rig.Get(File, 0, 1).at(0)), "data");
}

// A rewrite of several blocks of a file, one put per block, reaches the stored layout in one
// step: the puts flagged as followed by more of the file store their objects and leave the
// stored root as it was (another node, and a fresh start, read the old content whole, while this
// node reads its own rewrite through what is held), and the file's next committing operation
// stores all of it.
TEST_F(LogStoreActorTest, AHeldRewriteIsCommittedInOneStepByTheFilesNextCommit)
{
    PutRequest initial = LogStoreRig::MakePut(File, {{0, "old0"}, {1, "old1"}, {2, "old2"}});
    rig.Put(initial);
    const ActorRef otherNode = rig.StartOtherNode(NodeId(8u), "OtherNodeLogStore");
    const ScopedAction stopOther([&] { rig.system.StopActor(otherNode, 10); });
    auto versionOf = [&](const ActorRef& store, std::uint32_t block) {
        BlockStore::BlockVersionRequest request{File, {BlockStore::BlockVersion{block, {}}}};
        ActorsTest::Call(rig.system, store, &BlockStore::BlockStoreAux::GetBlockVersions, &request);
        return request.versions.at(0).version;
    };

    struct Case
    {
        const char* name;
        std::function<void(const std::string&)> commit;
        // Block 2 after the commit; empty when the commit cut it.
        std::function<std::string(const std::string&)> lastBlock;
    };
    std::string last = "old2";
    const std::vector<Case> cases = {
        {"a put without the flag",
         [&](const std::string& tag) {
             PutRequest put = LogStoreRig::MakePut(File, {{2, tag + "2"}});
             rig.Put(put);
         },
         [](const std::string& tag) { return tag + "2"; }},
        {"a flush of the file",
         [&](const std::string&) {
             rig.Call(&BlockStoreBase::Flush, VecINodeIds{FileId(NodeId(7u), 999), File});
         },
         [&](const std::string&) { return last; }},
        {"a truncate",
         [&](const std::string& tag) {
             PutRequest cut = LogStoreRig::MakePut(File, {{2, tag + "c"}});
             rig.Call(&BlockStoreBase::Truncate, &cut);
         },
         [](const std::string& tag) { return tag + "c"; }},
        {"a flush of every file", [&](const std::string&) { rig.Call(&BlockStoreBase::FlushAll); },
         [&](const std::string&) { return last; }},
    };
    for (std::size_t round = 0; round < cases.size(); ++round)
    {
        const Case& each = cases[round];
        SCOPED_TRACE(each.name);
        const std::string tag = "round" + std::to_string(round) + "-";
        const ObjectLayout::Pointer before = rig.RootPointer(File);
        const std::vector<Block> old = rig.Get(File, 0, 3);
        ASSERT_EQ(old.size(), 3u);
        for (std::int32_t block : {0, 1})
        {
            PutRequest put = LogStoreRig::MakePut(File, {{block, tag + std::to_string(block)}},
                                                  PutRequest::MORE_OF_FILE_FOLLOWS);
            rig.Put(put);
            ASSERT_EQ(put.versions.size(), 1u);
            EXPECT_EQ(rig.RootPointer(File), before)
                << "the stored layout changed at block " << block;
            const std::vector<Block> others = rig.GetFrom(otherNode, File, 0, 3);
            const std::vector<Block> own = rig.Get(File, 0, 3);
            ASSERT_EQ(others.size(), 3u);
            ASSERT_EQ(own.size(), 3u);
            for (std::int32_t i = 0; i < 3; ++i)
            {
                EXPECT_EQ(DataOf(others[i]), DataOf(old[i])) << "another node, block " << i;
                EXPECT_EQ(DataOf(own[i]), i <= block ? tag + std::to_string(i) : DataOf(old[i]))
                    << "this node, block " << i;
            }
            const auto blockIndex = static_cast<std::uint32_t>(block);
            EXPECT_EQ(versionOf(rig.logStore, blockIndex), put.versions[0].version);
            EXPECT_NE(versionOf(otherNode, blockIndex), put.versions[0].version);
        }
        each.commit(tag);
        EXPECT_NE(rig.RootPointer(File), before);
        last = each.lastBlock(tag);
        for (const ActorRef& store : {rig.logStore, otherNode})
        {
            const std::vector<Block> stored = rig.GetFrom(store, File, 0, 3);
            ASSERT_EQ(stored.size(), 3u);
            EXPECT_EQ(DataOf(stored[0]), tag + "0");
            EXPECT_EQ(DataOf(stored[1]), tag + "1");
            EXPECT_EQ(DataOf(stored[2]), last);
        }
    }
}

// A flush that comes while a commit which took the held changes in is being stored answers only
// once that commit is stored: answered before, it would let the writer take for committed, and
// mark clean, blocks that a kill in between leaves named by no stored layout.
TEST_F(LogStoreActorTest, AFlushWaitsForTheCommitThatTookTheHeldChangesIn)
{
    // The flush goes in after each step of the truncation in turn, so that one of them meets
    // the commit while it stores its layout.
    for (int steps = 0; steps < 40; ++steps)
    {
        SCOPED_TRACE("flush after step " + std::to_string(steps));
        const FileId file(NodeId(7u), 100 + steps);
        rig.EnsureFile(file);
        PutRequest initial = LogStoreRig::MakePut(file, {{0, "old0"}, {1, "old1"}, {2, "old2"}});
        rig.Put(initial);
        for (std::int32_t block : {0, 1})
        {
            PutRequest held = LogStoreRig::MakePut(file, {{block, "new" + std::to_string(block)}},
                                                   PutRequest::MORE_OF_FILE_FOLLOWS);
            rig.Put(held);
        }
        const ObjectLayout::Pointer before = rig.RootPointer(file);
        PutRequest cut = LogStoreRig::MakePut(file, {{2, "cut2"}});
        std::future<void> truncation = rig.Send(&BlockStoreBase::Truncate, &cut);
        for (int step = 0; step < steps && rig.system.RunOneBatch(); ++step)
        {}
        std::future<void> flush = rig.Send(&BlockStoreBase::Flush, VecINodeIds{file});
        while (flush.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
               rig.system.RunOneBatch())
        {}
        ASSERT_EQ(flush.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        flush.get();
        EXPECT_NE(rig.RootPointer(file), before)
            << "the flush answered before the held blocks' commit was stored";
        rig.system.RunUntilIdle();
        truncation.get();
        const std::vector<Block> stored = rig.Get(file, 0, 3);
        ASSERT_EQ(stored.size(), 3u);
        EXPECT_EQ(DataOf(stored[0]), "new0");
        EXPECT_EQ(DataOf(stored[1]), "new1");
        EXPECT_EQ(DataOf(stored[2]), "cut2");
    }
}

// What is held goes with a stop (as with a killed process): the stored layout is the old one,
// whole, and the next run builds on it. A delete takes what is held with the file: a later
// write of the file starts from nothing.
TEST_F(LogStoreActorTest, HeldChangesGoWithAStopAndWithADeleteOfTheFile)
{
    PutRequest initial = LogStoreRig::MakePut(File, {{0, "old0"}, {1, "old1"}});
    rig.Put(initial);
    const ObjectLayout::Pointer root = rig.RootPointer(File);
    PutRequest held = LogStoreRig::MakePut(File, {{0, "new0"}}, PutRequest::MORE_OF_FILE_FOLLOWS);
    rig.Put(held);
    rig.Stop();
    rig.Start();
    EXPECT_EQ(rig.RootPointer(File), root);
    PutRequest after = LogStoreRig::MakePut(File, {{1, "new1"}});
    rig.Put(after);
    std::vector<Block> blocks = rig.Get(File, 0, 2);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(DataOf(blocks[0]), "old0") << "a block held before the stop came back";
    EXPECT_EQ(DataOf(blocks[1]), "new1");

    PutRequest heldAgain =
        LogStoreRig::MakePut(File, {{0, "newer0"}}, PutRequest::MORE_OF_FILE_FOLLOWS);
    rig.Put(heldAgain);
    rig.Call(&BlockStoreBase::Delete, File);
    EXPECT_TRUE(rig.RootPointer(File).IsUninitialized());
    rig.EnsureFile(File); // created again, as the file node manager would
    PutRequest fresh = LogStoreRig::MakePut(File, {{1, "fresh1"}});
    rig.Put(fresh);
    blocks = rig.Get(File, 0, 2);
    ASSERT_EQ(blocks.size(), 1u) << "the deleted file's held block came back";
    EXPECT_EQ(blocks[0].index, 1);
    EXPECT_EQ(DataOf(blocks[0]), "fresh1");
}

// The layout a held rewrite's puts report outlives a stop: given back, it is held again (this
// node reads the rewrite, another node and the stored root the old content) until the file's
// next commit stores it whole. Given back while the file holds a layout, once the stored root is
// its own, or once a commit of this node took it in, it changes nothing; as bytes no put reported,
// it is refused and nothing changes.
TEST_F(LogStoreActorTest, AReportedHeldLayoutIsHeldAgainAfterAStopUntilTheNextCommit)
{
    using Contents = std::vector<std::string>;
    const auto contentsOf = [&](const ActorRef& store) {
        Contents contents;
        for (const Block& block : rig.GetFrom(store, File, 0, 3))
        {
            contents.push_back(DataOf(block));
        }
        return contents;
    };
    const auto resume = [&](const std::string& layout) {
        PutRequest put = LogStoreRig::MakePut(File, {{Block::MetadataIndex, ""}},
                                              PutRequest::RESUME_HELD_LAYOUT);
        put.heldLayout = layout;
        rig.Put(put);
        return put.heldLayoutCommitted;
    };
    const auto heldRewrite = [&](const std::vector<std::pair<std::int32_t, std::string>>& blocks) {
        std::string reported;
        std::uint64_t newest = 0;
        for (const auto& block : blocks)
        {
            PutRequest put = LogStoreRig::MakePut(File, {block}, PutRequest::MORE_OF_FILE_FOLLOWS);
            rig.Put(put);
            EXPECT_FALSE(put.heldLayout.empty()) << "block " << block.first;
            EXPECT_GT(put.heldSequence, newest) << "block " << block.first;
            newest = put.heldSequence;
            reported = put.heldLayout;
        }
        return reported;
    };
    const auto restart = [&] {
        rig.Stop();
        rig.Start();
    };
    PutRequest initial = LogStoreRig::MakePut(File, {{0, "old0"}, {1, "old1"}, {2, "old2"}});
    rig.Put(initial);
    const ObjectLayout::Pointer old = rig.RootPointer(File);
    const std::string initialLayout = heldRewrite({{0, "new0"}});
    const std::string reported = heldRewrite({{1, "new1"}});
    restart();
    ASSERT_EQ(rig.RootPointer(File), old);
    const ActorRef otherNode = rig.StartOtherNode(NodeId(8u), "OtherNodeLogStore");
    const ScopedAction stopOther([&] { rig.system.StopActor(otherNode, 10); });
    ASSERT_EQ(contentsOf(rig.logStore), (Contents{"old0", "old1", "old2"}));

    resume(reported);
    EXPECT_EQ(rig.RootPointer(File), old);
    EXPECT_EQ(contentsOf(rig.logStore), (Contents{"new0", "new1", "old2"}));
    EXPECT_EQ(contentsOf(otherNode), (Contents{"old0", "old1", "old2"}));
    // Held already: kept as it is.
    resume(initialLayout);
    EXPECT_EQ(contentsOf(rig.logStore), (Contents{"new0", "new1", "old2"}));
    PutRequest last = LogStoreRig::MakePut(File, {{2, "new2"}});
    rig.Put(last);
    const Contents rewritten{"new0", "new1", "new2"};
    EXPECT_EQ(contentsOf(otherNode), rewritten);
    const ObjectLayout::Pointer committed = rig.RootPointer(File);

    // The stored root moved on from the layout's base by the commit that took it in, with a later
    // put, which the restart forgot: said to be committed after the restart too, and nothing
    // changes.
    restart();
    EXPECT_TRUE(resume(reported));
    EXPECT_THROW(resume("not a held layout"), InvalidArgumentException);
    EXPECT_THROW(resume(""), InvalidArgumentException);
    EXPECT_EQ(rig.RootPointer(File), committed);
    EXPECT_EQ(contentsOf(rig.logStore), rewritten);

    // Committed before the stop: nothing to hold, and the next put builds on the stored root.
    const std::string flushed = heldRewrite({{0, "newer0"}});
    rig.Call(&BlockStoreBase::Flush, VecINodeIds{File});
    const ObjectLayout::Pointer flushedRoot = rig.RootPointer(File);
    restart();
    resume(flushed);
    EXPECT_EQ(rig.RootPointer(File), flushedRoot);
    PutRequest after =
        LogStoreRig::MakePut(File, {{1, "newer1"}}, PutRequest::MORE_OF_FILE_FOLLOWS);
    rig.Put(after);
    EXPECT_FALSE(after.heldLayout.empty());
    EXPECT_EQ(rig.RootPointer(File), flushedRoot) << "the resumed layout was committed";
    EXPECT_EQ(contentsOf(otherNode), (Contents{"newer0", "new1", "new2"}));
    EXPECT_EQ(contentsOf(rig.logStore), (Contents{"newer0", "newer1", "new2"}));
}

// A held layout that went below (a flush whose commit failed, a stop) while its reporter keeps
// it, and a put of the file before it is given back: the flush holds it again, so the put builds
// on it; after a stop the put builds on the stored root, and the layout given back replaces
// what that put left held, saying so, so that its caller sends the put's block again. Either way
// the given-back blocks are committed by the file's next commit.
TEST_F(LogStoreActorTest, ALayoutGivenBackIsNeverSkippedForOneBuiltWithoutIt)
{
    DebugPointManager::Enable();
    const auto control = DebugPointManager::Instance().GetControl();
    const ScopedAction disarm([&] { control->Disarm("LogStore.SaveLayout"); });
    struct Case
    {
        const char* name;
        std::function<void()> drop;
        bool replaced;
        const char* block1;
    };
    const std::vector<Case> cases = {
        {"a flush whose commit fails",
         [&] {
             control->Arm("LogStore.SaveLayout", "RaiseIoException", 1, 1);
             EXPECT_THROW(rig.Call(&BlockStoreBase::Flush, VecINodeIds{File}), std::exception);
         },
         false, "new1"},
        {"a stop",
         [&] {
             rig.Stop();
             rig.Start();
         },
         true, "old1"},
    };
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.name);
        PutRequest initial = LogStoreRig::MakePut(File, {{0, "old0"}, {1, "old1"}, {2, "old2"}});
        rig.Put(initial);
        PutRequest parked =
            LogStoreRig::MakePut(File, {{0, "new0"}}, PutRequest::MORE_OF_FILE_FOLLOWS);
        rig.Put(parked);
        ASSERT_FALSE(parked.heldLayout.empty());
        each.drop();
        PutRequest later =
            LogStoreRig::MakePut(File, {{1, "new1"}}, PutRequest::MORE_OF_FILE_FOLLOWS);
        rig.Put(later);
        PutRequest resume = LogStoreRig::MakePut(File, {{Block::MetadataIndex, ""}},
                                                 PutRequest::RESUME_HELD_LAYOUT);
        resume.heldLayout = parked.heldLayout;
        rig.Put(resume);
        EXPECT_EQ(resume.heldLayoutReplaced, each.replaced);
        // Given back again, now over its own chain: nothing to replace.
        PutRequest again = LogStoreRig::MakePut(File, {{Block::MetadataIndex, ""}},
                                                PutRequest::RESUME_HELD_LAYOUT);
        again.heldLayout = parked.heldLayout;
        rig.Put(again);
        EXPECT_FALSE(again.heldLayoutReplaced);
        rig.Call(&BlockStoreBase::Flush, VecINodeIds{File});
        const ActorRef otherNode = rig.StartOtherNode(NodeId(8u), "OtherNodeLogStore");
        const ScopedAction stopOther([&] { rig.system.StopActor(otherNode, 10); });
        const std::vector<Block> stored = rig.GetFrom(otherNode, File, 0, 3);
        ASSERT_EQ(stored.size(), 3u);
        EXPECT_EQ(DataOf(stored[0]), "new0") << "the given-back block was lost";
        EXPECT_EQ(DataOf(stored[1]), each.block1);
        EXPECT_EQ(DataOf(stored[2]), "old2");
    }
}

// A layout given back after a commit of this run took its chain in (its reporter could not count
// that commit) is said to be committed, also when later puts of the chain moved the stored root
// past it, and nothing changes. One whose chain no commit took in, with the stored root moved on
// since by a later write of this node, or deleted, is refused as before.
TEST_F(LogStoreActorTest, ALayoutGivenBackAfterItsChainWasCommittedIsSaidToBeCommitted)
{
    const auto resume = [&](const std::string& layout) {
        PutRequest put = LogStoreRig::MakePut(File, {{Block::MetadataIndex, ""}},
                                              PutRequest::RESUME_HELD_LAYOUT);
        put.heldLayout = layout;
        rig.Put(put);
        EXPECT_FALSE(put.heldLayoutReplaced);
        return put.heldLayoutCommitted;
    };
    const auto contents = [&] {
        const ActorRef otherNode = rig.StartOtherNode(NodeId(8u), "OtherNodeLogStore");
        const ScopedAction stopOther([&] { rig.system.StopActor(otherNode, 10); });
        std::vector<std::string> read;
        for (const Block& block : rig.GetFrom(otherNode, File, 0, 2))
        {
            read.push_back(DataOf(block));
        }
        return read;
    };
    PutRequest initial = LogStoreRig::MakePut(File, {{0, "old0"}, {1, "old1"}});
    rig.Put(initial);
    PutRequest parked = LogStoreRig::MakePut(File, {{0, "new0"}}, PutRequest::MORE_OF_FILE_FOLLOWS);
    rig.Put(parked);
    PutRequest later = LogStoreRig::MakePut(File, {{1, "new1"}}, PutRequest::MORE_OF_FILE_FOLLOWS);
    rig.Put(later);
    rig.Call(&BlockStoreBase::Flush, VecINodeIds{File});
    const ObjectLayout::Pointer committed = rig.RootPointer(File);
    // The parked report's root is not the one stored: a later put of its chain moved it on.
    ASSERT_NE(parked.heldLayout, later.heldLayout);

    EXPECT_TRUE(resume(parked.heldLayout));
    EXPECT_TRUE(resume(later.heldLayout)) << "the stored root is its own";
    EXPECT_EQ(rig.RootPointer(File), committed);
    EXPECT_EQ(contents(), (std::vector<std::string>{"new0", "new1"}));

    PutRequest dropped =
        LogStoreRig::MakePut(File, {{0, "newer0"}}, PutRequest::MORE_OF_FILE_FOLLOWS);
    rig.Put(dropped);
    rig.Stop();
    rig.Start();
    PutRequest moved = LogStoreRig::MakePut(File, {{1, "newer1"}});
    rig.Put(moved);
    EXPECT_THROW(resume(dropped.heldLayout), HeldLayoutOutdatedException);
    EXPECT_EQ(contents(), (std::vector<std::string>{"new0", "newer1"}));

    rig.Call(&BlockStoreBase::Delete, File);
    rig.Stop();
    rig.Start();
    EXPECT_THROW(resume(dropped.heldLayout), HeldLayoutOutdatedException);
    EXPECT_TRUE(rig.RootPointer(File).IsUninitialized());
}

// A layout given back after a restart, which forgot what the store's last run committed, over
// this node's commit of its chain, which moved the stored root past the layout's own: a later put
// of the chain went with it, or it was applied onto another node's commit. The stored layout
// reads the chain's blocks, which only a commit of the chain can have stored: the layout is said
// to be committed and nothing changes.
TEST_F(LogStoreActorTest, ALayoutGivenBackAfterARestartOverItsChainsCommitIsSaidToBeCommitted)
{
    const ActorRef otherNode = rig.StartOtherNode(NodeId(8u), "OtherNodeLogStore");
    const ScopedAction stopOther([&] { rig.system.StopActor(otherNode, 10); });
    std::uint32_t round = 0;
    for (const bool otherCommitted : {false, true})
    {
        SCOPED_TRACE(otherCommitted ? "applied onto another node's commit" : "with a later put");
        const FileId file(NodeId(7u), 950 + round++);
        rig.EnsureFile(file);
        PutRequest initial = LogStoreRig::MakePut(file, {{0, "old0"}, {1, "old1"}, {2, "old2"}});
        rig.Put(initial);
        PutRequest parked =
            LogStoreRig::MakePut(file, {{0, "new0"}}, PutRequest::MORE_OF_FILE_FOLLOWS);
        rig.Put(parked);
        if (otherCommitted)
        {
            PutRequest other = LogStoreRig::MakePut(file, {{2, "other2"}});
            ActorsTest::Call(rig.system, otherNode, &BlockStoreBase::Put, &other);
        }
        else
        {
            PutRequest later =
                LogStoreRig::MakePut(file, {{1, "new1"}}, PutRequest::MORE_OF_FILE_FOLLOWS);
            rig.Put(later);
        }
        rig.Call(&BlockStoreBase::Flush, VecINodeIds{file});
        const ObjectLayout::Pointer committed = rig.RootPointer(file);
        rig.Stop();
        rig.Start();

        PutRequest resume = LogStoreRig::MakePut(file, {{Block::MetadataIndex, ""}},
                                                 PutRequest::RESUME_HELD_LAYOUT);
        resume.heldLayout = parked.heldLayout;
        EXPECT_NO_THROW(rig.Put(resume));
        EXPECT_TRUE(resume.heldLayoutCommitted);
        EXPECT_FALSE(resume.heldLayoutReplaced);
        rig.Call(&BlockStoreBase::Flush, VecINodeIds{file});
        EXPECT_EQ(rig.RootPointer(file), committed);
        std::vector<std::string> read;
        for (const Block& block : rig.GetFrom(otherNode, file, 0, 3))
        {
            read.push_back(DataOf(block));
        }
        EXPECT_EQ(read, (std::vector<std::string>{"new0", otherCommitted ? "old1" : "new1",
                                                  otherCommitted ? "other2" : "old2"}));
    }
}

// A held rewrite meets a commit of the file by another node before its own commit, by a flush,
// or given back after a stop and then flushed. The commit applies the blocks the rewrite wrote
// onto the stored layout, as its puts would have done one by one: the other node's change of
// another block stays, also where the layouts differ in shape (a tree grown a level, a one-block
// file, a file cut to nothing). Of a block both changed, the flushed rewrite's wins (only another
// node moves the stored root while it is held); the given-back one's loses (its puts are older
// than whatever was stored after the stop). Given back after this node committed the file (here
// a cut), it is refused: that commit took it in or was built without it. No collection marker
// names a block the stored layout reads; the blocks the rewrite replaced are marked, also after
// the stop, and so is the other node's block that it replaced.
TEST_F(LogStoreActorTest, AHeldRewriteCommittedAfterAnotherNodesCommitKeepsThatNodesBlocks)
{
    using Blocks = std::vector<std::pair<std::int32_t, std::string>>;
    using Contents = std::vector<std::string>;
    const ActorRef otherNode = rig.StartOtherNode(NodeId(8u), "OtherNodeLogStore");
    const ScopedAction stopOther([&] { rig.system.StopActor(otherNode, 10); });
    struct Case
    {
        const char* name;
        Blocks initial;
        Blocks rewrite;
        // The other node's put; without data, its truncation before the block.
        std::pair<std::int32_t, std::string> other;
        // The contents after a flush and after the layout was given back; nullopt: not run so.
        std::optional<Contents> flushed;
        std::optional<Contents> givenBack;
        // The change is this node's, after the stop.
        bool thisNode = false;
    };
    const Blocks three = {{0, "old0"}, {1, "old1"}, {2, "old2"}};
    const Blocks rewrite = {{0, "new0"}, {1, "new1"}};
    const Contents rewriteAndOther2 = {"new0", "new1", "other2"};
    const std::vector<Case> cases = {
        {"changes a later block",
         three,
         rewrite,
         {2, "other2"},
         rewriteAndOther2,
         rewriteAndOther2},
        {"deletes a later block",
         three,
         rewrite,
         {2, ""},
         Contents{"new0", "new1"},
         Contents{"new0", "new1"}},
        {"changes a rewritten block",
         three,
         rewrite,
         {1, "other1"},
         Contents{"new0", "new1", "old2"},
         Contents{"new0", "other1", "old2"}},
        {"changes a block of a rewrite that grows the tree",
         three,
         {{0, "new0"}, {200, "new200"}},
         {2, "other2"},
         Contents{"new0", "old1", "other2", "new200"},
         Contents{"new0", "old1", "other2", "new200"}},
        {"rewrites a one-block file",
         {{0, "old0"}},
         {{1, "new1"}},
         {0, "other0"},
         Contents{"other0", "new1"},
         Contents{"other0", "new1"}},
        {"cuts the file to nothing", three, {{1, "new1"}}, {0, ""}, Contents{"new1"}, Contents{}},
        {"cuts a rewritten block after the stop",
         three,
         rewrite,
         {1, ""},
         std::nullopt,
         Contents{"old0"},
         true},
    };
    std::uint32_t round = 0;
    for (const bool givenBack : {false, true})
    {
        for (const Case& each : cases)
        {
            const std::optional<Contents>& expected = givenBack ? each.givenBack : each.flushed;
            if (!expected)
            {
                continue;
            }
            SCOPED_TRACE(testing::Message() << (each.thisNode ? "this node " : "the other node ")
                                            << each.name << (givenBack ? ", given back" : ""));
            const FileId file(NodeId(7u), 200 + round++);
            rig.EnsureFile(file);
            PutRequest initial = LogStoreRig::MakePut(file, each.initial);
            rig.Put(initial);
            std::string reported;
            for (const auto& block : each.rewrite)
            {
                PutRequest put =
                    LogStoreRig::MakePut(file, {block}, PutRequest::MORE_OF_FILE_FOLLOWS);
                rig.Put(put);
                reported = put.heldLayout;
            }
            ASSERT_FALSE(reported.empty());
            if (givenBack)
            {
                rig.Stop();
                rig.Start();
            }
            PutRequest other = LogStoreRig::MakePut(file, {each.other});
            ActorsTest::Call(rig.system, each.thisNode ? rig.logStore : otherNode,
                             each.other.second.empty() ? &BlockStoreBase::Truncate
                                                       : &BlockStoreBase::Put,
                             &other);
            if (givenBack)
            {
                PutRequest resume = LogStoreRig::MakePut(file, {{Block::MetadataIndex, ""}},
                                                         PutRequest::RESUME_HELD_LAYOUT);
                resume.heldLayout = reported;
                if (each.thisNode)
                {
                    EXPECT_THROW(rig.Put(resume), HeldLayoutOutdatedException);
                }
                else
                {
                    rig.Put(resume);
                    EXPECT_FALSE(resume.heldLayoutCommitted);
                }
            }
            rig.Call(&BlockStoreBase::Flush, VecINodeIds{file});

            Contents stored;
            for (const Block& block : rig.GetFrom(otherNode, file, 0, 256))
            {
                stored.push_back(DataOf(block));
            }
            EXPECT_EQ(stored, *expected);
            EXPECT_EQ(rig.Get(file, 0, 256).size(), expected->size()) << "this node";
            const std::vector<LayoutObjectRecord> markers = rig.Markers();
            for (const LayoutObjectRecord& marker : markers)
            {
                // A marked block record holding the bytes of a block the layout reads.
                const std::optional<std::string> object = rig.objects.Storage().Get(
                    StandInObjectStore::DefaultBucket, std::string(LogStoreRig::Prefix) + "/" +
                                                           boost::uuids::to_string(marker.physId));
                if (marker.fileId != file || marker.type != 1 || !marker.second || !object ||
                    *marker.first + *marker.second > object->size())
                {
                    continue;
                }
                const std::string record = object->substr(*marker.first, *marker.second);
                for (const std::string& data : stored)
                {
                    EXPECT_EQ(record.find(data), std::string::npos)
                        << "a marker names the block holding " << data;
                }
            }
            const auto marked = [&](const Version& version) {
                return std::any_of(markers.begin(), markers.end(), [&](const auto& marker) {
                    return marker.fileId == file && marker.version == version;
                });
            };
            // Also after a stop, which took the markers the rewrite's puts made with it.
            for (const auto& [block, data] : each.thisNode ? Blocks{} : each.rewrite)
            {
                for (std::size_t i = 0; i < each.initial.size(); ++i)
                {
                    EXPECT_TRUE(each.initial[i].first != block ||
                                marked(initial.versions[i].version))
                        << "the replaced block " << block << " is not marked";
                }
            }
            if (!each.other.second.empty() &&
                std::find(stored.begin(), stored.end(), each.other.second) == stored.end())
            {
                ASSERT_EQ(other.versions.size(), 1u);
                EXPECT_TRUE(marked(other.versions[0].version))
                    << "the other node's replaced block is not marked";
            }
        }
    }
}

// While this node holds a rewrite (held, or given back after a stop), another node commits the
// file: it wrote without the file's lock. Before this node's flush, its reads give that node's
// blocks wherever the rewrite did not change them, and the rewrite's blocks where it did, which
// is what the flush then stores for both nodes; the block versions, by which the cache above
// tells its stale pages, follow the same blocks.
TEST_F(LogStoreActorTest, AHeldRewriteReadsAnotherNodesLaterCommitOfTheBlocksItDidNotChange)
{
    using Blocks = std::vector<std::pair<std::int32_t, std::string>>;
    const ActorRef otherNode = rig.StartOtherNode(NodeId(8u), "OtherNodeLogStore");
    const ScopedAction stopOther([&] { rig.system.StopActor(otherNode, 10); });
    const auto read = [&](const ActorRef& store, const FileId& file) {
        Blocks blocks;
        for (const Block& block : rig.GetFrom(store, file, 0, 256))
        {
            blocks.emplace_back(block.index, DataOf(block));
        }
        return blocks;
    };
    const auto versions = [&](const ActorRef& store, const FileId& file, const Blocks& blocks) {
        BlockStore::BlockVersionRequest request{file, {}};
        for (const auto& block : blocks)
        {
            request.versions.push_back(
                BlockStore::BlockVersion{static_cast<std::uint32_t>(block.first), {}});
        }
        ActorsTest::Call(rig.system, store, &BlockStore::BlockStoreAux::GetBlockVersions, &request);
        std::map<std::int32_t, Version> found;
        for (const BlockStore::BlockVersion& entry : request.versions)
        {
            found.emplace(static_cast<std::int32_t>(entry.index), entry.version);
        }
        return found;
    };
    struct Case
    {
        const char* name;
        Blocks initial;
        Blocks rewrite;
        // The other node's puts; a block without data: its truncation before the block.
        Blocks other;
        Blocks expected;
    };
    const Blocks four = {{0, "old0"}, {1, "old1"}, {2, "old2"}, {3, "old3"}};
    const std::vector<Case> cases = {
        {"rewrites the first block, the other node the first four",
         four,
         {{0, "new0"}},
         {{0, "other0"}, {1, "other1"}, {2, "other2"}, {3, "other3"}},
         {{0, "new0"}, {1, "other1"}, {2, "other2"}, {3, "other3"}}},
        {"the other node grows the file",
         four,
         {{1, "new1"}},
         {{6, "other6"}},
         {{0, "old0"}, {1, "new1"}, {2, "old2"}, {3, "old3"}, {6, "other6"}}},
        {"the other node cuts the file", four, {{0, "new0"}}, {{1, ""}}, {{0, "new0"}}},
        {"the rewrite grows the tree",
         four,
         {{200, "new200"}},
         {{1, "other1"}},
         {{0, "old0"}, {1, "other1"}, {2, "old2"}, {3, "old3"}, {200, "new200"}}},
        {"a one-block file",
         {{0, "old0"}},
         {{1, "new1"}},
         {{0, "other0"}},
         {{0, "other0"}, {1, "new1"}}},
    };
    std::uint32_t round = 0;
    for (const bool givenBack : {false, true})
    {
        for (const Case& each : cases)
        {
            SCOPED_TRACE(testing::Message() << each.name << (givenBack ? ", given back" : ""));
            const FileId file(NodeId(7u), 900 + round++);
            rig.EnsureFile(file);
            PutRequest initial = LogStoreRig::MakePut(file, each.initial);
            rig.Put(initial);
            std::map<std::int32_t, Version> rewritten;
            std::string reported;
            for (const auto& block : each.rewrite)
            {
                PutRequest put =
                    LogStoreRig::MakePut(file, {block}, PutRequest::MORE_OF_FILE_FOLLOWS);
                rig.Put(put);
                ASSERT_EQ(put.versions.size(), 1u);
                rewritten[block.first] = put.versions[0].version;
                reported = put.heldLayout;
            }
            if (givenBack)
            {
                rig.Stop();
                rig.Start();
                PutRequest resume = LogStoreRig::MakePut(file, {{Block::MetadataIndex, ""}},
                                                         PutRequest::RESUME_HELD_LAYOUT);
                resume.heldLayout = reported;
                rig.Put(resume);
                ASSERT_FALSE(resume.heldLayoutCommitted);
            }
            for (const auto& block : each.other)
            {
                PutRequest other = LogStoreRig::MakePut(file, {block});
                ActorsTest::Call(rig.system, otherNode,
                                 block.second.empty() ? &BlockStoreBase::Truncate
                                                      : &BlockStoreBase::Put,
                                 &other);
            }

            EXPECT_EQ(read(rig.logStore, file), each.expected) << "this node before its flush";
            std::map<std::int32_t, Version> expectedVersions =
                versions(otherNode, file, each.expected);
            for (const auto& [block, version] : rewritten)
            {
                expectedVersions[block] = version;
            }
            EXPECT_EQ(versions(rig.logStore, file, each.expected), expectedVersions);

            rig.Call(&BlockStoreBase::Flush, VecINodeIds{file});
            EXPECT_EQ(read(otherNode, file), each.expected) << "the other node after the flush";
            EXPECT_EQ(read(rig.logStore, file), each.expected) << "this node after the flush";
        }
    }
}

// A held chain that stores a block twice, or that loses a block to another node's commit when it
// is given back, is stopped and given back, then committed: every part of an object it made
// unreachable is marked for collection, as without the stop (the first copy of the block, the
// block that lost, the descriptor-only object of the layout applied onto the other node's), and
// no marker names what the stored layout reads. A chain that replaced only stored parts reports
// its layout in the earlier form, and a report of that form, which has no room for the chain's
// own parts, still resumes whole.
TEST_F(LogStoreActorTest, AHeldChainThatStoresABlockTwiceMarksTheFirstCopyAlsoAfterAStop)
{
    using Blocks = std::vector<std::pair<std::int32_t, std::string>>;
    using Contents = std::vector<std::string>;
    const ActorRef otherNode = rig.StartOtherNode(NodeId(8u), "OtherNodeLogStore");
    const ScopedAction stopOther([&] { rig.system.StopActor(otherNode, 10); });
    const auto earlierForm = [](const std::string& layout) {
        const ConstTuple encoded(layout);
        Tuple earlier;
        for (std::uint64_t i = 0; i < std::min<std::uint64_t>(encoded.Count(), 4); ++i)
        {
            earlier.Append(encoded.Get(i));
        }
        return std::string(earlier.GetData(), earlier.GetSize());
    };
    struct Case
    {
        const char* name;
        Blocks initial;
        Blocks beforeStop;
        // The other node's put while this node is stopped; none when its data is empty.
        std::pair<std::int32_t, std::string> other;
        // Puts of the chain after it was given back, followed by a second stop and give-back.
        Blocks afterResume;
        Contents expected;
        // The data of the blocks whose records are to be marked.
        Contents marked;
        // Markers of descriptor-only objects no layout uses.
        std::size_t unusedObjects;
    };
    const Blocks three = {{0, "old0"}, {1, "old1"}, {2, "old2"}};
    const std::vector<Case> cases = {
        {"a block of a tree stored twice",
         three,
         {{1, "first1"}, {1, "second1"}, {0, "new0"}},
         {},
         {},
         {"new0", "second1", "old2"},
         {"old0", "old1", "first1"},
         0},
        {"the block of a one-block file stored twice",
         {{0, "old0"}},
         {{0, "first0"}, {0, "second0"}},
         {},
         {},
         {"second0"},
         {"old0", "first0"},
         0},
        {"a block stored again after the chain was given back",
         three,
         {{1, "first1"}},
         {},
         {{1, "second1"}},
         {"old0", "second1", "old2"},
         {"old1", "first1"},
         0},
        {"a block the other node stored too, stopped again",
         three,
         {{1, "new1"}},
         {1, "other1"},
         {{2, "new2"}},
         {"old0", "other1", "new2"},
         {"new1", "old2"},
         0},
        {"a block stored again over the layout applied onto the other node's",
         three,
         {{1, "new1"}},
         {2, "other2"},
         {{1, "second1"}},
         {"old0", "second1", "other2"},
         {"old1", "new1"},
         1},
    };
    std::uint32_t round = 0;
    for (const bool earlier : {false, true})
    {
        for (const Case& each : cases)
        {
            SCOPED_TRACE(testing::Message()
                         << each.name << (earlier ? ", given back in the earlier form" : ""));
            const FileId file(NodeId(7u), 700 + round++);
            rig.EnsureFile(file);
            PutRequest initial = LogStoreRig::MakePut(file, each.initial);
            rig.Put(initial);
            const auto heldPuts = [&](const Blocks& blocks, bool chainStarts) {
                std::string reported;
                for (const auto& block : blocks)
                {
                    PutRequest put =
                        LogStoreRig::MakePut(file, {block}, PutRequest::MORE_OF_FILE_FOLLOWS);
                    rig.Put(put);
                    if (chainStarts && reported.empty())
                    {
                        // Only stored parts replaced yet: the form an earlier version wrote.
                        EXPECT_EQ(ConstTuple(put.heldLayout).Count(), 4u);
                    }
                    reported = put.heldLayout;
                }
                return reported;
            };
            const auto stopAndGiveBack = [&](const std::string& reported, bool otherCommits) {
                rig.Stop();
                rig.Start();
                if (otherCommits)
                {
                    PutRequest other = LogStoreRig::MakePut(file, {each.other});
                    ActorsTest::Call(rig.system, otherNode, &BlockStoreBase::Put, &other);
                }
                PutRequest resume = LogStoreRig::MakePut(file, {{Block::MetadataIndex, ""}},
                                                         PutRequest::RESUME_HELD_LAYOUT);
                resume.heldLayout = earlier ? earlierForm(reported) : reported;
                rig.Put(resume);
                EXPECT_FALSE(resume.heldLayoutCommitted);
                EXPECT_FALSE(resume.heldLayoutReplaced);
            };
            stopAndGiveBack(heldPuts(each.beforeStop, true), !each.other.second.empty());
            if (!each.afterResume.empty())
            {
                stopAndGiveBack(heldPuts(each.afterResume, false), false);
            }
            rig.Call(&BlockStoreBase::Flush, VecINodeIds{file});

            Contents stored;
            for (const Block& block : rig.GetFrom(otherNode, file, 0, 256))
            {
                stored.push_back(DataOf(block));
            }
            EXPECT_EQ(stored, each.expected);
            EXPECT_EQ(rig.Get(file, 0, 256).size(), each.expected.size()) << "this node";
            std::vector<std::string> records;
            std::size_t unusedObjects = 0;
            for (const LayoutObjectRecord& marker : rig.Markers())
            {
                if (marker.fileId != file || marker.type != 1 || !marker.first || !marker.second)
                {
                    continue;
                }
                if (*marker.first == 0 && *marker.second == 0)
                {
                    ++unusedObjects;
                    continue;
                }
                const std::optional<std::string> object = rig.objects.Storage().Get(
                    StandInObjectStore::DefaultBucket, std::string(LogStoreRig::Prefix) + "/" +
                                                           boost::uuids::to_string(marker.physId));
                ASSERT_TRUE(object && *marker.first + *marker.second <= object->size())
                    << "a marker names no stored bytes";
                records.push_back(object->substr(*marker.first, *marker.second));
            }
            const auto markedRecordHolds = [&](const std::string& data) {
                return std::any_of(records.begin(), records.end(), [&](const std::string& record) {
                    return record.find(data) != std::string::npos;
                });
            };
            for (const std::string& data : stored)
            {
                EXPECT_FALSE(markedRecordHolds(data))
                    << "a marker names the block holding " << data;
            }
            if (earlier)
            {
                // The earlier form names no part of the chain's own objects: those leak.
                continue;
            }
            for (const std::string& data : each.marked)
            {
                EXPECT_TRUE(markedRecordHolds(data))
                    << "the block holding " << data << " is not marked";
            }
            EXPECT_EQ(unusedObjects, each.unusedObjects);
        }
    }
}

// A report whose markers of the chain's own parts are not pointers, or with more elements than
// any version wrote, is refused and nothing is held; the report itself still resumes after that.
TEST_F(LogStoreActorTest, AHeldLayoutWithDamagedMarkersIsRefusedAndHoldsNothing)
{
    PutRequest initial = LogStoreRig::MakePut(File, {{0, "old0"}, {1, "old1"}});
    rig.Put(initial);
    std::string reported;
    for (const char* data : {"first1", "second1"})
    {
        PutRequest put = LogStoreRig::MakePut(File, {{1, data}}, PutRequest::MORE_OF_FILE_FOLLOWS);
        rig.Put(put);
        reported = put.heldLayout;
    }
    const ConstTuple encoded(reported);
    ASSERT_EQ(encoded.Count(), 5u);
    const ObjectLayout::Pointer root = rig.RootPointer(File);
    rig.Stop();
    rig.Start();
    const auto resume = [&](const std::string& layout) {
        PutRequest put = LogStoreRig::MakePut(File, {{Block::MetadataIndex, ""}},
                                              PutRequest::RESUME_HELD_LAYOUT);
        put.heldLayout = layout;
        rig.Put(put);
    };
    const auto contents = [&] {
        std::vector<std::string> read;
        for (const Block& block : rig.Get(File, 0, 2))
        {
            read.push_back(DataOf(block));
        }
        return read;
    };
    const auto withOwn = [&](const TupleElement& own, bool more) {
        Tuple layout;
        for (std::uint64_t i = 0; i < 4; ++i)
        {
            layout.Append(encoded.Get(i));
        }
        layout.Append(own);
        if (more)
        {
            layout.Append(TupleElement::FromUInt8(0));
        }
        return std::string(layout.GetData(), layout.GetSize());
    };
    PointerEncoding::Buffer buffer;
    const Tuple notPointers = MakeTuple(std::uint8_t{1});
    Tuple uninitialised;
    uninitialised.Append(
        TupleElement::FromConstTuple(PointerEncoding::Encode(ObjectLayout::Pointer(), buffer)));
    struct Case
    {
        const char* name;
        std::string layout;
    };
    for (const Case& each : {
             Case{"no list", withOwn(TupleElement::FromUInt8(1), false)},
             Case{"a list of no pointers",
                  withOwn(TupleElement::FromConstTuple(notPointers), false)},
             Case{"an uninitialised pointer",
                  withOwn(TupleElement::FromConstTuple(uninitialised), false)},
             Case{"a sixth element", withOwn(encoded.Get(4), true)},
         })
    {
        SCOPED_TRACE(each.name);
        EXPECT_THROW(resume(each.layout), InvalidArgumentException);
        EXPECT_EQ(contents(), (std::vector<std::string>{"old0", "old1"})) << "something is held";
    }
    EXPECT_EQ(rig.RootPointer(File), root);
    resume(reported);
    rig.Call(&BlockStoreBase::Flush, VecINodeIds{File});
    EXPECT_EQ(contents(), (std::vector<std::string>{"old0", "second1"}));
}

// A truncation of a file that holds changes, after another node committed the file since their
// base: the held changes are applied onto that node's layout and the cut goes on top, for one
// call, whether the cut removes a block the held changes kept from the base or not. Both nodes
// read the same file then.
TEST_F(LogStoreActorTest, ATruncationAfterAnotherNodesCommitCutsTheHeldChangesAppliedOntoIt)
{
    using Contents = std::vector<std::string>;
    const ActorRef otherNode = rig.StartOtherNode(NodeId(8u), "OtherNodeLogStore");
    const ScopedAction stopOther([&] { rig.system.StopActor(otherNode, 10); });
    struct Case
    {
        std::int32_t cut;
        Contents expected;
    };
    const std::vector<Case> cases = {
        {1, {"old0"}},
        {2, {"old0", "new1"}},
        {3, {"old0", "new1", "other2"}},
    };
    std::uint32_t round = 0;
    for (const Case& each : cases)
    {
        SCOPED_TRACE(testing::Message() << "cut before block " << each.cut);
        const FileId file(NodeId(7u), 600 + round++);
        rig.EnsureFile(file);
        PutRequest initial = LogStoreRig::MakePut(file, {{0, "old0"}, {1, "old1"}, {2, "old2"}});
        rig.Put(initial);
        for (const auto& block : {std::pair<std::int32_t, std::string>{1, "new1"}, {3, "new3"}})
        {
            PutRequest put = LogStoreRig::MakePut(file, {block}, PutRequest::MORE_OF_FILE_FOLLOWS);
            rig.Put(put);
        }
        PutRequest other = LogStoreRig::MakePut(file, {{2, "other2"}});
        ActorsTest::Call(rig.system, otherNode, &BlockStoreBase::Put, &other);

        PutRequest cut = LogStoreRig::MakePut(file, {{each.cut, ""}});
        ASSERT_NO_THROW(rig.Call(&BlockStoreBase::Truncate, &cut));
        for (const ActorRef& store : {rig.logStore, otherNode})
        {
            Contents stored;
            for (const Block& block : rig.GetFrom(store, file, 0, 256))
            {
                stored.push_back(DataOf(block));
            }
            EXPECT_EQ(stored, each.expected) << (store == otherNode ? "other node" : "this node");
        }
    }
}

// A held chain that extends the file is committed by this node (a flush, also one followed by a
// later chain's, a put without the flag, a truncation straight to the log store that cuts the
// chain's blocks), the log store goes before its reporter heard of the commit, and another node
// then cuts the file or changes it.
// Given back afterwards, the layout is said to be committed and nothing of it comes back: the
// blocks that the cuts removed stay removed, for both nodes. A chain no commit took in is still
// applied onto the other node's commit.
TEST_F(LogStoreActorTest, AChainCommittedBeforeAStopStaysAsLaterCommitsLeftIt)
{
    using Contents = std::vector<std::string>;
    const auto contentsOf = [&](const ActorRef& store, const FileId& file) {
        Contents contents;
        for (const Block& block : rig.GetFrom(store, file, 0, 256))
        {
            contents.push_back(DataOf(block));
        }
        return contents;
    };
    struct Case
    {
        const char* name;
        // This node's commit of the chain, when it has one.
        std::function<void(const FileId&)> commit;
        // Another node's commit of the file after the stop: a cut before the block, or a put
        // of it.
        std::pair<std::int32_t, std::string> other;
        bool committed;
        Contents expected;
    };
    const std::vector<Case> cases = {
        {"a flush, then a cut by the other node",
         [&](const FileId& file) { rig.Call(&BlockStoreBase::Flush, VecINodeIds{file}); },
         {2, ""},
         true,
         {"old0", "old1"}},
        {"a flush and a later chain's flush, then a cut by the other node",
         [&](const FileId& file) {
             rig.Call(&BlockStoreBase::Flush, VecINodeIds{file});
             PutRequest later =
                 LogStoreRig::MakePut(file, {{4, "new4"}}, PutRequest::MORE_OF_FILE_FOLLOWS);
             rig.Put(later);
             rig.Call(&BlockStoreBase::Flush, VecINodeIds{file});
         },
         {2, ""},
         true,
         {"old0", "old1"}},
        {"a put without the flag, then a cut by the other node",
         [&](const FileId& file) {
             PutRequest put = LogStoreRig::MakePut(file, {{4, "new4"}});
             rig.Put(put);
         },
         {1, ""},
         true,
         {"old0"}},
        {"a truncation of this node, then another node's write",
         [&](const FileId& file) {
             PutRequest cut = LogStoreRig::MakePut(file, {{2, ""}});
             rig.Call(&BlockStoreBase::Truncate, &cut);
         },
         {0, "other0"},
         true,
         {"other0", "old1"}},
        {"no commit, then another node's write",
         nullptr,
         {0, "other0"},
         false,
         {"other0", "old1", "new2", "new3"}},
    };
    std::uint32_t round = 0;
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.name);
        const FileId file(NodeId(7u), 700 + round++);
        rig.EnsureFile(file);
        PutRequest initial = LogStoreRig::MakePut(file, {{0, "old0"}, {1, "old1"}});
        rig.Put(initial);
        std::string reported;
        for (const auto& block : {std::pair<std::int32_t, std::string>{2, "new2"}, {3, "new3"}})
        {
            PutRequest put = LogStoreRig::MakePut(file, {block}, PutRequest::MORE_OF_FILE_FOLLOWS);
            rig.Put(put);
            reported = put.heldLayout;
        }
        ASSERT_FALSE(reported.empty());
        if (each.commit)
        {
            each.commit(file);
        }
        rig.Stop();
        rig.Start();
        {
            const ActorRef otherNode = rig.StartOtherNode(NodeId(8u), "OtherNodeLogStore");
            const ScopedAction stopOther([&] { rig.system.StopActor(otherNode, 10); });
            PutRequest other = LogStoreRig::MakePut(file, {each.other});
            ActorsTest::Call(rig.system, otherNode,
                             each.other.second.empty() ? &BlockStoreBase::Truncate
                                                       : &BlockStoreBase::Put,
                             &other);
        }

        PutRequest resume = LogStoreRig::MakePut(file, {{Block::MetadataIndex, ""}},
                                                 PutRequest::RESUME_HELD_LAYOUT);
        resume.heldLayout = reported;
        rig.Put(resume);
        EXPECT_EQ(resume.heldLayoutCommitted, each.committed);
        rig.Call(&BlockStoreBase::Flush, VecINodeIds{file});
        const ActorRef otherNode = rig.StartOtherNode(NodeId(8u), "OtherNodeLogStore");
        const ScopedAction stopOther([&] { rig.system.StopActor(otherNode, 10); });
        EXPECT_EQ(contentsOf(rig.logStore, file), each.expected) << "this node";
        EXPECT_EQ(contentsOf(otherNode, file), each.expected) << "the other node";
    }
}

// A commit with changes of its own (a truncation, a put without the flag) takes the held changes
// in and fails: it fails its own caller, and the held changes stay held, since their puts were
// answered; the file's next commit stores them.
TEST_F(LogStoreActorTest, AFailedCommitOfItsOwnChangesKeepsTheHeldChangesItTookIn)
{
    DebugPointManager::Enable();
    const auto control = DebugPointManager::Instance().GetControl();
    const ScopedAction disarm([&] { control->Disarm("LogStore.SaveLayout"); });
    const ActorRef otherNode = rig.StartOtherNode(NodeId(8u), "OtherNodeLogStore");
    const ScopedAction stopOther([&] { rig.system.StopActor(otherNode, 10); });
    struct Case
    {
        const char* name;
        // Without data: a truncation before the block.
        std::pair<std::int32_t, std::string> own;
    };
    std::uint32_t round = 0;
    for (const Case& each :
         {Case{"a truncation", {2, ""}}, Case{"a put without the flag", {2, "own2"}}})
    {
        SCOPED_TRACE(each.name);
        const bool truncates = each.own.second.empty();
        const FileId file(NodeId(7u), 300 + round++);
        rig.EnsureFile(file);
        PutRequest initial = LogStoreRig::MakePut(file, {{0, "old0"}, {1, "old1"}, {2, "old2"}});
        rig.Put(initial);
        PutRequest held =
            LogStoreRig::MakePut(file, {{0, "new0"}}, PutRequest::MORE_OF_FILE_FOLLOWS);
        rig.Put(held);
        control->Arm("LogStore.SaveLayout", "RaiseIoException", 1, 1);
        PutRequest failing = LogStoreRig::MakePut(file, {each.own});
        EXPECT_THROW(
            rig.Call(truncates ? &BlockStoreBase::Truncate : &BlockStoreBase::Put, &failing),
            std::exception);
        rig.Call(&BlockStoreBase::Flush, VecINodeIds{file});
        std::vector<std::string> stored;
        for (const Block& block : rig.GetFrom(otherNode, file, 0, 3))
        {
            stored.push_back(DataOf(block));
        }
        EXPECT_EQ(stored, (std::vector<std::string>{"new0", "old1", "old2"}));
    }
}

TEST_F(LogStoreActorTest, DeleteCancelsASlowUploadWaitsAndRemovesTheRootWithAMarker)
{
    PutRequest stored = LogStoreRig::MakePut(File, {{0, "stored"}});
    rig.Put(stored);
    const ObjectLayout::Pointer root = rig.RootPointer(File);
    ASSERT_TRUE(root.IsData());

    rig.objects.Control().SetDelay(StandInOperation::PutObject, 1000);
    PutRequest slow = LogStoreRig::MakePut(File, {{1, "slow"}});
    std::future<void> upload = rig.Send(&BlockStoreBase::Put, &slow);
    rig.system.RunUntilIdle();
    std::future<void> removal = rig.Send(&BlockStoreBase::Delete, File);
    rig.system.AdvanceTime(1000);
    removal.get();
    EXPECT_NE(Failure(upload), "<no failure>") << "the cancelled upload reported success";

    EXPECT_TRUE(rig.RootPointer(File).IsUninitialized());
    bool marked = false;
    for (const LayoutObjectRecord& marker : rig.Markers())
    {
        marked = marked || marker.physId == root.physId;
    }
    EXPECT_TRUE(marked) << "the removed root's object is not marked for collection";
    EXPECT_TRUE(rig.Get(File, 0, 2).empty());
}

TEST_F(LogStoreActorTest, DataOperationsDuringTheStopFailWithInvalidState)
{
    rig.objects.Control().SetDelay(StandInOperation::PutObject, 100);
    PutRequest running = LogStoreRig::MakePut(File, {{0, "running"}});
    std::future<void> first = rig.Send(&BlockStoreBase::Put, &running);
    rig.system.RunUntilIdle();
    // Queued behind the stop, which travels at a higher priority: served while it waits.
    PutRequest late = LogStoreRig::MakePut(File, {{1, "late"}});
    std::future<void> second = rig.Send(&BlockStoreBase::Put, &late);
    rig.logStore->Tell(std::make_unique<StopMessage>(10), nullptr);
    rig.system.RunUntilIdle();
    EXPECT_EQ(Failure(second), "Invalid state!");
    // The stand-in answers the cancelled upload once its delay has passed.
    rig.system.AdvanceTime(100);
    rig.Stop();
    EXPECT_NE(Failure(first), "<no failure>") << "the stop cancels the upload in flight";
    EXPECT_TRUE(rig.ObjectKeys().empty());
}

TEST(LogStoreInvalidState, DataOperationsBeforeTheStartAreRejected)
{
    LogStoreRig rig;
    BlockStore::LogStoreParams params;
    params.filespaceVersion = FilespaceVersion::V11;
    BlockStore::LogStore store(rig.objects.GetActor(), rig.metadata.client.actor, rig.configManager,
                               params);
    PutRequest request = LogStoreRig::MakePut(File, {{0, "early"}});
    BlockStore::GetRequest get(ExtendedObjectId(File), BlockInterval{0, 1}, 0, 1, SecureString());
    const std::vector<std::function<void()>> operations = {
        [&] { store.Put(&request); },
        [&] { store.Get(&get); },
        [&] { store.Truncate(&request); },
        [&] { store.Delete(File); },
    };
    for (const auto& operation : operations)
    {
        EXPECT_EQ(ThrownMessage<ObjectStoreException>(operation), "Invalid state!");
    }
    EXPECT_TRUE(rig.ObjectKeys().empty());
}

TEST_F(LogStoreActorTest, GetRethrowsItsFirstFailureOnlyAfterAllReads)
{
    const std::vector<std::string> data = {"block-zero-data", "block-one-data", "block-two-data"};
    PutRequest request = LogStoreRig::MakePut(File, {{0, data[0]}, {1, data[1]}, {2, data[2]}});
    rig.Put(request);
    // The object of each block: the one whose bytes hold the block's data.
    std::vector<std::string> keyOf(3);
    for (const std::string& key : rig.ObjectKeys())
    {
        const std::string bytes =
            *rig.objects.Storage().Get(StandInObjectStore::DefaultBucket, key);
        for (std::size_t block = 0; block < data.size(); ++block)
        {
            if (bytes.find(data[block]) != std::string::npos)
            {
                keyOf[block] = key;
            }
        }
    }
    auto refuse = [](const std::string& message) {
        return [message] { throw ObjectStoreException(message, false); };
    };
    rig.objects.Control().FailKey(keyOf[0], refuse("block 0 refused"), StandInOperation::GetObject);
    rig.objects.Control().FailKey(keyOf[1], refuse("block 1 refused"), StandInOperation::GetObject);
    rig.objects.Control().SetKeyDelay(keyOf[2], 50);

    BlockStore::GetRequest get(ExtendedObjectId(File), BlockInterval{0, 3}, 0, 3, SecureString());
    std::future<std::vector<Block>> result = rig.Send(&BlockStoreBase::Get, &get);
    rig.system.RunUntilIdle();
    EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "rethrown before the last read ended";
    rig.system.AdvanceTime(50);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(ThrownMessage<ObjectStoreException>([&] { result.get(); }), "block 0 refused");
}

TEST_F(LogStoreActorTest, GetWaitsForSentReadsWhenSchedulingFailsMidway)
{
    PutRequest request =
        LogStoreRig::MakePut(File, {{0, "small"}, {1, std::string(LogStoreTest::BlockSize, 'b')}});
    rig.Put(request);
    rig.objects.Control().SetDelay(StandInOperation::GetObject, 50);
    // Block 1's stored length no longer fits a block buffer.
    BlockBufferPool::Instance().SetDataSize(1024);

    BlockStore::GetRequest get(ExtendedObjectId(File), BlockInterval{0, 2}, 0, 2, SecureString());
    std::future<std::vector<Block>> result = rig.Send(&BlockStoreBase::Get, &get);
    rig.system.RunUntilIdle();
    EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "rethrown while block 0's read still wrote into its buffer";
    rig.system.AdvanceTime(50);
    EXPECT_THROW(result.get(), InvalidArgumentException);
    EXPECT_EQ(rig.objects.Control().Calls(StandInOperation::GetObject), 1u);
}

TEST_F(LogStoreActorTest, ShortReadFailsInsteadOfHandingUpStaleBytes)
{
    PutRequest request = LogStoreRig::MakePut(File, {{0, std::string(2000, 'x')}});
    rig.Put(request);
    const std::string key = rig.ObjectKeys().at(0);
    const std::uint64_t size = rig.objects.Storage().Size(StandInObjectStore::DefaultBucket, key);
    rig.objects.Storage().CutShort(StandInObjectStore::DefaultBucket, key, size - 10);
    EXPECT_EQ(ThrownMessage<SerializationException>([&] { rig.Get(File, 0, 1); }),
              "Deserializing buffer too small");
}

TEST(LogStoreExternalFiles, ExternalFilesAreReadFromTheirUrl)
{
    // Version 10 keeps the external size in the metadata record.
    LogStoreRig rig(FilespaceVersion::V10);
    rig.Start();
    const std::string content = std::string(LogStoreTest::BlockSize, 'a') + "tail";
    const std::string url = "https://example.invalid/file";
    rig.objects.Storage().SetUrl(url, {content, std::string("etag-1")});
    const SecureString key = AESCipher::GenerateKey();
    const std::string iv(12, '\x11');
    std::string ciphertext(url.size(), '\0');
    BasicMutableBuffer output(ciphertext.data(), ciphertext.size());
    AESCipher().Encrypt(Buffer(url.data(), url.size()), &output, key, iv);

    const FileId httpFile(NodeId(7u), 200);
    const FileId singleObjectFile(NodeId(7u), 201);
    rig.EnsureFile(httpFile);
    rig.EnsureFile(singleObjectFile);
    const auto helper = CreateLayoutKvHelper(rig.version);
    const auto manager =
        CreateFileLayoutManager(rig.metadata.client.actor, 0, *helper, rig.version);
    const ExternalFileMetadata external{0, content.size()};
    rig.metadata.OnOwner([&] {
        manager->WriteLayoutBasePointer(httpFile, ObjectLayout::HttpPointer{iv + ciphertext},
                                        external);
        // Under an empty common key the stored URL is in clear: a stored format.
        ObjectLayout::SingleObjectPointer single;
        single.encryptedUrl = url;
        single.iv = std::string(12, '\0');
        single.checksum = "etag-1";
        manager->WriteLayoutBasePointer(singleObjectFile, single, external);
    });

    const std::vector<Block> blocks = rig.Get(httpFile, 0, 2, key);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(DataOf(blocks[0]), std::string(LogStoreTest::BlockSize, 'a'));
    EXPECT_EQ(DataOf(blocks[1]), "tail");
    // External data is plain: its blocks carry the mark that excuses their missing "iv" and
    // "tag" under the file's key, and nothing else.
    EXPECT_EQ(blocks[1].GetAuxData(), (AuxData{{Block::ExternalDataKey, "1"}}));
    EXPECT_EQ(ThrownMessage<CryptoException>([&] { rig.Get(httpFile, 0, 1); }),
              "Missing crypto key");

    // The common key was looked up at the start and not found: the single-object read fails
    // clearly, and with an empty stored key it reads.
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { rig.Get(singleObjectFile, 0, 1); }),
              "Common config key is missing!");
    rig.Stop();
    rig.config->commonKey = "";
    rig.Start();
    const Block single = rig.Get(singleObjectFile, 1, 2).at(0);
    EXPECT_EQ(DataOf(single), "tail");
    EXPECT_EQ(single.GetAuxData(), (AuxData{{Block::ExternalDataKey, "1"}}));

    const IOStats stats = rig.Call(&BlockStore::IOStatsControl::GetIOStats);
    EXPECT_EQ(stats.httpReads, 2u);
    EXPECT_EQ(stats.httpBytesRead, content.size());
    EXPECT_EQ(stats.externalReads, 3u) << "external reads count HTTP reads too";
}

TEST(LogStoreExternalFiles, ContentShorterThanItsRecordedSizeIsAnIoErrorOfThatFileAlone)
{
    LogStoreRig rig(FilespaceVersion::V10);
    rig.Start();
    // The page was cut after the link recorded its size; its query holds a signature.
    const std::string url = "https://example.invalid/cut?X-Amz-Signature=5ec7e7";
    rig.objects.Storage().SetUrl(url, {std::string(100, 'c'), std::nullopt});
    const std::string whole = "https://example.invalid/whole";
    rig.objects.Storage().SetUrl(whole, {std::string(100, 'w'), std::nullopt});
    const FileId cut(NodeId(7u), 300);
    const FileId intact(NodeId(7u), 301);
    rig.EnsureFile(cut);
    rig.EnsureFile(intact);
    const auto helper = CreateLayoutKvHelper(rig.version);
    const auto manager =
        CreateFileLayoutManager(rig.metadata.client.actor, 0, *helper, rig.version);
    rig.metadata.OnOwner([&] {
        for (const auto& [file, link, size] :
             {std::tuple{cut, url, 500u}, std::tuple{intact, whole, 100u}})
        {
            ObjectLayout::SingleObjectPointer pointer;
            pointer.encryptedUrl = link;
            pointer.iv = std::string(12, '\0');
            manager->WriteLayoutBasePointer(file, pointer, ExternalFileMetadata{0, size});
        }
    });
    rig.Stop();
    rig.config->commonKey = "";
    rig.Start();

    const std::string message = ThrownMessage<IoException>([&] { rig.Get(cut, 0, 1); });
    EXPECT_EQ(message, "The content of the external file is shorter than its recorded size: "
                       "external block 0 ended after 100 of its 500 bytes");
    EXPECT_EQ(message.find("Signature"), std::string::npos) << message;
    EXPECT_EQ(DataOf(rig.Get(intact, 0, 1).at(0)), std::string(100, 'w'));
    rig.Stop();
}

TEST_F(LogStoreActorTest, StatisticsResumeAfterRestartAndNodesAreSummed)
{
    PutRequest first = LogStoreRig::MakePut(File, {{0, "first"}});
    rig.Put(first);
    rig.Stop();
    rig.Start(8);
    PutRequest second = LogStoreRig::MakePut(File, {{1, "second"}});
    rig.Put(second);
    rig.Stop();
    rig.Start(7);
    PutRequest third = LogStoreRig::MakePut(File, {{2, "third"}});
    rig.Put(third);
    rig.Get(File, 0, 3);

    const IOStats stats = rig.Call(&BlockStore::IOStatsControl::GetIOStats);
    EXPECT_EQ(stats.objectsWritten, 3u);
    // Block reads and the descriptor read of the restarted store's first write.
    EXPECT_EQ(stats.objectsRead, rig.objects.Control().Calls(StandInOperation::GetObject));
    EXPECT_EQ(stats.objectBytesRead, rig.objects.Control().BytesRead());
    EXPECT_GE(stats.objectsRead, 3u);
    std::uint64_t stored = 0;
    for (const std::string& key : rig.ObjectKeys())
    {
        stored += rig.objects.Storage().Size(StandInObjectStore::DefaultBucket, key);
    }
    EXPECT_EQ(stats.objectBytesWritten, stored);
}

TEST_F(LogStoreActorTest, RemoteChangesOfRootPointerRecordsInvalidateUpstream)
{
    const auto helper = CreateLayoutKvHelper(FilespaceVersion::V11);
    auto update = [&](std::uint8_t kind, Tuple key) {
        auto change = std::make_shared<MetaStoreRemoteUpdate>();
        change->kind = kind;
        change->key = std::move(key);
        return change;
    };
    const FileId other(NodeId(9u), 5);
    MetaStoreTransaction transaction = {
        update(1, helper->MakeRootPointerKey(File)),
        update(2, helper->MakeRootPointerKey(other)),
        update(1, helper->MakeObjectIdKey(boost::uuids::uuid{})),
    };
    rig.Call(&MetaStoreObserver::OnRemoteUpdates, transaction);
    rig.system.RunUntilIdle();
    const auto& received = *rig.invalidations;
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].file, File);
    EXPECT_FALSE(received[0].deleted);
    EXPECT_EQ(received[0].blocks.first, 0u);
    EXPECT_EQ(received[0].blocks.end, 4294967295u);
    EXPECT_EQ(received[1].file, other);
    EXPECT_TRUE(received[1].deleted);

    // Waiting for invalidations re-queues itself at priority 0 once, then returns.
    for (const MessagePriority priority : {0, 5})
    {
        std::future<void> waited = ActorsTest::SendCall(
            priority, rig.logStore, &BlockStore::BlockStoreInvalidate::AwaitInvalidations);
        rig.system.RunUntilIdle();
        EXPECT_EQ(waited.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    }
}

TEST_F(LogStoreActorTest, WriteAfterABucketChangeReadsBack)
{
    rig.objects.Storage().CreateBucket("moved");
    rig.config->section = {LogStoreTest::Section("bucketName", "moved"),
                           LogStoreTest::Section("objectPrefix", "")};
    // Without the sequence the section is not read again.
    rig.Call(&Config::ConfigObserver::OnConfigChanged,
             Config::SettingList{LogStoreTest::Section("bucketName", "moved")});
    EXPECT_EQ(rig.config->sectionReads, 0);

    rig.Call(&Config::ConfigObserver::OnConfigChanged,
             Config::SettingList{
                 Config::Setting("FilespaceConfig.reconfigureSequence", std::uint64_t{2})});
    EXPECT_EQ(rig.config->sectionReads, 1);
    ASSERT_EQ(rig.objects.Control().Reconfigurations().size(), 1u);

    PutRequest request = LogStoreRig::MakePut(File, {{0, "moved"}});
    rig.Put(request);
    ASSERT_EQ(rig.ObjectKeys("moved").size(), 1u);
    EXPECT_EQ(rig.ObjectKeys("moved")[0].size(), 36u) << "an empty prefix leaves the bare UUID";
    EXPECT_TRUE(rig.ObjectKeys().empty());
    EXPECT_EQ(DataOf(rig.Get(File, 0, 1).at(0)), "moved");
}

TEST_F(LogStoreActorTest, SplitPutRethrowsTheFirstFailureInBlockOrder)
{
    auto refuse = [](const std::string& message) {
        return [message] { throw ObjectStoreException(message, false); };
    };
    rig.objects.Control().FailNthCall(StandInOperation::PutObject, 2, refuse("block 1 refused"));
    rig.objects.Control().FailNthCall(StandInOperation::PutObject, 3, refuse("block 2 refused"));
    PutRequest request = LogStoreRig::MakePut(File, {{0, "a"}, {1, "b"}, {2, "c"}});
    EXPECT_EQ(ThrownMessage<ObjectStoreException>([&] { rig.Put(request); }), "block 1 refused");
    EXPECT_TRUE(request.versions.empty());
    // Block 0 was written and committed on its own.
    const std::vector<Block> blocks = rig.Get(File, 0, 3);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(DataOf(blocks[0]), "a");
}

TEST_F(LogStoreActorTest, VersionsAndStatisticsFollowTheWrites)
{
    PutRequest request = LogStoreRig::MakePut(File, {{0, "a"}, {1, "b"}});
    rig.Put(request);
    BlockStore::BlockVersionRequest versions{File,
                                             {{1, Version()}, {0, Version()}, {5, Version()}}};
    rig.Call(&BlockStore::BlockStoreAux::GetBlockVersions, &versions);
    EXPECT_EQ(versions.versions[0].version, request.versions[1].version);
    EXPECT_EQ(versions.versions[1].version, request.versions[0].version);
    EXPECT_EQ(versions.versions[2].version, Version()) << "a block without data has no version";

    // The periodic flush writes the totals without being asked.
    const Tuple key = StatsKvHelper(KeyStackVersion::V3).CreateIOStatsKey(7, 1, std::nullopt);
    auto stored = [&] {
        return rig.metadata.OnOwner([&] {
            auto iterator = rig.metadata.Store().GetIterator(KeyRangeQuery(TupleRange(key, key)));
            std::uint64_t total = 0;
            if (iterator->IsValid())
            {
                BasicTypesKvHelper().ParseUint64Value(iterator->GetValue(), total);
            }
            return total;
        });
    };
    EXPECT_EQ(stored(), 0u);
    rig.system.AdvanceTime(BlockStore::LogStore::IOStatsFlushIntervalMs);
    EXPECT_EQ(stored(), 2u);
}

// Object buffers serve later puts: a put after a larger one uploads its own object only, never
// the tail the larger one left in the buffer, and puts in flight together never share one.
TEST_F(LogStoreActorTest, ReusedObjectBuffersCarryOnlyTheirOwnObject)
{
    std::string large(LogStoreTest::BlockSize - 100, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
    {
        large[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    }
    PutRequest first = LogStoreRig::MakePut(File, {{0, large}});
    rig.Put(first);
    const std::uint64_t afterLarge = rig.objects.Control().BytesWritten();
    PutRequest small = LogStoreRig::MakePut(File, {{1, "one"}});
    rig.Put(small);
    EXPECT_LT(rig.objects.Control().BytesWritten() - afterLarge, large.size())
        << "the small put uploaded the larger object's leftover bytes";

    rig.objects.Control().SetDelay(StandInOperation::PutObject, 50);
    const FileId other(NodeId(7u), 101);
    rig.EnsureFile(other);
    PutRequest two = LogStoreRig::MakePut(File, {{2, "two"}});
    PutRequest elsewhere = LogStoreRig::MakePut(other, {{0, large.substr(7)}});
    std::future<void> sentTwo = rig.Send(&BlockStoreBase::Put, &two);
    std::future<void> sentElsewhere = rig.Send(&BlockStoreBase::Put, &elsewhere);
    rig.system.RunUntilIdle();
    rig.system.AdvanceTime(50);
    sentTwo.get();
    sentElsewhere.get();

    const std::vector<Block> blocks = rig.Get(File, 0, 3);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(DataOf(blocks[0]), large);
    EXPECT_EQ(DataOf(blocks[1]), "one");
    EXPECT_EQ(DataOf(blocks[2]), "two");
    EXPECT_EQ(DataOf(rig.Get(other, 0, 1).at(0)), large.substr(7));
}

TEST_F(LogStoreActorTest, StoreRefusingEveryWriteLeavesNoRootNamingAMissingObject)
{
    for (std::uint32_t n = 1; n <= 3; ++n)
    {
        rig.objects.Control().FailNthCall(StandInOperation::PutObject, n);
    }
    PutRequest request = LogStoreRig::MakePut(File, {{0, "a"}, {1, "b"}, {2, "c"}});
    EXPECT_THROW(rig.Put(request), ObjectStoreException);
    EXPECT_TRUE(rig.RootPointer(File).IsUninitialized());
    EXPECT_TRUE(rig.Markers().empty());
    EXPECT_TRUE(request.versions.empty());
}

TEST(LogStoreDamagedObjects, DamagedDescriptorObjectFailsReadsAndWritesAndChangesNothing)
{
    // Byte changes of the object that holds the root descriptor, read with a cold cache.
    const struct
    {
        const char* name;
        std::size_t offset;
        std::string bytes;
    } damages[] = {
        {"signature", 0, "\x01"},
        {"version", 8, "\x09"},
        {"MD5", 12, "\xFF\xFF"},
        {"count", 28, std::string("\x88\x13\x00\x00", 4)},      // 5000 descriptors
        {"header size", 4, std::string("\x00\x00\x00\x7F", 4)}, // far above any valid object
        {"cut short", std::string::npos, ""},
    };
    for (const auto& damage : damages)
    {
        SCOPED_TRACE(damage.name);
        LogStoreRig rig;
        rig.Start();
        rig.EnsureFile(File);
        PutRequest request = LogStoreRig::MakePut(File, {{0, "a"}, {1, "b"}, {2, "c"}});
        rig.Put(request);
        const ObjectLayout::Pointer root = rig.RootPointer(File);
        ASSERT_TRUE(root.IsDescriptor());
        const std::string key = MakeObjectName(root.physId, LogStoreRig::Prefix);
        if (damage.offset == std::string::npos)
        {
            rig.objects.Storage().CutShort(StandInObjectStore::DefaultBucket, key, 40);
        }
        else
        {
            rig.objects.Storage().Modify(
                StandInObjectStore::DefaultBucket, key, [&](std::string& object) {
                    object.replace(damage.offset, damage.bytes.size(), damage.bytes);
                });
        }
        const std::size_t markers = rig.Markers().size();
        const std::size_t objects = rig.ObjectKeys().size();
        rig.Stop();
        rig.Start();

        EXPECT_EQ(ThrownMessage<BrokenLayoutException>([&] { rig.Get(File, 0, 3); }),
                  "Broken descriptor layout chain detected");
        PutRequest write = LogStoreRig::MakePut(File, {{1, "B"}});
        EXPECT_THROW(rig.Put(write), BrokenLayoutException);
        EXPECT_EQ(rig.RootPointer(File), root);
        EXPECT_EQ(rig.Markers().size(), markers);
        EXPECT_EQ(rig.ObjectKeys().size(), objects) << "an object was uploaded";
    }
}

TEST_F(LogStoreActorTest, TruncateShortensTheLayoutAndWritesTheBoundaryBlock)
{
    PutRequest request = LogStoreRig::MakePut(File, {{0, "zero"}, {1, "one"}, {2, "two"}});
    rig.Put(request);
    PutRequest truncate = LogStoreRig::MakePut(File, {{1, "ON"}});
    rig.Call(&BlockStoreBase::Truncate, &truncate);
    std::vector<Block> blocks = rig.Get(File, 0, 3);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(DataOf(blocks[1]), "ON");

    PutRequest boundary = LogStoreRig::MakePut(File, {{1, ""}});
    rig.Call(&BlockStoreBase::Truncate, &boundary);
    EXPECT_EQ(rig.Get(File, 0, 3).size(), 1u);

    PutRequest empty = LogStoreRig::MakePut(File, {{1, ""}});
    EXPECT_EQ(ThrownMessage<AssertionFailedException>([&] { rig.Put(empty); }),
              "Only the metadata block can be empty");
    EXPECT_EQ(rig.Get(File, 0, 3).size(), 1u);
}

// Reads of a file whose descriptors a fresh log store has not cached yet, sent all at once (as
// read-ahead sends them): each descriptor object is fetched once, as when the same reads come
// one after another, and every read returns its own block. Without the merge each read fetched
// every descriptor on its path again.
// A truncation that started behind a put of the file whose upload then fails (the store away)
// does not fail with it: its caller's writes go again, and the size change stands on its own.
TEST_F(LogStoreActorTest, ATruncationBehindAFailingPutOfTheFileIsNotFailedByIt)
{
    for (const std::uint32_t flags : {0u, PutRequest::MORE_OF_FILE_FOLLOWS})
    {
        SCOPED_TRACE("put flags " + std::to_string(flags));
        PutRequest initial = LogStoreRig::MakePut(File, {{0, "old0"}, {1, "old1"}, {2, "old2"}});
        rig.Put(initial);
        rig.objects.Control().SetDelay(StandInOperation::PutObject, 1000);
        rig.objects.Control().FailNthCall(StandInOperation::PutObject, 1);
        PutRequest failing =
            LogStoreRig::MakePut(File, {{0, "lost0"}}, flags | PutRequest::ONE_ATTEMPT);
        std::future<void> put = rig.Send(&BlockStoreBase::Put, &failing);
        rig.system.RunUntilIdle();
        PutRequest cut = LogStoreRig::MakePut(File, {{1, "cut1"}});
        std::future<void> truncation = rig.Send(&BlockStoreBase::Truncate, &cut);
        rig.system.RunUntilIdle();
        for (int i = 0; i < 10; ++i)
        {
            rig.system.AdvanceTime(1000);
            rig.system.RunUntilIdle();
        }
        rig.objects.Control().SetDelay(StandInOperation::PutObject, 0);
        EXPECT_NE(Failure(put), "<no failure>");
        EXPECT_EQ(Failure(truncation), "<no failure>");
        const std::vector<Block> stored = rig.Get(File, 0, 3);
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(DataOf(stored[0]), "old0");
        EXPECT_EQ(DataOf(stored[1]), "cut1");
    }
}

TEST_F(LogStoreActorTest, ConcurrentReadsFetchEachDescriptorObjectOnce)
{
    constexpr std::int32_t Blocks = 300;
    std::vector<std::pair<std::int32_t, std::string>> blocks;
    for (std::int32_t i = 0; i < Blocks; ++i)
    {
        blocks.emplace_back(i, "block " + std::to_string(i));
    }
    PutRequest request = LogStoreRig::MakePut(File, blocks);
    rig.Put(request);
    constexpr std::uint32_t Reads = 8;
    constexpr std::int64_t DelayMs = 20;

    const auto getsOf = [&](bool together) {
        rig.Stop();
        rig.Start();
        rig.objects.Control().SetDelay(StandInOperation::GetObject, DelayMs);
        const std::uint64_t before = rig.objects.Control().Calls(StandInOperation::GetObject);
        std::vector<BlockStore::GetRequest> requests;
        requests.reserve(Reads);
        std::vector<std::future<std::vector<Block>>> results;
        const auto awaitAll = [&] {
            for (int step = 0; step < 1000; ++step)
            {
                rig.system.RunUntilIdle();
                if (std::all_of(results.begin(), results.end(), [](const auto& result) {
                        return result.wait_for(std::chrono::seconds(0)) ==
                               std::future_status::ready;
                    }))
                {
                    return;
                }
                rig.system.AdvanceTime(DelayMs);
            }
            FAIL() << "reads never completed";
        };
        for (std::uint32_t i = 0; i < Reads; ++i)
        {
            // Spread over the file, so that the reads need different lower descriptors too.
            const std::uint32_t block = i * 37;
            requests.emplace_back(ExtendedObjectId(File), BlockInterval{block, block + 1}, 0,
                                  block + 1, SecureString());
            results.push_back(rig.Send(&BlockStoreBase::Get, &requests.back()));
            if (!together)
            {
                awaitAll();
            }
        }
        awaitAll();
        for (std::uint32_t i = 0; i < Reads; ++i)
        {
            const std::vector<Block> read = results[i].get();
            EXPECT_EQ(read.size(), 1u);
            if (!read.empty())
            {
                EXPECT_EQ(DataOf(read[0]), "block " + std::to_string(i * 37));
            }
        }
        rig.objects.Control().SetDelay(StandInOperation::GetObject, 0);
        return rig.objects.Control().Calls(StandInOperation::GetObject) - before;
    };

    const std::uint64_t oneAfterAnother = getsOf(false);
    EXPECT_GT(oneAfterAnother, std::uint64_t{Reads}) << "the reads load descriptors";
    EXPECT_EQ(getsOf(true), oneAfterAnother);
}

} // namespace LogStoreTestLocal
