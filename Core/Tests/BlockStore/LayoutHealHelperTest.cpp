#include "BlockStore/LogStore/Helpers/LayoutHealHelper.h"

#include "BlockStore/LogStore/Helpers/BrokenLayoutException.h"
#include "BlockStore/LogStore/Helpers/LayoutReadHelper.h"
#include "BlockStore/LogStore/Helpers/LayoutUpgrader.h"
#include "Common/LogCapture.h"
#include "LayoutTestHarness.h"
#include "ObjectLayout/SerializationContext.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "Support/Actors/ScriptedActor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace LayoutHealHelperTestLocal {

using namespace LayoutTest;
using BlockStore::HealResult;
using BlockStore::LayoutHealHelper;
using BlockStore::LayoutReadHelper;
using ObjectLayout::ObjectSerializer;

const FileId File(NodeId(3u), 12);

// An object as a version-7 filespace wrote it: layout version 2 with that version's (wide)
// widths, so header size and block records are where the current format puts them.
std::string WriteVersion2(const std::vector<Descriptor>& descriptors, const std::string& data)
{
    MutableBuffer out;
    const MemRange blocks[] = {MemRange(data)};
    const std::size_t end = ObjectSerializer::SerializeObject(
        ObjectLayout::SerializationContext(FilespaceVersion::V7), descriptors, blocks, out, 0);
    return std::string(out.GetBegin(), end);
}

ObjectLayout::ObjectHeader HeaderOf(const std::string& bytes)
{
    return LayoutReadHelper::DeserializeObjectHeader(MemRange(bytes));
}

// Files written by the current layout helpers whose objects are then put back in the store as
// version 7 wrote them; the metadata that points at them is unchanged.
class LayoutHealTest : public ::testing::Test
{
protected:
    // Rewrites the stored object in layout version 2 and remembers its current-format bytes.
    void MakeVersion2(const boost::uuids::uuid& physId)
    {
        const std::string bytes = *layout.StoredObject(physId);
        current[physId] = bytes;
        const std::uint32_t dataOffset = HeaderOf(bytes).dataOffset;
        const std::string old =
            WriteVersion2(LayoutHarness::ParseObject(bytes), bytes.substr(dataOffset));
        ASSERT_EQ(HeaderOf(old).dataOffset, dataOffset);
        ASSERT_EQ(HeaderOf(old).version, 2u);
        layout.StoreObject(physId, old);
        layout.cache.Clear();
    }

    std::uint32_t StoredVersion(const boost::uuids::uuid& physId)
    {
        return HeaderOf(*layout.StoredObject(physId)).version;
    }

    std::uint64_t Calls(StandInOperation operation)
    {
        return layout.objects.Control().Calls(operation);
    }

    HealResult HealRoot(const Pointer& pointer)
    {
        return layout.Run([&] {
            auto context = layout.MakeContext(nullptr);
            return LayoutHealHelper::Heal(pointer, *layout.upgrader, &context,
                                          ObjectStoreRetryStrategy::Retry);
        });
    }

    LayoutHarness layout;
    std::map<boost::uuids::uuid, std::string> current;
};

