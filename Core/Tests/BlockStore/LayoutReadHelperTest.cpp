#include "BlockStore/LogStore/Helpers/LayoutReadHelper.h"

#include "BlockStore/LogStore/Helpers/BrokenLayoutException.h"
#include "Common/LogCapture.h"
#include "LayoutTestHarness.h"
#include "ObjectLayout/UnsupportedLayoutFeatureException.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace LayoutReadHelperTestLocal {

using namespace LayoutTest;
using BlockStore::BlockLayout;
using BlockStore::LayoutReadHelper;

const FileId File(NodeId(3u), 12);

// Only BrokenLayoutException becomes text; another exception type passes through and fails the
// test. If nothing is thrown, the fallback text contains none of the fragments callers search for,
// so their checks fail and print it.
std::string TextOf(const std::function<void()>& work)
{
    try
    {
        work();
    }
    catch (const BrokenLayoutException& error)
    {
        return error.what();
    }
    return "no BrokenLayoutException";
}

// Blocks 0 and 5: the root is descriptor 0 of the second object.
class LayoutReadHelperTest : public ::testing::Test
{
protected:
    LayoutReadHelperTest()
    {
        // The order matters: a file with only block 0 has a data pointer as its root and no
        // descriptor. The second put has to write a level-1 descriptor for blocks 0 and 5, so the
        // second object's id is the one kept.
        layout.Put(File, 0, "zero");
        descriptorObject = layout.Put(File, 5, "five");
    }

    // A running total, so tests take a value first and compare against it.
    std::uint64_t ObjectReads()
    {
        return layout.objects.Control().Calls(StandInOperation::GetObject);
    }

    LayoutHarness layout;
    boost::uuids::uuid descriptorObject;
};

