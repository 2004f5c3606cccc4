/*
 * Checks how a composite passes Next and Restart on to the page sources it was built from. A test
 * queues page ids in scripted sources, pulls entries through the composite, then compares what
 * came out with how often each source was called. The call counts matter as much as the entries,
 * since they show which sources the composite left alone.
 */
#include "BlockStore/Cache/CompositeDirtyPageIterator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

namespace CompositeDirtyPageIteratorTestLocal {

using namespace BlockStore;

// Hands out its pages in order, then the empty entry; counts the calls it gets.
class ScriptedSource final : public DirtyPageIterator
{
public:
    explicit ScriptedSource(std::vector<std::uint64_t> pageIds)
        : pageIds(pageIds.begin(), pageIds.end())
    {}

    // A restart is counted but does not refill the queue, so pages already handed out stay gone.
    void Restart() override { ++restarts; }
    DirtyPageEntry Next() override
    {
        ++nextCalls;
        if (pageIds.empty())
        {
            return DirtyPageEntry{};
        }
        DirtyPageEntry entry;
        entry.page.pageId = pageIds.front();
        // The time is derived from the page id, so page 10 carries 110 and a test can see that the
        // entry came through whole, not just its id.
        entry.page.modTime = 100 + pageIds.front();
        entry.extra = 7;
        pageIds.pop_front();
        return entry;
    }

    std::deque<std::uint64_t> pageIds;
    int restarts = 0;
    int nextCalls = 0;
};

TEST(CompositeDirtyPageIteratorTest, WithoutSourcesGivesTheEmptyEntry)
{
    CompositeDirtyPageIterator composite;
    composite.Restart();
    const DirtyPageEntry entry = composite.Next();
    EXPECT_TRUE(entry.IsEmpty());
    EXPECT_EQ(entry.extra, 0u);
    EXPECT_EQ(entry.page.snapshotId, PageDescriptor::liveSnapshot);
    EXPECT_EQ(entry.page.blockId, PageDescriptor::unsetSize);
    EXPECT_EQ(entry.page.storedBytes, PageDescriptor::unsetSize);
    EXPECT_TRUE(entry.page.objectId.IsNil());
    EXPECT_EQ(entry.page.modTime, 0u);
}

TEST(CompositeDirtyPageIteratorTest, AsksLaterSourcesOnlyWhileEarlierOnesHaveNothing)
{
    ScriptedSource first({1, 2});
    ScriptedSource second({10, 11});
    CompositeDirtyPageIterator composite({&first, &second});

    std::vector<std::uint64_t> taken;
    for (int call = 0; call < 2; ++call)
    {
        taken.push_back(composite.Next().page.pageId);
    }
    EXPECT_EQ(second.nextCalls, 0);

    // An exhausted first source is asked again on every call before the second one.
    const DirtyPageEntry fromSecond = composite.Next();
    taken.push_back(fromSecond.page.pageId);
    EXPECT_EQ(fromSecond.page.modTime, 110u);
    EXPECT_EQ(fromSecond.extra, 7u);
    first.pageIds.push_back(3);
    taken.push_back(composite.Next().page.pageId);
    taken.push_back(composite.Next().page.pageId);
    EXPECT_TRUE(composite.Next().IsEmpty());
    EXPECT_EQ(taken, (std::vector<std::uint64_t>{1, 2, 10, 3, 11}));
    // Six calls reach the first source, one per Next of the composite. The second gets three: for
    // page 10, for page 11 and for the final empty answer. Page 3 came from the first source, so
    // that call stopped there.
    EXPECT_EQ(first.nextCalls, 6);
    EXPECT_EQ(second.nextCalls, 3);

    composite.Restart();
    EXPECT_EQ(first.restarts, 1);
    EXPECT_EQ(second.restarts, 1);
}

} // namespace CompositeDirtyPageIteratorTestLocal