// Blocks in three objects over a two-level tree; the second object's level-1 descriptor also
// points at the first object's larger block record, which ends beyond the second object itself.
// A read heals every object it takes descriptors from into exactly the bytes the current format
// writes and caches the descriptors; an object reached only for its block record keeps its
// layout and still reads.
TEST_F(LayoutHealTest, ReadRewritesVersion2ObjectsUnderTheirIdsAndCachesTheirDescriptors)
{
    const std::string zero(3000, 'z');
    const boost::uuids::uuid first = layout.Put(File, 0, zero);
    const boost::uuids::uuid second = layout.Put(File, 5, "five");
    const boost::uuids::uuid third = layout.Put(File, 200, "two hundred");
    for (const boost::uuids::uuid& id : {first, second, third})
    {
        MakeVersion2(id);
    }

    // Without the upgrader the old descriptors do not parse and nothing is written.
    EXPECT_THROW(layout.Read(File, 5), BrokenLayoutException);
    EXPECT_EQ(Calls(StandInOperation::PutObject), 3u);

    layout.upgrader = BlockStore::CreateObjectLayoutV2ToV3Upgrader();
    EXPECT_EQ(layout.Read(File, 0), zero);
    EXPECT_EQ(layout.Read(File, 5), "five");
    EXPECT_EQ(layout.Read(File, 200), "two hundred");
    EXPECT_EQ(Calls(StandInOperation::PutObject), 5u);
    EXPECT_EQ(*layout.StoredObject(second), current[second]);
    EXPECT_EQ(*layout.StoredObject(third), current[third]);
    EXPECT_EQ(StoredVersion(first), 2u);

    for (const boost::uuids::uuid& id : {second, third})
    {
        const std::vector<Descriptor> descriptors = LayoutHarness::ParseObject(current[id]);
        for (std::uint32_t index = 0; index < descriptors.size(); ++index)
        {
            EXPECT_EQ(BlockStore::LookUpDescriptor(layout.cache, {id, index}), descriptors[index]);
        }
    }
    const std::uint64_t reads = Calls(StandInOperation::GetObject);
    EXPECT_EQ(layout.Read(File, 200), "two hundred");
    EXPECT_EQ(Calls(StandInOperation::GetObject), reads);
}

// An object of descriptors only (a truncation's) points at block records of other objects alone:
// its data area is empty, nothing beyond the header area is read, and the rewrite is header and
// descriptors.
TEST_F(LayoutHealTest, ObjectWithoutOwnBlocksIsRewrittenAsHeaderAndDescriptors)
{
    layout.Put(File, 0, std::string(2000, 'a'));
    layout.Put(File, 1, "one");
    layout.Put(File, 5, "five");
    const std::optional<boost::uuids::uuid> truncated = layout.Truncate(File, 3);
    ASSERT_TRUE(truncated.has_value());
    MakeVersion2(*truncated);
    const std::string& expected = current[*truncated];
    ASSERT_EQ(HeaderOf(expected).dataOffset, expected.size());

    layout.upgrader = BlockStore::CreateObjectLayoutV2ToV3Upgrader();
    const std::uint64_t reads = Calls(StandInOperation::GetObject);
    EXPECT_EQ(HealRoot(layout.Root(File)).success, true);
    // The header area once, no data area.
    EXPECT_EQ(Calls(StandInOperation::GetObject), reads + 1);
    EXPECT_EQ(*layout.StoredObject(*truncated), expected);
    EXPECT_EQ(layout.Read(File, 0), std::string(2000, 'a'));
}

// The checks of the descriptors found, before anything is written.
TEST_F(LayoutHealTest, ValidationRefusesUnsoundDescriptorsWithTheirReason)
{
    const boost::uuids::uuid id = GenerateRandomUuid();
    const auto own = [&](std::uint32_t offset) {
        return Pointer::MakeData(id, offset, 1100, Version(1u, 1));
    };
    Descriptor level2(2, File, 0);
    level2.Append(Pointer::MakeDescriptor(id, 1, 200, {}));
    Descriptor level1(1, File, 0);
    level1.Append(own(200));
    Descriptor twoOwn(1, File, 128);
    twoOwn.Append(own(200));
    twoOwn.Append(own(1300));
    struct Row
    {
        const char* name;
        std::vector<Descriptor> descriptors;
        std::uint32_t index;
        std::vector<std::string> message;
    };
    const std::vector<Row> rows = {
        {"sound", {level2, level1}, 0, {}},
        {"no descriptors", {}, 0, {"Descriptors are empty"}},
        {"index at the count",
         {level2, level1},
         2,
         {"Descriptor index out of bounds", "index=", "size=", "physId="}},
        {"empty descriptor", {level2, Descriptor()}, 1, {"Healed descriptor is empty", "index="}},
        {"inconsistent object",
         {level2, twoOwn},
         0,
         {"Physical object consistency check failed", "checkResult="}},
    };
    for (const Row& row : rows)
    {
        const HealResult result = layout.Run([&] {
            auto context = layout.MakeContext(nullptr);
            return LayoutHealHelper::ValidateHealedDescriptor(
                Pointer::MakeDescriptor(id, row.index, 200, {}), row.descriptors, &context);
        });
        EXPECT_EQ(result.success, row.message.empty()) << row.name;
        for (const std::string& part : row.message)
        {
            EXPECT_NE(result.message.find(part), std::string::npos)
                << row.name << ": " << result.message;
        }
        if (row.message.empty())
        {
            EXPECT_EQ(result.descriptor, row.descriptors[row.index]);
        }
        else
        {
            EXPECT_TRUE(result.descriptor.IsEmpty()) << row.name;
        }
    }
}

