/*
 * Walks cache-time indexes with CacheLineIterator and checks which records come out and how many
 * queries that takes. The fixture commits index records straight to the lower stages and gives the
 * iterator an accessor that counts queries, so a test can change the index between steps and see
 * when the iterator reads again. Records are told apart by cache time alone: the time goes into
 * the key when a record is added and is parsed back out of the key during the walk.
 */
#include "MetaStore/MetaStoreCache/CacheLineIterator.h"

#include "CacheBookkeepingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace CacheLineIteratorTestLocal {

using namespace CacheBookkeepingTest;

namespace {

// The iterator takes its kind as a number, which picks the index to walk: 1 the floating records,
// 0 the soft pins.
constexpr std::int32_t FloatingLines = 1;
constexpr std::int32_t SoftPinLines = 0;

// The index entry of the range ("r<time>", "r<time>/z") with that cache time.
BoxedKeyValue Entry(KeySpace space, std::uint64_t time)
{
    const std::string name = "r" + std::to_string(time);
    return MakeIndexRecord(space, MakeCacheRangeKey(AppRange(name, name + "/z")), time);
}

// first, first + 1, ..., last.
std::vector<std::uint64_t> Times(std::uint64_t first, std::uint64_t last)
{
    std::vector<std::uint64_t> times;
    for (std::uint64_t time = first; time <= last; ++time)
    {
        times.push_back(time);
    }
    return times;
}

class LineFixture
{
public:
    // Index entries of the times in the space.
    void Add(KeySpace space, const std::vector<std::uint64_t>& times)
    {
        MetaStoreUpdates updates;
        for (const std::uint64_t time : times)
        {
            updates.AddPut(Entry(space, time));
        }
        lower.Commit(updates);
    }

    void AddFloating(std::uint64_t first, std::uint64_t last)
    {
        Add(KeySpaces::Floating, Times(first, last));
    }

    // The key is built anew from the time, so it matches a stored record only because Entry
    // derives the same key for the same space and time.
    void Delete(KeySpace space, std::uint64_t time)
    {
        MetaStoreUpdates updates;
        updates.AddDelete(std::move(Entry(space, time).key));
        lower.Commit(updates);
    }

    // The cache times the iterator yields from its position to its end.
    static std::vector<std::uint64_t> Walk(CacheLineIterator& lines)
    {
        // Leaves the iterator past its end, so walking the same one again needs MoveFirst.
        std::vector<std::uint64_t> times;
        for (; lines.IsValid(); lines.MoveNext())
        {
            times.push_back(ParseIndexTime(lines.GetKey()));
        }
        return times;
    }