// Damaged or unreadable descriptor objects: the look-up fails with the walk in its text, and a
// put or truncate over them fails before anything is uploaded or committed.
TEST_F(LayoutReadHelperTest, DamagedDescriptorObjectFailsReadsAndWritesAndCommitsNothing)
{
    // A row sets either `bytes` or `root`; with neither set, the object is removed from the store.
    struct Damage
    {
        const char* name;
        std::function<void(std::string&)> bytes;
        // Changes the stored root pointer instead of the object.
        std::function<void(Pointer&)> root;
    };
    // Stores the low byte first: 5000 is 0x1388, so the four bytes become 0x88, 0x13, 0, 0. The
    // string must already reach past `at + 3`.
    const auto setU32 = [](std::string& bytes, std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
        {
            bytes[at + i] = static_cast<char>(value >> (8 * i));
        }
    };
    // Each row spoils one thing and leaves the rest as stored, so a failure can be traced to that
    // one check. The object holds a single descriptor at index 0, which puts index 3 past the end.
    const std::vector<Damage> damages = {
        {"signature", [](std::string& b) { b[0] ^= 0x40; }, nullptr},
        {"version", [&](std::string& b) { setU32(b, 8, 9); }, nullptr},
        {"MD5", [](std::string& b) { b[40] ^= 0x01; }, nullptr},
        {"descriptor count", [&](std::string& b) { setU32(b, 28, 5000); }, nullptr},
        {"header length", [&](std::string& b) { setU32(b, 4, 16); }, nullptr},
        {"cut short", [](std::string& b) { b.resize(40); }, nullptr},
        {"missing object", nullptr, nullptr},
        {"index beyond the descriptors", nullptr, [](Pointer& p) { p.descr.index = 3; }},
        {"oversized header size", nullptr,
         [](Pointer& p) {
             // One above the maximum is the nearest size that has to be refused.
             p.descr.headerSize =
                 static_cast<std::uint32_t>(ObjectLayout::ObjectSerializer::MaxHeaderSize + 1);
         }},
    };
    const std::string key = LayoutHarness::Key(descriptorObject);
    const std::string original = *layout.StoredObject(descriptorObject);
    const Pointer goodRoot = layout.Root(File);
    for (const Damage& damage : damages)
    {
        SCOPED_TRACE(damage.name);
        // Undoes the previous row, including a removed object or a changed root; otherwise damage
        // would add up and a later row could fail for an earlier row's reason.
        layout.StoreObject(descriptorObject, original);
        layout.SetRoot(File, goodRoot);
        if (damage.bytes)
        {
            layout.objects.Storage().Modify(StandInObjectStore::DefaultBucket, key, damage.bytes);
        }
        else if (!damage.root)
        {
            layout.objects.Storage().Remove(StandInObjectStore::DefaultBucket, key);
        }
        // Tracks the root as this row leaves it in the store, because the check after the refused
        // writes must compare with that and not with the good root.
        Pointer root = goodRoot;
        if (damage.root)
        {
            damage.root(root);
            layout.SetRoot(File, root);
        }
        // A descriptor still cached would let the read succeed without touching the damage.
        layout.cache.Clear();
        const std::uint64_t readsBefore = ObjectReads();

        const std::string text = TextOf([&] { layout.Read(File, 5); });
        EXPECT_NE(text.find("Broken descriptor layout chain detected"), std::string::npos) << text;
        EXPECT_NE(text.find("layoutPath="), std::string::npos) << text;
        // The path ends with the pointer whose descriptor could not be loaded, shown as an entry
        // with an empty descriptor.
        EXPECT_NE(text.find("empty descr}]"), std::string::npos) << text;
        if (std::string(damage.name) == "oversized header size")
        {
            EXPECT_EQ(ObjectReads(), readsBefore) << "nothing is read for an impossible size";
        }

        // Taken once the damage is in place, so the row that removes the object compares with a
        // listing that already lacks it.
        const std::vector<std::string> keys =
            layout.objects.Storage().Keys(StandInObjectStore::DefaultBucket);
        const std::size_t markers = layout.Markers().size();
        // Both changes need the damaged descriptor: block 7 belongs in the same level-1 range as
        // block 5, and a cut at 3 has to drop block 5 from it.
        EXPECT_THROW(layout.Put(File, 7, "seven"), BrokenLayoutException);
        EXPECT_THROW(layout.Truncate(File, 3), BrokenLayoutException);
        EXPECT_EQ(layout.Root(File), root);
        EXPECT_EQ(layout.Markers().size(), markers);
        EXPECT_EQ(layout.objects.Storage().Keys(StandInObjectStore::DefaultBucket), keys);
    }
}

// A store out of reach says nothing about the layout: the look-up, put and truncate fail as out
// of reach, which callers retry, not as a broken chain, which they give up; nothing is committed
// and the same look-up succeeds once the store answers.
TEST_F(LayoutReadHelperTest, DescriptorReadOverAStoreOutOfReachFailsAsOutOfReach)
{
    const std::vector<std::string> keys =
        layout.objects.Storage().Keys(StandInObjectStore::DefaultBucket);
    const Pointer root = layout.Root(File);
    const std::size_t markers = layout.Markers().size();
    layout.cache.Clear();
    // The fault has to outlast all three operations below, however many times each one retries, so
    // it stays until it is cleared.
    layout.objects.Control().FailNextCalls(StandInOperation::GetObject,
                                           StandInObjectStoreControl::Forever,
                                           StandInObjectStoreControl::Inaccessible());
    EXPECT_THROW(layout.Read(File, 5), ObjectStoreInaccessibleException);
    EXPECT_THROW(layout.Put(File, 7, "seven"), ObjectStoreInaccessibleException);
    EXPECT_THROW(layout.Truncate(File, 3), ObjectStoreInaccessibleException);
    EXPECT_EQ(layout.Root(File), root);
    EXPECT_EQ(layout.Markers().size(), markers);
    EXPECT_EQ(layout.objects.Storage().Keys(StandInObjectStore::DefaultBucket), keys);

    layout.objects.Control().ClearFaults();
    // The cache is not cleared before this read, so it would also fail if the failed look-ups had
    // left an empty descriptor cached.
    EXPECT_EQ(layout.Read(File, 5), "five");
}