// A root whose index is the object's descriptor count: the read fails with the reason logged,
// and the old object stays as it was.
TEST_F(LayoutHealTest, IndexBeyondTheDescriptorsFailsTheReadAndKeepsTheObject)
{
    const boost::uuids::uuid id = layout.Put(File, 5, "five");
    MakeVersion2(id);
    const std::string old = *layout.StoredObject(id);
    Pointer root = layout.Root(File);
    root.descr.index = HeaderOf(old).descriptorCount;
    layout.SetRoot(File, root);
    layout.upgrader = BlockStore::CreateObjectLayoutV2ToV3Upgrader();

    LogCapture capture("", LogLevel::Warning);
    EXPECT_THROW(layout.Read(File, 5), BrokenLayoutException);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "error=Healing strategy failed: Descriptor index out of bounds"));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "size="));
    EXPECT_EQ(*layout.StoredObject(id), old);
}

// What the strategy does not apply to is left in the store untouched.
TEST_F(LayoutHealTest, ObjectsTheStrategyDoesNotFitAreNotApplicable)
{
    const boost::uuids::uuid id = GenerateRandomUuid();
    Descriptor sound(1, File, 0);
    sound.Append(Pointer::MakeData(id, 89, 1100, Version(1u, 1)));
    const std::string good = WriteVersion2({sound}, std::string(1100, 'b'));
    ASSERT_EQ(HeaderOf(good).dataOffset, 89u);
    Descriptor inHeader(1, File, 0);
    inHeader.Append(Pointer::MakeData(id, 10, 1100, Version(1u, 1)));

    struct Row
    {
        const char* name;
        std::optional<std::string> bytes;
    };
    std::string version1 = good;
    version1[8] = 1;
    const std::vector<Row> rows = {
        {"header version 1", version1},
        {"block pointer inside the header area", WriteVersion2({inHeader}, std::string(1100, 'b'))},
        {"object shorter than its pointers", good.substr(0, 500)},
        {"missing object", std::nullopt},
    };
    layout.upgrader = BlockStore::CreateObjectLayoutV2ToV3Upgrader();
    for (const Row& row : rows)
    {
        layout.objects.Storage().Remove(StandInObjectStore::DefaultBucket, LayoutHarness::Key(id));
        if (row.bytes)
        {
            layout.StoreObject(id, *row.bytes);
        }
        const std::uint64_t puts = Calls(StandInOperation::PutObject);
        const HealResult result = HealRoot(Pointer::MakeDescriptor(id, 0, 89, {}));
        EXPECT_FALSE(result.success) << row.name;
        EXPECT_EQ(result.message, "Healing strategy not applicable") << row.name;
        EXPECT_EQ(Calls(StandInOperation::PutObject), puts) << row.name;
        EXPECT_EQ(layout.StoredObject(id), row.bytes) << row.name;
    }
    // The sound object, for contrast, heals.
    layout.StoreObject(id, good);
    EXPECT_TRUE(HealRoot(Pointer::MakeDescriptor(id, 0, 89, {})).success);
    EXPECT_EQ(StoredVersion(id), 3u);
}

