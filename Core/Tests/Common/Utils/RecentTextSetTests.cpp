/*
 * Checks a set that holds a limited number of texts: Insert tells whether the text was new, and an
 * insertion past the limit drops the oldest one.
 */
#include "Common/Utils/RecentTextSet.h"

#include <gtest/gtest.h>

TEST(RecentTextSetTest, KeepsTheMostRecentDistinctTexts)
{
    RecentTextSet set(2);
    EXPECT_TRUE(set.Insert("A"));
    EXPECT_TRUE(set.Insert("B"));
    // Inserting "A" again does not renew its place, so "C" pushes out "A" and not "B".
    EXPECT_FALSE(set.Insert("A"));
    EXPECT_TRUE(set.Contains("A"));
    EXPECT_TRUE(set.Insert("C"));
    EXPECT_FALSE(set.Contains("A"));
    EXPECT_TRUE(set.Contains("B"));
    EXPECT_TRUE(set.Contains("C"));
    EXPECT_TRUE(set.Insert("A"));
    EXPECT_FALSE(set.Contains("B"));
    // The set holds "A" here, yet a text with an additional null character is a different one.
    EXPECT_FALSE(set.Contains(std::string("A\0", 2)));
}

TEST(RecentTextSetTest, ZeroLimitRemembersNothing)
{
    RecentTextSet set(0);
    EXPECT_TRUE(set.Insert("A"));
    EXPECT_TRUE(set.Insert("A"));
    EXPECT_FALSE(set.Contains("A"));
}
