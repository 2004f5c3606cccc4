#include "KeyStore/SnapshotManager/SnapshotKeys.h"

#include "Common/Tuple/TupleTestUtils.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string SnapshotKeyHex(const ConstTuple& tuple)
{
    return TupleTest::ToHex(TupleTest::BytesOf(tuple));
}

TEST(SnapshotKeysTest, KeySpaceFiveHasItsExactBytes)
{
    EXPECT_EQ(SnapshotKeyHex(MakeSnapshotKey(0x01020304)), "02 05 02 01 03 04 03 02 01");
    EXPECT_EQ(SnapshotKeyHex(MakeNextSnapshotIdKey()), "02 05 02 02 01 06 00 6E 65 78 74 49 64 00");
    EXPECT_EQ(SnapshotKeyHex(MakeNextSnapshotIdValue(7)), "03 07 00 00 00");
    const TupleRange range = MakeSnapshotsRange();
    EXPECT_EQ(SnapshotKeyHex(range.begin), "02 05 02 01 0A");
    EXPECT_EQ(SnapshotKeyHex(range.end), "02 05 02 01 0B");
}

TEST(SnapshotKeysTest, SnapshotKeysAreRecognisedByTheirFirstTwoElements)
{
    const std::vector<std::pair<Tuple, bool>> cases = {
        {MakeSnapshotKey(9), true},
        {MakeTuple(std::uint8_t{5}, std::uint8_t{1}), true},
        // Only the first payload byte of element 1 is looked at, not its type.
        {MakeTuple(std::uint8_t{5}, std::uint32_t{1}, std::uint32_t{9}), true},
        {MakeTuple(std::uint8_t{5}, std::uint32_t{0x101}, std::uint32_t{9}), true},
        {MakeNextSnapshotIdKey(), false},
        {MakeTuple(std::uint8_t{5}, std::uint8_t{3}, std::uint32_t{9}), false},
        {MakeTuple(std::uint32_t{5}, std::uint8_t{1}, std::uint32_t{9}), false},
        {MakeTuple(std::uint8_t{6}, std::uint8_t{1}, std::uint32_t{9}), false},
        {MakeTuple(std::uint8_t{5}), false},
        {Tuple(), false},
    };
    for (const auto& [key, isSnapshot] : cases)
    {
        EXPECT_EQ(IsSnapshotKey(key), isSnapshot) << key.ToString();
    }
}

TEST(SnapshotKeysTest, IdIsReadFromElementTwo)
{
    EXPECT_EQ(GetSnapshotIdFromKey(MakeSnapshotKey(4000000000u)), 4000000000u);
    EXPECT_THROW(GetSnapshotIdFromKey(MakeTuple(std::uint8_t{5}, std::uint8_t{1})),
                 std::out_of_range);
}

TEST(SnapshotKeysTest, RangeHoldsEverySnapshotRecordAndNothingElse)
{
    const TupleRange range = MakeSnapshotsRange();
    const auto inside = [&range](const Tuple& key) {
        return range.begin.Compare(key) <= 0 && key.Compare(range.end) <= 0;
    };
    EXPECT_TRUE(inside(MakeSnapshotKey(0)));
    EXPECT_TRUE(inside(MakeSnapshotKey(0xFFFFFFFF)));
    EXPECT_FALSE(inside(MakeNextSnapshotIdKey()));
    EXPECT_FALSE(inside(MakeTuple(std::uint8_t{5}, std::uint8_t{1})));
    EXPECT_FALSE(inside(MakeTuple(std::uint8_t{5}, std::uint8_t{3}, std::uint32_t{1})));
}

} // namespace