// A store that refuses the upload: the read is served from the healed descriptors, which stay
// cached, with two warnings; the store keeps version 2 for a later read to heal.
TEST_F(LayoutHealTest, FailedUploadHealsInMemoryAndKeepsTheOldObject)
{
    const boost::uuids::uuid id = layout.Put(File, 5, "five");
    MakeVersion2(id);
    const std::string old = *layout.StoredObject(id);
    layout.upgrader = BlockStore::CreateObjectLayoutV2ToV3Upgrader();
    layout.objects.Control().FailNextCalls(StandInOperation::PutObject,
                                           StandInObjectStoreControl::Forever);

    LogCapture capture("", LogLevel::Warning);
    EXPECT_EQ(layout.Read(File, 5), "five");
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Object cloud write failed, physId="));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Healing cloud write failed, physId="));
    EXPECT_EQ(*layout.StoredObject(id), old);
    const std::uint64_t reads = Calls(StandInOperation::GetObject);
    EXPECT_EQ(layout.Read(File, 5), "five");
    EXPECT_EQ(Calls(StandInOperation::GetObject), reads);

    layout.objects.Control().ClearFaults();
    layout.cache.Clear();
    EXPECT_EQ(layout.Read(File, 5), "five");
    EXPECT_EQ(*layout.StoredObject(id), current[id]);
}

// A store out of reach while the old object is collected says nothing about its layout: the read
// fails as the store does, to be retried, rather than as a broken layout, and nothing is written.
TEST_F(LayoutHealTest, StoreOutOfReachDuringTheCollectionFailsTheReadForARetry)
{
    const boost::uuids::uuid id = layout.Put(File, 5, "five");
    MakeVersion2(id);
    layout.upgrader = BlockStore::CreateObjectLayoutV2ToV3Upgrader();
    // The first read takes the header area that does not parse; the second is the collection's.
    layout.objects.Control().FailNthCall(StandInOperation::GetObject, 2,
                                         StandInObjectStoreControl::Inaccessible());
    EXPECT_THROW(layout.Read(File, 5), ObjectStoreInaccessibleException);
    EXPECT_EQ(Calls(StandInOperation::PutObject), 1u);
    EXPECT_EQ(StoredVersion(id), 2u);
    EXPECT_EQ(layout.Read(File, 5), "five");
    EXPECT_EQ(StoredVersion(id), 3u);
}

// An object another fiber already rewrote is read in the current format: its descriptors are
// cached by the collection and the heal takes the descriptor from there without a rewrite.
TEST_F(LayoutHealTest, ObjectAlreadyInVersion3IsTakenFromTheCache)
{
    const boost::uuids::uuid id = layout.Put(File, 5, "five");
    layout.cache.Clear();
    layout.upgrader = BlockStore::CreateObjectLayoutV2ToV3Upgrader();
    const HealResult result = HealRoot(layout.Root(File));
    EXPECT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.descriptor, LayoutHarness::ParseObject(*layout.StoredObject(id))[0]);
    EXPECT_EQ(Calls(StandInOperation::PutObject), 1u);
}

// Two fibers reading through the same old object at once: both heal it, both reads are right,
// and the store ends with the current-format object.
TEST_F(LayoutHealTest, TwoFibersHealingOneObjectBothRead)
{
    layout.Put(File, 5, "five");
    layout.Put(File, 9, "nine");
    const boost::uuids::uuid last = layout.Put(File, 7, "seven");
    // The last object holds the one level-1 descriptor; the others are read for their blocks.
    MakeVersion2(last);
    layout.upgrader = BlockStore::CreateObjectLayoutV2ToV3Upgrader();
    std::vector<std::size_t> found(2, 0);
    for (std::size_t fiber = 0; fiber < 2; ++fiber)
    {
        layout.store.owner->Tell(
            std::make_unique<ScriptMessage>([&, fiber](ResumableActor&) {
                auto context = layout.MakeContext(nullptr);
                BlockStore::GetRequest request(ExtendedObjectId(File, -1), {0, 10}, 0, 0, {});
                found[fiber] =
                    LayoutReadHelper::ReadRequestLayout(request, &context).layouts.size();
            }),
            nullptr);
    }
    layout.store.system.RunUntilIdle();
    EXPECT_EQ(found, (std::vector<std::size_t>{3, 3}));
    EXPECT_GE(Calls(StandInOperation::PutObject), 4u);
    EXPECT_EQ(*layout.StoredObject(last), current[last]);
    EXPECT_EQ(layout.Read(File, 9), "nine");
}

} // namespace LayoutHealHelperTestLocal
