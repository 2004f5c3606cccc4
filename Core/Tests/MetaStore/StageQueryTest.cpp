#include "MetaStore/Common/StageQuery.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(StageQueryTest, OnlyAnUnlimitedReadInPlaceAsksForTheStagesOwnIterator)
{
    struct Case
    {
        const char* name;
        std::uint8_t flags;
        std::uint64_t maxKeys;
        std::uint64_t maxSize;
        bool ownIterator;
    };
    constexpr std::uint64_t unlimited = KeyRangeQuery::Unlimited;
    const std::vector<Case> cases = {
        {"a plain read", 0, unlimited, unlimited, false},
        {"an unlimited read in place", KeyRangeQuery::InPlace, unlimited, unlimited, true},
        {"a read in place limited by keys", KeyRangeQuery::InPlace, 2, unlimited, false},
        {"a read in place limited by bytes", KeyRangeQuery::InPlace, unlimited, 100, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KeyRangeQuery query(TupleRange(MakeTuple(std::uint32_t{1}), MakeTuple(std::uint32_t{2})));
        query.flags = c.flags;
        query.maxKeys = c.maxKeys;
        query.maxSize = c.maxSize;
        query.snapshotId = 7;
        const StageQuery staged(query);
        EXPECT_EQ((staged.flags & StageQuery::ReturnIterator) != 0, c.ownIterator);
        // Nothing else of the user's flags reaches the stages.
        EXPECT_EQ(staged.flags & ~StageQuery::ReturnIterator, 0);
        EXPECT_EQ(staged.snapshotId, 7u);
        EXPECT_EQ(staged.limits.maxKeys, c.maxKeys);
    }
}

} // namespace
