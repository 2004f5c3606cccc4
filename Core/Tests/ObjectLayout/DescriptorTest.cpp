#include "ObjectLayout/Descriptor.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "ObjectLayout/DescriptorId.h"
#include "ObjectLayout/LayoutPath.h"
#include "ObjectLayout/Pointer.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace DescriptorTestLocal {

using namespace ObjectLayout;

const boost::uuids::uuid IdA{{0xA0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
const boost::uuids::uuid IdB{{0xB0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
const FileId File(NodeId(9u), 5);

Pointer Data(std::uint32_t offset)
{
    return Pointer::MakeData(IdA, offset, 2048, Version(NodeId(2u), 7));
}

Pointer Descr(std::uint32_t index)
{
    return Pointer::MakeDescriptor(IdB, index, 300, Version());
}

std::string Printed(const auto& value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

TEST(LayoutDescriptorTest, LevelArithmetic)
{
    struct Case
    {
        std::uint8_t level;
        std::uint64_t granularity;
        std::uint64_t capacity;
    };
    for (const Case& c : {Case{1, 1, 128}, Case{2, 128, 16384}, Case{3, 16384, 2097152},
                          Case{4, 2097152, 268435456}, Case{5, 268435456, 34359738368}})
    {
        SCOPED_TRACE(static_cast<int>(c.level));
        EXPECT_EQ(Descriptor::CalculatePointerGranularity(c.level), c.granularity);
        EXPECT_EQ(Descriptor::CalculateDescriptorCapacity(c.level), c.capacity);
    }
    EXPECT_EQ(Descriptor::CalculateDescriptorCapacity(0), 1u);
    for (const std::uint8_t level : {std::uint8_t{0}, std::uint8_t{6}})
    {
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                      [&] { Descriptor::CalculatePointerGranularity(level); }),
                  "Invalid descriptor level");
    }
    EXPECT_EQ(
        ThrownMessage<InvalidArgumentException>([] { Descriptor::CalculateDescriptorCapacity(6); }),
        "Invalid descriptor level");

    for (const auto& [block, level] : {std::pair<std::uint32_t, int>{0, 1},
                                       {127, 1},
                                       {128, 2},
                                       {16383, 2},
                                       {16384, 3},
                                       {2097151, 3},
                                       {2097152, 4},
                                       {268435455, 4},
                                       {268435456, 5},
                                       {4294967295u, 5}})
    {
        EXPECT_EQ(Descriptor::CalculateLevel(block), level) << block;
    }
}

TEST(LayoutDescriptorTest, SlotIndexOfBlocks)
{
    const Descriptor level2(2, File, 16384);
    const Descriptor level1(1, File, 256);
    const Descriptor level5(5, File, 0);
    struct Case
    {
        const Descriptor* descriptor;
        std::uint32_t block;
        std::int32_t slot;
    };
    for (const Case& c :
         {Case{&level2, 16384, 0}, Case{&level2, 16511, 0}, Case{&level2, 16512, 1},
          Case{&level2, 32767, 127}, Case{&level2, 32768, -1}, Case{&level2, 16383, -1},
          Case{&level1, 255, -1}, Case{&level1, 256, 0}, Case{&level1, 383, 127},
          Case{&level1, 384, -1}, Case{&level5, 4294967295u, 15}, Case{&level5, 268435455, 0},
          Case{&level5, 268435456, 1}})
    {
        SCOPED_TRACE(testing::Message()
                     << "level " << int(c.descriptor->GetLevel()) << " block " << c.block);
        EXPECT_EQ(c.descriptor->GetPointerIndex(c.block), c.slot);
    }
    EXPECT_EQ(ThrownMessage<AssertionFailedException>([] { Descriptor().GetPointerIndex(0); }),
              "Uninitialized descriptor level");
}

TEST(LayoutDescriptorTest, InitChecks)
{
    struct Case
    {
        std::uint8_t level;
        std::uint32_t start;
        std::string message; // empty: accepted
    };
    for (const Case& c :
         {Case{2, 128, "StartBlockId doesn't correspond to descriptor's level"}, Case{2, 16384, ""},
          Case{1, 128, ""}, Case{1, 1, "StartBlockId doesn't correspond to descriptor's level"},
          Case{5, 0, ""},
          Case{5, 268435456, "StartBlockId doesn't correspond to descriptor's level"},
          Case{0, 0, "Uninitialized descriptor level"}})
    {
        SCOPED_TRACE(testing::Message() << int(c.level) << " " << c.start);
        if (c.message.empty())
        {
            const Descriptor descriptor(c.level, File, c.start);
            EXPECT_EQ(descriptor.GetPointerGranularity(),
                      Descriptor::CalculatePointerGranularity(c.level));
        }
        else
        {
            EXPECT_EQ(ThrownMessage<AssertionFailedException>(
                          [&] { Descriptor(c.level, File, c.start); }),
                      c.message);
        }
    }
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([] { Descriptor(6, File, 0); }),
              "Invalid descriptor level");
    Descriptor descriptor(1, File, 0);
    EXPECT_EQ(ThrownMessage<AssertionFailedException>([&] { descriptor.Init(); }),
              "Already initialized");
}

TEST(LayoutDescriptorTest, SetClearAndTruncateSlots)
{
    Descriptor descriptor(1, File, 0);
    descriptor.SetPointer(5, Data(1));
    ASSERT_EQ(descriptor.GetPointerCount(), 6u);
    for (std::uint16_t slot = 0; slot < 5; ++slot)
    {
        EXPECT_TRUE(descriptor.GetPointer(slot).IsUninitialized());
    }
    EXPECT_EQ(descriptor.GetPointer(5), Data(1));
    EXPECT_TRUE(descriptor.GetPointer(127).IsUninitialized());
    EXPECT_EQ(descriptor.GetPointerForBlock(5), Data(1));
    EXPECT_TRUE(descriptor.GetPointerForBlock(128).IsUninitialized());

    // Slots 0 and 3 stored, 1 and 2 empty.
    Descriptor gaps(1, File, 0);
    gaps.SetPointer(0, Data(10));
    gaps.SetPointer(3, Data(13));
    Descriptor clearedLast = gaps;
    clearedLast.ClearPointer(3);
    EXPECT_EQ(clearedLast.GetPointerCount(), 1u);
    Descriptor clearedFirst = gaps;
    clearedFirst.ClearPointer(0);
    EXPECT_EQ(clearedFirst.GetPointerCount(), 4u);
    EXPECT_TRUE(clearedFirst.GetPointer(0).IsUninitialized());
    clearedFirst.ClearPointer(100); // past the stored slots: nothing
    EXPECT_EQ(clearedFirst.GetPointerCount(), 4u);

    Descriptor truncated = gaps;
    truncated.Truncate(3);
    EXPECT_EQ(truncated.GetPointerCount(), 1u);
    truncated.Truncate(10);
    EXPECT_EQ(truncated.GetPointerCount(), 1u);

    EXPECT_TRUE(gaps.SetDataPointerForBlock(127, IdA, 1, 2, Version(NodeId(1u), 1)));
    EXPECT_FALSE(gaps.SetDataPointerForBlock(128, IdA, 1, 2, Version(NodeId(1u), 1)));
    EXPECT_EQ(gaps.GetPointerCount(), 128u);
    EXPECT_LE(gaps.GetPointers().capacity(), Descriptor::MaxPointers);

    Descriptor upper(2, File, 0);
    EXPECT_TRUE(upper.SetDescriptorPointerForBlock(300, IdB, 4, 500));
    EXPECT_EQ(upper.GetPointer(2), Pointer::MakeDescriptor(IdB, 4, 500, Version()));
}

TEST(LayoutDescriptorTest, WrongKindsAndBoundsAreRefusedWithoutChange)
{
    Descriptor level1(1, File, 0);
    Descriptor level2(2, File, 0);
    level1.Append(Data(1));
    const Descriptor before = level1;
    struct Case
    {
        std::string name;
        std::function<void()> action;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"descriptor pointer appended at level 1", [&] { level1.Append(Descr(0)); },
         "Trying to append invalid pointer type"},
        {"nil appended at level 1", [&] { level1.Append(Pointer::MakeNil(Version())); },
         "Trying to append invalid pointer type"},
        {"nil appended at level 2", [&] { level2.Append(Pointer::MakeNil(Version())); },
         "Trying to append invalid pointer type"},
        {"data pointer set at level 2", [&] { level2.SetPointer(0, Data(1)); },
         "Trying to set invalid pointer type"},
        {"slot 128 set", [&] { level1.SetPointer(128, Data(1)); },
         "parameter 'index' out of bounds"},
        {"slot 128 cleared", [&] { level1.ClearPointer(128); }, "parameter 'index' out of bounds"},
        {"slot 128 read", [&] { level1.GetPointer(128); }, "parameter 'index' out of bounds"},
        {"pointer of a level-0 descriptor", [] { Descriptor().GetPointer(0); },
         "Uninitialized descriptor level"},
        {"set on a level-0 descriptor", [] { Descriptor().SetPointer(0, Data(1)); },
         "Trying to set invalid pointer type"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ThrownMessage<AssertionFailedException>(c.action), c.message);
    }
    EXPECT_EQ(level1, before);
    EXPECT_TRUE(level2.IsEmpty());

    Descriptor full(1, File, 0);
    for (std::uint32_t i = 0; i < Descriptor::MaxPointers; ++i)
    {
        full.Append(Data(i));
    }
    EXPECT_EQ(ThrownMessage<AssertionFailedException>([&] { full.Append(Data(0)); }),
              "Max number of layout pointers exceeded");
    EXPECT_EQ(full.GetPointerCount(), Descriptor::MaxPointers);
}

TEST(LayoutDescriptorTest, FlagsAndMove)
{
    Descriptor descriptor(2, File, 16384);
    descriptor.Append(Descr(1));
    EXPECT_FALSE(descriptor.SetFlags(Descriptor::SameFileFlag, true));
    EXPECT_TRUE(descriptor.SetFlags(Descriptor::SameFileFlag, true));
    EXPECT_TRUE(descriptor.SetFlags(Descriptor::SameFileFlag, false));
    EXPECT_EQ(descriptor.GetFlags(), 0u);
    descriptor.SetFlags(Descriptor::SameFileFlag, true);

    Descriptor moved(std::move(descriptor));
    EXPECT_EQ(moved.GetLevel(), 2);
    EXPECT_EQ(moved.GetStartBlock(), 16384u);
    EXPECT_EQ(moved.GetFlags(), Descriptor::SameFileFlag);
    EXPECT_EQ(moved.GetPointerCount(), 1u);
    EXPECT_EQ(descriptor, Descriptor()); // NOLINT(bugprone-use-after-move): the moved-from state
    Descriptor assigned;
    assigned = std::move(moved);
    EXPECT_EQ(moved, Descriptor()); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(assigned.GetFileId(), File);
    // A moved-from descriptor takes a new level and start as a fresh one does.
    EXPECT_NO_THROW(Descriptor(1, File, 0));
}

TEST(LayoutDescriptorTest, PrintedForms)
{
    EXPECT_EQ(Printed(Data(89)), "Pointer(physId=a0010203-0405-0607-0809-0a0b0c0d0e0f, type=data, "
                                 "ver=2:7, noData=false, data.offset=89, data.size=2048)");
    Pointer descr = Descr(3);
    descr.noData = true;
    EXPECT_EQ(Printed(descr), "Pointer(physId=b0010203-0405-0607-0809-0a0b0c0d0e0f, type=descr, "
                              "ver=0:0, noData=true, descr.headerSize=300, descr.index=3)");
    EXPECT_EQ(Printed(Pointer::MakeNil(Version(NodeId(4u), 2))),
              "Pointer(physId=00000000-0000-0000-0000-000000000000, type=nil, ver=4:2, "
              "noData=false)");
    EXPECT_EQ(Printed(Pointer()), "Pointer(physId=00000000-0000-0000-0000-000000000000, "
                                  "type=uninitialized, ver=0:0, noData=false)");
    EXPECT_EQ(Printed(DescriptorId{IdA, 7}), "{a0010203-0405-0607-0809-0a0b0c0d0e0f, 7}");

    Descriptor root(2, File, 0);
    root.Append(Descr(0));
    const LayoutPath path = {{Descr(2), root}, {Descr(0), Descriptor()}};
    EXPECT_EQ(PrintLayoutPath(path), "[{" + Printed(Descr(2)) +
                                         ", descr.level=2, descr.startBlock=0}, {" +
                                         Printed(Descr(0)) + ", empty descr}]");
    EXPECT_EQ(PrintLayoutPath({}), "[]");
}

TEST(LayoutDescriptorTest, DescriptorIdsKeyAHashMap)
{
    std::unordered_map<DescriptorId, int> cache;
    cache[{IdA, 0}] = 1;
    cache[{IdA, 1}] = 2;
    cache[{IdB, 0}] = 3;
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ((cache[{IdA, 1}]), 2);

    // The hash reads the id a word at a time: a change in any one byte of it, or in the index,
    // must reach the hash, or the caches' entries would crowd into few buckets.
    const std::hash<DescriptorId> hash;
    const DescriptorId base{IdA, 3};
    for (std::size_t byte = 0; byte < base.physId.size(); ++byte)
    {
        DescriptorId changed = base;
        changed.physId.data[byte] ^= 0x01;
        EXPECT_NE(hash(changed), hash(base)) << "byte " << byte;
    }
    EXPECT_NE(hash({IdA, 4}), hash(base));
    EXPECT_NE(hash({IdA, 3u | 0x80000000u}), hash(base));
    EXPECT_EQ(hash(DescriptorId{IdA, 3}), hash(base));
}

} // namespace DescriptorTestLocal
