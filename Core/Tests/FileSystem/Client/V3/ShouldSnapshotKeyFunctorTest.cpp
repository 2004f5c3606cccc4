#include "FileSystem/Client/V3/ShouldSnapshotKeyFunctor.h"

#include "Common/FileId/FileId.h"
#include "Common/Tuple/Tuple.h"

#include <boost/uuid/uuid.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <stdexcept>

namespace {

TEST(ShouldSnapshotKeyFunctorTest, KeySpacesOutsideTheLayoutFollowTheTable)
{
    const std::set<int> kept = {0, 3, 8, 9, 12};
    V3::ShouldSnapshotKeyFunctor shouldSnapshot;
    for (int space = 0; space <= 255; ++space)
    {
        if (space == 2)
        {
            continue;
        }
        const bool expected = space > 15 || kept.count(space) == 1;
        EXPECT_EQ(shouldSnapshot(MakeTuple(static_cast<std::uint8_t>(space), std::string("k"))),
                  expected)
            << "key space " << space;
    }
}

// Space 2 holds the layout: root pointers (2, 1, ...) belong to the snapshot, the object records
// (2, 2, ...) that only the live collector reads do not.
TEST(ShouldSnapshotKeyFunctorTest, LayoutSpaceKeepsAllButTheObjectRecords)
{
    V3::ShouldSnapshotKeyFunctor shouldSnapshot;
    const boost::uuids::uuid object{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
    struct Case
    {
        Tuple key;
        bool expected;
    };
    const Case cases[] = {
        {MakeTuple(std::uint8_t{2}, std::uint8_t{1}, FileId(7, 9)), true},
        {MakeTuple(std::uint8_t{2}, std::uint8_t{2}, object), false},
        {MakeTuple(std::uint8_t{2}, std::uint8_t{2}), false},
        {MakeTuple(std::uint8_t{2}, std::uint8_t{3}, std::string("other")), true},
        {MakeTuple(std::uint8_t{2}), true},
    };
    for (const Case& entry : cases)
    {
        EXPECT_EQ(shouldSnapshot(entry.key), entry.expected) << entry.key.ToString();
        // A copy made after the first use answers alike.
        V3::ShouldSnapshotKeyFunctor copy = shouldSnapshot;
        EXPECT_EQ(copy(entry.key), entry.expected) << entry.key.ToString();
    }
}

// A key without a key space is refused, not guessed: the caller's read fails instead of showing
// live data as the snapshot's or the reverse.
TEST(ShouldSnapshotKeyFunctorTest, KeyWithoutAUint8KeySpaceIsRefused)
{
    V3::ShouldSnapshotKeyFunctor shouldSnapshot;
    EXPECT_THROW(shouldSnapshot(Tuple()), std::out_of_range);
    EXPECT_THROW(shouldSnapshot(MakeTuple(std::string("2"))), std::invalid_argument);
}

} // namespace
