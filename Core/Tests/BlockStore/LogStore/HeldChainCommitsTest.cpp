// The record of the held chains a node committed last, as bytes: what it keeps, which reports it
// tells committed, and values it does not take for one.

#include "BlockStore/LogStore/HeldChainCommits.h"

#include "BlockStore/LogStore/Helpers/LayoutState.h"
#include "Common/Utils/RandomUuid.h"
#include "Metadata/FileLayoutManagerBase.h"
#include "Metadata/KvHelpers/PointerEncoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace HeldChainCommitsTestLocal {
namespace {

using BlockStore::HeldChainCommits;
using ObjectLayout::Pointer;

// The random id makes two calls with the same counter give different pointers, so a test can reuse
// a counter and still get another place.
Pointer Fresh(std::uint32_t counter)
{
    return Pointer::MakeDescriptor(GenerateRandomUuid(), 0, 64, Version(NodeId(7u), counter));
}

// A chain committed with root `root` on `base`, moved there from `earlier`.
HeldChainCommits::Chain Committed(const Pointer& lineage, const Pointer& root,
                                  const Pointer& earlier, const Pointer& base)
{
    // The chain ends up knowing two bases: `earlier` is set as the base first, then MoveBase puts
    // `base` in its place. Assigning `base` directly would leave no earlier base for the record to
    // keep.
    BlockStore::LayoutState state;
    state.rootPointer = root;
    state.lineage = lineage;
    state.baseRoot = earlier;
    HeldChainCommits::MoveBase(state, base);
    return HeldChainCommits::ChainOf(state);
}

TEST(HeldChainCommits, KeepsTheNewestTwoChainsAndTellsTheirReportsCommitted)
{
    const Pointer lineage = Fresh(3);
    const Pointer earlier = Fresh(1);
    const Pointer base = Fresh(2);
    const Pointer root = Fresh(5);
    HeldChainCommits::Record record =
        HeldChainCommits::Add({}, Committed(lineage, root, earlier, base));
    const Pointer secondLineage = Fresh(6);
    // This chain sits on the first one's root, so that root is now both a committed root and a
    // base, under different lineages.
    record = HeldChainCommits::Add(record, Committed(secondLineage, Fresh(7), root, root));
    // The round trip through the stored value makes the checks below cover the encoding as well as
    // Add.
    record = HeldChainCommits::Parse(HeldChainCommits::MakeValue(record));
    ASSERT_EQ(record.size(), 2u);

    struct Case
    {
        const char* name;
        Pointer root;
        Pointer base;
        Pointer lineage;
        bool covered;
    };
    // No entry has this root, so a case using it can only be covered through its base and lineage
    // together. With base `root`, it is covered under the second lineage but not under the first.
    const Pointer later = Fresh(4);
    for (const Case& each : {
             Case{"made on the base", later, base, lineage, true},
             Case{"made on an earlier base", later, earlier, lineage, true},
             Case{"of the stored root", root, Fresh(9), lineage, true},
             Case{"made on the stored root, after the commit", later, root, lineage, false},
             Case{"of another chain on the same base", later, base, Fresh(3), false},
             Case{"of the later chain, made on its base", later, root, secondLineage, true},
         })
    {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(HeldChainCommits::Covers(record, each.root, each.base, each.lineage),
                  each.covered);
    }

    // A third chain pushes the oldest out; the same chain again replaces its older entry.
    const Pointer thirdLineage = Fresh(8);
    record = HeldChainCommits::Add(record, Committed(thirdLineage, Fresh(9), root, root));
    // Replacing keeps the record at third, second. Were this entry added beside its older one, the
    // second chain would be pushed out and the checks below would fail.
    record = HeldChainCommits::Add(record, Committed(thirdLineage, Fresh(10), root, root));
    ASSERT_EQ(record.size(), 2u);
    EXPECT_TRUE(PointsToSamePlace(record[0].lineage, thirdLineage));
    EXPECT_TRUE(PointsToSamePlace(record[1].lineage, secondLineage));
    // The same report was covered in the first case above, while its chain was still in the
    // record.
    EXPECT_FALSE(HeldChainCommits::Covers(record, later, base, lineage));
}

TEST(HeldChainCommits, AValueOfAnotherFormIsNoRecord)
{
    PointerEncoding::Buffer buffer;
    Tuple pointer;
    pointer.Assign(PointerEncoding::Encode(Fresh(1), buffer));
    const Tuple chain = MakeTuple(pointer, pointer, pointer);
    const Tuple shortChain = MakeTuple(pointer, pointer);
    // Each value departs from the form of a leading 1 followed by chains of three pointers. In the
    // fifth, a good chain precedes the string, yet the whole value is refused rather than read in
    // part.
    for (const Tuple& value : {
             Tuple(),
             MakeTuple(std::uint8_t{1}),
             MakeTuple(std::uint8_t{2}, chain),
             MakeTuple(std::uint8_t{1}, shortChain),
             MakeTuple(std::uint8_t{1}, chain, std::string("no chain")),
             MakeTuple(std::string("form"), chain),
         })
    {
        SCOPED_TRACE(value.ToString());
        EXPECT_TRUE(HeldChainCommits::Parse(value).empty());
    }
    // The same chain parses under a leading 1, so the refusals above do not come from the
    // pointers.
    EXPECT_EQ(HeldChainCommits::Parse(MakeTuple(std::uint8_t{1}, chain)).size(), 1u);
}

} // namespace
} // namespace HeldChainCommitsTestLocal
