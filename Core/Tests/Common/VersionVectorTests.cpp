#include "Common/FileSpace/VersionVector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct CoverageCase
{
    VersionVector left;
    VersionVector right;
    bool covered;
    bool strictlyCovered;
};

TEST(VersionVectorTest, KeepsOneSortedEntryPerNode)
{
    VersionVector vector{Version(3, 1), Version(1, 5), Version(2, 7), Version(1, 2)};
    EXPECT_EQ(vector.ToString(), "{1:5, 2:7, 3:1}");
    vector.MergeVersion(Version(2, 9));
    vector.MergeVersion(Version(3, 0));
    vector.MergeVersion(Version(0, 4));
    vector.MergeVersion(Version(4294967295u, 1));
    EXPECT_EQ(vector.ToString(), "{0:4, 1:5, 2:9, 3:1, 4294967295:1}");
    EXPECT_EQ(VersionVector().ToString(), "{}");
}

TEST(VersionVectorTest, LooksUpNodes)
{
    const VersionVector vector{Version(2, 5), Version(4, 0), Version(6, 7)};
    EXPECT_EQ(vector.Get(2), 5u);
    EXPECT_EQ(vector.GetCounter(6), 7u);
    EXPECT_EQ(vector.Get(3), 0u);
    EXPECT_TRUE(vector.Contains(4));
    EXPECT_FALSE(vector.Contains(5));

    struct FindCase
    {
        NodeId node;
        bool found;
        std::size_t position;
    };
    for (const FindCase& find : std::vector<FindCase>{
             {1, false, 0}, {2, true, 0}, {3, false, 1}, {4, true, 1}, {6, true, 2}, {7, false, 3}})
    {
        SCOPED_TRACE(std::to_string(find.node));
        EXPECT_EQ(vector.Find(find.node), std::make_pair(find.found, find.position));
    }
    EXPECT_EQ(VersionVector().Find(1), std::make_pair(false, std::size_t{0}));
}

TEST(VersionVectorTest, MergeKeepsTheLargerCounterOfEveryNode)
{
    struct MergeCase
    {
        VersionVector left;
        VersionVector right;
        std::string merged;
    };
    const std::vector<MergeCase> cases = {
        {{Version(1, 5), Version(3, 1)},
         {Version(1, 2), Version(2, 7), Version(4, 4)},
         "{1:5, 2:7, 3:1, 4:4}"},
        {{}, {Version(1, 2)}, "{1:2}"},
        {{Version(1, 2)}, {}, "{1:2}"},
        {{Version(5, 1), Version(6, 1)}, {Version(1, 9), Version(2, 9)}, "{1:9, 2:9, 5:1, 6:1}"},
        {{Version(1, 1), Version(9, 1)}, {Version(5, 5)}, "{1:1, 5:5, 9:1}"},
        {{Version(1, 8), Version(2, 2)}, {Version(1, 3), Version(2, 4)}, "{1:8, 2:4}"},
    };
    for (const MergeCase& merge : cases)
    {
        SCOPED_TRACE(merge.left.ToString() + " with " + merge.right.ToString());
        VersionVector merged = merge.left;
        merged.Merge(merge.right);
        EXPECT_EQ(merged.ToString(), merge.merged);
        VersionVector reversed = merge.right;
        reversed.Merge(merge.left);
        EXPECT_EQ(reversed.ToString(), merge.merged);
    }
}

TEST(VersionVectorTest, AnswersCoverage)
{
    const std::vector<CoverageCase> cases = {
        {{Version(1, 5), Version(2, 3)}, {Version(1, 5), Version(2, 4), Version(3, 1)}, true, true},
        {{Version(1, 5)}, {Version(1, 5)}, true, false},
        {{Version(1, 5)}, {Version(1, 6)}, true, true},
        {{Version(1, 5)}, {Version(1, 5), Version(2, 1)}, true, true},
        {{Version(1, 6)}, {Version(1, 5), Version(2, 1)}, false, false},
        {{Version(1, 5), Version(2, 1)}, {Version(1, 5)}, false, false},
        {{Version(2, 1)}, {Version(1, 5), Version(3, 1)}, false, false},
        {{}, {}, true, false},
        {{}, {Version(1, 1)}, true, true},
        {{Version(1, 1)}, {}, false, false},
        {{Version(1, 0)}, {}, false, false},
    };
    for (const CoverageCase& coverage : cases)
    {
        SCOPED_TRACE(coverage.left.ToString() + " by " + coverage.right.ToString());
        EXPECT_EQ(coverage.left.IsCoveredBy(coverage.right), coverage.covered);
        EXPECT_EQ(coverage.left.IsStrictlyCoveredBy(coverage.right), coverage.strictlyCovered);
    }
}

TEST(VersionVectorTest, EqualityIgnoresZeroCounters)
{
    struct EqualityCase
    {
        VersionVector left;
        VersionVector right;
        bool equal;
    };
    const std::vector<EqualityCase> cases = {
        {{Version(1, 5)}, {Version(1, 5), Version(2, 0)}, true},
        {{Version(0, 0), Version(1, 5)}, {Version(1, 5), Version(9, 0)}, true},
        {{Version(1, 0), Version(2, 0)}, {}, true},
        {{}, {}, true},
        {{Version(1, 5)}, {Version(1, 6)}, false},
        {{Version(1, 5)}, {Version(2, 5)}, false},
        {{Version(1, 5)}, {Version(1, 5), Version(2, 1)}, false},
        {{Version(1, 5), Version(2, 1)}, {Version(1, 5)}, false},
    };
    for (const EqualityCase& equality : cases)
    {
        SCOPED_TRACE(equality.left.ToString() + " == " + equality.right.ToString());
        EXPECT_EQ(equality.left == equality.right, equality.equal);
        EXPECT_EQ(equality.right == equality.left, equality.equal);
    }
}

TEST(VersionVectorTest, SumsAllCounters)
{
    EXPECT_EQ(VersionVector().Sum(), 0u);
    EXPECT_EQ((VersionVector{Version(1, 5), Version(2, 7), Version(9, 0)}.Sum()), 12u);
}

} // namespace