TEST_F(LayoutReadHelperTest, CachedDescriptorsCostNoObjectRead)
{
    // Block 200 is outside the 128 blocks of the level-1 root, so this put adds a level-2 root and
    // a level-1 descriptor starting at 128.
    layout.Put(File, 200, "two hundred");
    layout.cache.Clear();
    // Reset after the put, so that only the reads below are counted.
    layout.performance = {};
    const std::uint64_t before = ObjectReads();

    // The root and the level-1 descriptor live in one object: one read caches both.
    EXPECT_EQ(layout.Read(File, 200), "two hundred");
    EXPECT_EQ(ObjectReads(), before + 1);
    EXPECT_EQ(layout.performance.totalLayoutReads, 1u);
    EXPECT_EQ(layout.performance.totalLayoutMisses, 1u);
    EXPECT_EQ(layout.performance.totalLayoutHits, 1u);
    EXPECT_GT(layout.performance.totalLayoutBytesRead, 32u);

    EXPECT_EQ(layout.Read(File, 200), "two hundred");
    EXPECT_EQ(ObjectReads(), before + 1);
    // Both levels now come from the cache, adding two hits to the first read's one.
    EXPECT_EQ(layout.performance.totalLayoutHits, 3u);

    // Block 5's level-1 descriptor is still in the object of the earlier put: one more read,
    // then none.
    EXPECT_EQ(layout.Read(File, 5), "five");
    EXPECT_EQ(layout.Read(File, 5), "five");
    EXPECT_EQ(ObjectReads(), before + 2);
    EXPECT_EQ(layout.performance.totalLayoutReads, 2u);
    EXPECT_EQ(layout.performance.totalLayoutMisses, 2u);
    // The first read of block 5 hits the cached root and misses its level-1 descriptor (one hit);
    // the second hits both (two), giving 3 + 1 + 2.
    EXPECT_EQ(layout.performance.totalLayoutHits, 3u + 1 + 2);
}

// Where a request's look-up stops: at the first block at or past the end of the layout.
TEST_F(LayoutReadHelperTest, RequestLayoutStopsAtTheEndOfTheLayout)
{
    const FileId oneBlock(NodeId(3u), 13);
    layout.Put(oneBlock, 0, "only");
    const auto blocksOf = [&](const FileId& file, std::uint32_t first, std::uint32_t end,
                              std::uint32_t maxBlocks = 0) {
        std::vector<std::uint32_t> blocks;
        for (const BlockLayout& found : layout.ReadLayout(file, first, end, maxBlocks).layouts)
        {
            blocks.push_back(found.block);
        }
        return blocks;
    };
    EXPECT_EQ(blocksOf(oneBlock, 0, 10), std::vector<std::uint32_t>{0});
    EXPECT_EQ(blocksOf(File, 0, 300), (std::vector<std::uint32_t>{0, 5}));
    // The limit counts block positions, holes included, not layouts found: 5 covers blocks 0 to 4
    // and leaves out block 5, while 6 just includes it.
    EXPECT_EQ(blocksOf(File, 0, 300, 5), std::vector<std::uint32_t>{0});
    EXPECT_EQ(blocksOf(File, 0, 300, 6), (std::vector<std::uint32_t>{0, 5}));

    // Under the first of a two-level root's three pointers a hole is skipped; past the last
    // stored block of the last level-1 descriptor the look-up ends.
    layout.Put(File, 200, "a");
    layout.Put(File, 300, "b");
    EXPECT_EQ(blocksOf(File, 3, 400), (std::vector<std::uint32_t>{5, 200, 300}));
    layout.Run([&] {
        auto context = layout.MakeContext(nullptr);
        const Pointer root = layout.manager->GetRootPointer(File, -1);
        // Block 100 is a hole under the first pointer and 299 lies before the stored 300, so
        // neither is the end. Block 301 is past the last stored block, 1000 would need pointer 7
        // (1000 / 128) where the last is 2, and 16384 (128 * 128) is the first block a level-2
        // root cannot cover.
        for (const auto& [block, end] : std::vector<std::pair<std::uint32_t, bool>>{
                 {100, false}, {299, false}, {301, true}, {1000, true}, {16384, true}})
        {
            bool endOfLayout = false;
            const BlockLayout found = LayoutReadHelper::ReadBlockLayoutDescriptorRootPointer(
                root, block, &endOfLayout, &context, ObjectStoreRetryStrategy::Retry);
            EXPECT_EQ(endOfLayout, end) << "block " << block;
            // A hole and the end both give a nil object id; only the flag tells them apart.
            EXPECT_TRUE(found.physId.is_nil()) << "block " << block;
        }
    });

    // Truncated to nothing: a nil root, no layouts, no end.
    layout.Truncate(File, 0);
    EXPECT_TRUE(layout.Root(File).IsNil());
    EXPECT_TRUE(blocksOf(File, 0, 500).empty());
}