    // Has to stay declared before accessor, whose initializer calls it.
    LowerStages lower;
    CountingAccessor accessor{*lower.Accessor()};
};

const BoxedKey FloatingStart = GetIndexStartKey(KeySpaces::Floating);

// Covers both ways to have nothing to yield: an index without records, and one whose first record,
// 8, is already above the bound of 7.
TEST(CacheLineIteratorTest, NothingUpToTheBoundMeansNotValidAtOnce)
{
    LineFixture fixture;
    CacheLineIterator empty(&fixture.accessor, FloatingLines, FloatingStart, 100, 10);
    EXPECT_FALSE(empty.IsValid());

    fixture.AddFloating(8, 9);
    CacheLineIterator later(&fixture.accessor, FloatingLines, FloatingStart, 7, 10);
    EXPECT_FALSE(later.IsValid());
}

// With 25 records and batches of 10 the lines start at 1, 11 and 21. The count stays at 1 up to
// time 10 and becomes 2 at time 11. Ten records, or eleven with a bound of 10, need no second
// query to learn that the walk is over.
TEST(CacheLineIteratorTest, LinesHoldABatchAndTheFirstRecordBeyondStartsTheNext)
{
    struct Case
    {
        const char* name;
        std::uint64_t records;
        std::uint64_t bound;
        // The number of queries made once the walk has reached each line's first record.
        std::vector<std::uint64_t> lineStarts;
        int queries;
    };
    const std::vector<Case> cases = {
        {"exactly a batch", 10, 100, {1}, 1},
        {"exactly a batch up to the bound", 11, 10, {1}, 1},
        {"twenty-five", 25, 100, {1, 11, 21}, 3},
        {"twenty-five up to the bound", 30, 25, {1, 11, 21}, 3},
    };
    for (const Case& c : cases)
    {
        LineFixture fixture;
        fixture.AddFloating(1, c.records);
        CacheLineIterator lines(&fixture.accessor, FloatingLines, FloatingStart, c.bound, 10);
        std::vector<std::uint64_t> times;
        for (; lines.IsValid(); lines.MoveNext())
        {
            const std::uint64_t time = ParseIndexTime(lines.GetKey());
            times.push_back(time);
            // A new line is queried exactly when the walk reaches its first record.
            const auto started = std::count_if(c.lineStarts.begin(), c.lineStarts.end(),
                                               [&](std::uint64_t start) { return start <= time; });
            EXPECT_EQ(fixture.accessor.queries, started) << c.name << " at " << time;
        }
        EXPECT_EQ(times, Times(1, std::min(c.records, c.bound))) << c.name;
        EXPECT_EQ(fixture.accessor.queries, c.queries) << c.name;
        EXPECT_EQ(lines.GetTag(), -1);
    }
}

// Batches of two put 3 and 4 in the first line and 5 in the second, so the bound falls inside a
// later line; 5 is still yielded and 6 is not.
TEST(CacheLineIteratorTest, TheBoundIsInclusive)
{
    LineFixture fixture;
    fixture.Add(KeySpaces::Floating, {3, 4, 5, 6});
    CacheLineIterator lines(&fixture.accessor, FloatingLines, FloatingStart, 5, 2);
    EXPECT_EQ(LineFixture::Walk(lines), (std::vector<std::uint64_t>{3, 4, 5}));
}

TEST(CacheLineIteratorTest, TheKindChoosesTheIndexOfAStartWithoutKey)
{
    LineFixture fixture;
    fixture.Add(KeySpaces::Floating, {1, 2});
    fixture.Add(KeySpaces::SoftPin, {3, 4});
    fixture.Add(KeySpaces::HardPin, {5});
    const BoxedKey spaceOnly(KeySpaces::Floating, ConstTuple());
    ASSERT_TRUE(spaceOnly.HasNoKey());

    // The start key names the floating space, yet the soft pins come out: for a start without key
    // the kind decides, not the space of the key.
    CacheLineIterator softPins(&fixture.accessor, SoftPinLines, spaceOnly, 100, 10);
    EXPECT_EQ(LineFixture::Walk(softPins), (std::vector<std::uint64_t>{3, 4}));
    CacheLineIterator floating(&fixture.accessor, FloatingLines, spaceOnly, 100, 10);
    EXPECT_EQ(LineFixture::Walk(floating), (std::vector<std::uint64_t>{1, 2}));

    // A start with a key begins there.
    CacheLineIterator fromTwo(&fixture.accessor, FloatingLines, Entry(KeySpaces::Floating, 2).key,
                              100, 10);
    EXPECT_EQ(LineFixture::Walk(fromTwo), (std::vector<std::uint64_t>{2}));
}

// The evictor deletes what it visits; each line is a new query, so neither those deletes nor
// deletes of records ahead disturb the walk.
TEST(CacheLineIteratorTest, DeletesBetweenLinesDoNotDisturbTheWalk)
{
    LineFixture fixture;
    fixture.AddFloating(1, 25);
    CacheLineIterator lines(&fixture.accessor, FloatingLines, FloatingStart, 100, 10);
    std::vector<std::uint64_t> times;
    for (; lines.IsValid(); lines.MoveNext())
    {
        const std::uint64_t time = ParseIndexTime(lines.GetKey());
        times.push_back(time);
        fixture.Delete(KeySpaces::Floating, time);
        // At 5 the first line, 1 to 10, is still being walked. Deleting 11 takes away the very
        // record the next line would start at, and 14 one inside it; the walk has to go on at 12.
        if (time == 5)
        {
            fixture.Delete(KeySpaces::Floating, 11);
            fixture.Delete(KeySpaces::Floating, 14);
        }
    }
    std::vector<std::uint64_t> expected = Times(1, 25);
    std::erase(expected, 11);
    std::erase(expected, 14);
    EXPECT_EQ(times, expected);
    EXPECT_TRUE(fixture.lower.Records(KeySpaces::Floating).empty());
}

TEST(CacheLineIteratorTest, MoveFirstWalksTheWholeIndexAgain)
{
    LineFixture fixture;
    fixture.AddFloating(1, 25);
    CacheLineIterator lines(&fixture.accessor, FloatingLines, FloatingStart, 100, 10);
    EXPECT_EQ(LineFixture::Walk(lines), Times(1, 25));
    // The second walk starts at 2, which shows that MoveFirst queries the store again instead of
    // replaying the lines read before.
    fixture.Delete(KeySpaces::Floating, 1);
    lines.MoveFirst();
    EXPECT_EQ(LineFixture::Walk(lines), Times(2, 25));
}

} // namespace

} // namespace CacheLineIteratorTestLocal