// A walk reads the descriptors it finds cached in place; a load further down may evict them (here
// a cache of one entry), yet the failure's text still names the path the walk took.
TEST(LayoutReadHelperWalkTest, BrokenChainBelowAnEvictedDescriptorNamesTheWholePath)
{
    LayoutHarness layout(1);
    // Block 16384's root, level-2 and level-1 descriptors end up in three different objects.
    const boost::uuids::uuid levelOne = layout.Put(File, 16384, "deep");
    // Block 16512 is 16384 + 128, so it shares the level-2 descriptor but not the level-1 one.
    // This put rewrites the level-2 descriptor in a second object, and the put of block 0 then
    // rewrites the root in a third.
    layout.Put(File, 16512, "sibling");
    layout.Put(File, 0, "first");
    const Pointer root = layout.Root(File);
    const Descriptor rootDescriptor = layout.Run([&] {
        auto context = layout.MakeContext(nullptr);
        return LayoutReadHelper::GetDescriptor(root, &context, ObjectStoreRetryStrategy::Retry);
    });
    ASSERT_EQ(rootDescriptor.GetLevel(), 3);
    layout.cache.Clear();
    // Makes the root the single cached entry, so the walk starts from a cached descriptor that
    // loading level 2 can push out.
    layout.cache.Put({root.physId, root.descr.index}, rootDescriptor);
    layout.objects.Storage().Remove(StandInObjectStore::DefaultBucket,
                                    LayoutHarness::Key(levelOne));

    const std::string text = TextOf([&] { layout.Read(File, 16384); });
    const std::size_t top = text.find("descr.level=3, descr.startBlock=0}, {");
    const std::size_t middle = text.find("descr.level=2, descr.startBlock=16384}, {");
    const std::size_t bottom = text.find("empty descr}]");
    // These checks cannot be dropped in favour of the order checks: npos is the largest value, so
    // a missing last fragment would still pass as "after" the middle one.
    EXPECT_NE(top, std::string::npos) << text;
    EXPECT_NE(middle, std::string::npos) << text;
    EXPECT_NE(bottom, std::string::npos) << text;
    EXPECT_LT(top, middle) << text;
    EXPECT_LT(middle, bottom) << text;
}

TEST_F(LayoutReadHelperTest, BlockVersionsAreThoseOfThePointers)
{
    // The blocks are out of order and the first carries a stale version, which must be
    // overwritten. Block 1 was never written and gets the default version; the entries keep their
    // places.
    BlockStore::BlockVersionRequest request{File, {{5, Version(9u, 9)}, {1, {}}, {0, {}}}};
    layout.Run([&] {
        auto context = layout.MakeContext(nullptr);
        LayoutReadHelper::ReadBlockVersions(&request, &context, ObjectStoreRetryStrategy::Retry);
    });
    EXPECT_EQ(request.versions[0].version, Version(7u, 2));
    EXPECT_EQ(request.versions[1].version, Version());
    EXPECT_EQ(request.versions[2].version, Version(7u, 1));
}

TEST(LayoutReadHelperBasePointerTest, ExternalFileBlocksAndTheirEnd)
{
    // The pool's data size sets the block size here: block n starts at n * 4096. Of 10000 bytes,
    // block 2 starts at 8192 and keeps 1808, and block 3 would start at 12288, past the end.
    BlockBufferPool::Instance().SetDataSize(4096);
    const ObjectLayout::BasePointer http = ObjectLayout::HttpPointer{"url"};
    struct Row
    {
        std::uint32_t block;
        std::uint64_t offset;
        std::uint64_t size;
        bool end;
    };
    for (const Row& row : std::vector<Row>{
             {0, 0, 4096, false}, {1, 4096, 4096, false}, {2, 8192, 1808, false}, {3, 0, 0, true}})
    {
        bool end = false;
        const BlockLayout found =
            LayoutReadHelper::ReadBlockLayoutBasePointer(http, 10000, row.block, &end);
        EXPECT_EQ(found.offset, row.offset) << row.block;
        EXPECT_EQ(found.size, row.size) << row.block;
        EXPECT_EQ(end, row.end) << row.block;
        EXPECT_TRUE(found.physId.is_nil());
    }
    EXPECT_THROW(
        LayoutReadHelper::ReadBlockLayoutBasePointer(ObjectLayout::NoBasePointer{}, 10, 0, nullptr),
        UnsupportedLayoutFeatureException);

    LayoutInfo both;
    // Even a nil root counts as a root pointer here, so combining it with a base pointer is
    // refused.
    both.rootPointer = ObjectLayout::Pointer::MakeNil(Version(1u, 1));
    both.basePointer = http;
    EXPECT_THROW(LayoutReadHelper::ReadBlockLayout(both, 0, nullptr, nullptr,
                                                   ObjectStoreRetryStrategy::Retry),
                 NotImplementedException);
    BlockBufferPool::Instance().Drain();
}

// A descriptor that does not parse goes to the upgrader when the filespace has one; what it
// cannot heal reads as empty.
TEST_F(LayoutReadHelperTest, UnparsableDescriptorIsHealedOnlyWithAnUpgrader)
{
    layout.objects.Storage().Modify(StandInObjectStore::DefaultBucket,
                                    LayoutHarness::Key(descriptorObject),
                                    [](std::string& bytes) { bytes[0] ^= 0x40; });
    layout.cache.Clear();
    const Pointer root = layout.Root(File);
    Descriptor healed(1, File, 0);
    healed.Append(Pointer::MakeData(descriptorObject, 1, 2, Version(1u, 1)));
    int heals = 0;
    BlockStore::LayoutUpgrader upgrader;
    upgrader.collectHealingData = [](const Pointer&, BlockStore::Layout::ManagerContext*,
                                     ObjectStoreRetryStrategy) {
        BlockStore::HealingData data;
        data.applicable = true;
        return data;
    };
    // Succeeds on the first call only. The failed result still carries the descriptor, so the last
    // load shows that the success flag decides, not the presence of a descriptor. The counter is
    // captured by reference, so copies of the upgrader share it.
    upgrader.heal = [&](const Pointer&, BlockStore::Layout::ManagerContext*,
                        BlockStore::HealingData, ObjectStoreRetryStrategy) {
        ++heals;
        return BlockStore::HealResult{heals == 1, heals == 1 ? "" : "no luck", healed};
    };
    const auto load = [&](bool withUpgrader) {
        return layout.Run([&] {
            auto context = layout.MakeContext(nullptr);
            if (withUpgrader)
            {
                context.layoutUpgrader = upgrader;
            }
            return LayoutReadHelper::LoadDescriptor(root, &context,
                                                    ObjectStoreRetryStrategy::Retry);
        });
    };
    EXPECT_TRUE(load(false).IsEmpty());
    EXPECT_EQ(heals, 0);
    EXPECT_EQ(load(true), healed);
    LogCapture capture("", LogLevel::Warning);
    EXPECT_TRUE(load(true).IsEmpty());
    // The second load reached the upgrader again, so the descriptor healed before was not simply
    // served from the cache.
    EXPECT_EQ(heals, 2);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Descriptor healing failed, physId="));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "error=Healing strategy failed: no luck"));
}

} // namespace LayoutReadHelperTestLocal
