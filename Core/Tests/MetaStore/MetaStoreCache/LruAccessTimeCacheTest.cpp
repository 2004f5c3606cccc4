#include "MetaStore/MetaStoreCache/LruAccessTimeCache.h"

#include "CacheBookkeepingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace LruAccessTimeCacheTestLocal {

using namespace CacheBookkeepingTest;

namespace {

// Registered ranges as a list; answers as the registry does.
class ListedBounds : public RangeBoundingHierarchy
{
public:
    explicit ListedBounds(std::vector<BoxedRange> ranges)
        : ranges(std::move(ranges))
    {}

    BoxedRange GetBoundingRange(const BoxedRange& range) const override
    {
        for (const BoxedRange& registered : ranges)
        {
            if (registered.begin <= range.begin && range.end <= registered.end)
            {
                return registered;
            }
        }
        return BoxedRange();
    }

private:
    std::vector<BoxedRange> ranges;
};

// "a-c" for a range, "a" for a single key.
std::vector<std::string> Texts(const std::vector<BoxedRange>& ranges)
{
    std::vector<std::string> texts;
    for (const BoxedRange& range : ranges)
    {
        const std::string begin = StageChainTest::Text(range.begin.GetKey());
        texts.push_back(
            range.IsSingleKey() ? begin : begin + "-" + StageChainTest::Text(range.end.GetKey()));
    }
    return texts;
}

// "a-c" or "a" back to a range.
BoxedRange Parse(const std::string& text)
{
    const auto dash = text.find('-');
    return dash == std::string::npos ? AppRange(text, text)
                                     : AppRange(text.substr(0, dash), text.substr(dash + 1));
}

BoxedRange NumberKey(std::uint32_t n)
{
    return BoxedRange::ForKey(BoxedKey(KeySpaces::App, MakeTuple(n)));
}

TEST(LruAccessTimeCacheTest, TouchesKeepOneEntryPerBeginAndRangesAbsorbKeys)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> touches;
        std::vector<std::string> expected; // most recent first
    };
    const std::vector<Case> cases = {
        {"a key inside a tracked range moves the range", {"a-e", "x", "c"}, {"a-e", "x"}},
        {"a key outside every range is added", {"a-c", "d"}, {"d", "a-c"}},
        {"a range absorbs the keys that follow from its begin",
         {"b", "c", "d-d/x", "f"},
         {"f", "d-d/x", "c", "b"}},
        {"... until a range entry stops it",
         {"b", "c", "d-d/x", "f", "a-g"},
         {"a-g", "f", "d-d/x"}},
        {"... or a key beyond its end", {"b", "h", "c", "a-d"}, {"a-d", "h"}},
        {"a range with a tracked begin keeps the old end", {"a-c", "x", "a-z"}, {"a-c", "x"}},
        {"a range whose begin is a tracked key keeps the key", {"a", "a-c"}, {"a"}},
        {"a touched key is moved, not repeated", {"a", "b", "a"}, {"a", "b"}},
        {"a key at the begin of a range that ends before it replaces the range",
         {"c-a", "x", "c"},
         {"c", "x"}},
    };
    for (const Case& c : cases)
    {
        LruAccessTimeCache cache(2500, 10, nullptr);
        for (const std::string& touch : c.touches)
        {
            cache.Touch(Parse(touch));
        }
        EXPECT_EQ(Texts(cache.TakeAllRecentlyUsed()), c.expected) << c.name;
    }
}

TEST(LruAccessTimeCacheTest, RecentUseCoversContainedRangesAndTrackedEntriesWithin)
{
    LruAccessTimeCache cache(2500, 10, nullptr);
    EXPECT_FALSE(cache.IsRecentlyUsed(AppRange("a", "z")));
    cache.Touch(AppRange("c", "f"));
    cache.Touch(AppRange("h", "h"));
    struct Case
    {
        const char* range;
        bool used;
    };
    for (const Case& c : std::vector<Case>{{"d-e", true},
                                           {"c-f", true},
                                           {"a-g", true},
                                           {"h", true},
                                           {"g-i", true},
                                           {"a-b", false},
                                           {"g", false},
                                           {"e-g", false},
                                           {"i-z", false}})
    {
        EXPECT_EQ(cache.IsRecentlyUsed(Parse(c.range)), c.used) << c.range;
    }
    cache.Clear();
    EXPECT_FALSE(cache.IsRecentlyUsed(AppRange("c", "f")));
    cache.Clear();
}

TEST(LruAccessTimeCacheTest, TheLeastRecentlyUsedEntryIsDroppedBeyondTheCapacity)
{
    LruAccessTimeCache cache(2500, 10, nullptr);
    for (std::uint32_t n = 0; n <= 2500; ++n)
    {
        cache.Touch(NumberKey(n));
    }
    EXPECT_FALSE(cache.IsRecentlyUsed(NumberKey(0)));
    EXPECT_TRUE(cache.IsRecentlyUsed(NumberKey(1)));
    EXPECT_TRUE(cache.IsRecentlyUsed(NumberKey(2500)));
    EXPECT_EQ(cache.TakeAllRecentlyUsed().size(), 2500u);
}

TEST(LruAccessTimeCacheTest, KeysTakenOrClearedAndTouchedAgainAreListedAnew)
{
    LruAccessTimeCache cache(4, 50, nullptr);
    for (const char* key : {"a", "b", "c"})
    {
        cache.Touch(AppRange(key, key));
    }
    // The two most recent go; a touch of one of them lists it again, the rest stay as they were.
    EXPECT_EQ(Texts(cache.TakeRecentlyUsed()), (std::vector<std::string>{"c", "b"}));
    cache.Touch(AppRange("c", "c"));
    cache.Touch(AppRange("a", "a"));
    EXPECT_EQ(Texts(cache.TakeAllRecentlyUsed()), (std::vector<std::string>{"a", "c"}));
    cache.Touch(AppRange("b", "b"));
    cache.Clear();
    cache.Touch(AppRange("b", "b"));
    cache.Touch(AppRange("d", "d"));
    cache.Touch(AppRange("b", "b"));
    EXPECT_EQ(Texts(cache.TakeAllRecentlyUsed()), (std::vector<std::string>{"b", "d"}));
}

TEST(LruAccessTimeCacheTest, TakingReturnsTheMostRecentShare)
{
    const ListedBounds none({});
    {
        LruAccessTimeCache cache(2500, 10, &none);
        EXPECT_TRUE(cache.TakeRecentlyUsed().empty());
        for (std::uint32_t n = 0; n < 10; ++n)
        {
            cache.Touch(NumberKey(n));
        }
        const std::vector<BoxedRange> taken = cache.TakeRecentlyUsed();
        ASSERT_EQ(taken.size(), 10u);
        EXPECT_EQ(taken.front(), NumberKey(9));
        EXPECT_EQ(taken.back(), NumberKey(0));
        EXPECT_TRUE(cache.TakeRecentlyUsed().empty());
    }
    {
        LruAccessTimeCache cache(2500, 10, &none);
        for (std::uint32_t n = 0; n < 3000; ++n)
        {
            cache.Touch(NumberKey(n));
        }
        const std::vector<BoxedRange> taken = cache.TakeRecentlyUsed();
        ASSERT_EQ(taken.size(), 250u);
        for (std::uint32_t i = 0; i < taken.size(); ++i)
        {
            ASSERT_EQ(taken[i], NumberKey(2999 - i)) << i;
        }
        const std::vector<BoxedRange> rest = cache.TakeAllRecentlyUsed();
        ASSERT_EQ(rest.size(), 2250u);
        EXPECT_EQ(rest.front(), NumberKey(2749));
        EXPECT_EQ(rest.back(), NumberKey(500));
    }
    {
        // A share that rounds down to nothing still takes one range.
        LruAccessTimeCache cache(5, 10, nullptr);
        cache.Touch(AppRange("a", "a"));
        cache.Touch(AppRange("b", "b"));
        EXPECT_EQ(Texts(cache.TakeRecentlyUsed()), std::vector<std::string>{"b"});
    }
}

TEST(LruAccessTimeCacheTest, KeysComeBackAsTheRegisteredRangesThatContainThem)
{
    const ListedBounds registered({AppRange("a", "e"), AppRange("m", "p")});
    LruAccessTimeCache cache(2500, 10, &registered);
    cache.Touch(AppRange("n", "n"));
    cache.Touch(AppRange("x", "x"));
    cache.Touch(AppRange("c", "c"));
    cache.Touch(AppRange("b", "b"));
    EXPECT_EQ(Texts(cache.TakeRecentlyUsed()), (std::vector<std::string>{"a-e", "x", "m-p"}));
    EXPECT_TRUE(cache.TakeAllRecentlyUsed().empty());
}

// The list's rules applied the plain way, on a vector most recent first, to check the list
// against when it is full and every new entry must push the oldest out.
class PlainRangeList
{
public:
    explicit PlainRangeList(std::size_t capacity)
        : capacity(capacity)
    {}

    void Touch(const BoxedRange& range)
    {
        if (range.IsSingleKey())
        {
            const auto holder = AtOrBefore(range.begin);
            if (holder != entries.end() && range.end <= holder->end)
            {
                MoveToFront(holder);
                return;
            }
            Insert(range);
            return;
        }
        for (auto entry = entries.begin(); entry != entries.end(); ++entry)
        {
            if (entry->begin == range.begin)
            {
                MoveToFront(entry);
                return;
            }
        }
        for (;;)
        {
            const auto next = FirstAtOrAfter(range.begin);
            if (next == entries.end() || !next->IsSingleKey() || !(next->end <= range.end))
            {
                break;
            }
            entries.erase(next);
        }
        Insert(range);
    }

    bool IsRecentlyUsed(const BoxedRange& range)
    {
        const auto before = AtOrBefore(range.begin);
        const auto after = FirstAtOrAfter(range.begin);
        return (before != entries.end() && range.end <= before->end) ||
               (after != entries.end() && after->end <= range.end);
    }

    std::vector<BoxedRange> entries;

private:
    using Position = std::vector<BoxedRange>::iterator;

    Position AtOrBefore(const ConstBoxedKey& key)
    {
        Position best = entries.end();
        for (auto entry = entries.begin(); entry != entries.end(); ++entry)
        {
            if (entry->begin <= key && (best == entries.end() || best->begin < entry->begin))
            {
                best = entry;
            }
        }
        return best;
    }
    Position FirstAtOrAfter(const ConstBoxedKey& key)
    {
        Position best = entries.end();
        for (auto entry = entries.begin(); entry != entries.end(); ++entry)
        {
            if (key <= entry->begin && (best == entries.end() || entry->begin < best->begin))
            {
                best = entry;
            }
        }
        return best;
    }
    void MoveToFront(Position entry) { std::rotate(entries.begin(), entry, entry + 1); }
    void Insert(const BoxedRange& range)
    {
        std::erase_if(entries, [&](const BoxedRange& entry) { return entry.begin == range.begin; });
        entries.insert(entries.begin(), range);
        while (entries.size() > capacity)
        {
            entries.pop_back();
        }
    }

    std::size_t capacity;
};

TEST(LruAccessTimeCacheTest, AFullListKeepsWhatTheRulesKeepWhateverTheTouches)
{
    // Keys of different lengths, so that an entry reused for a new key gets more or fewer bytes.
    const std::vector<std::string> keys = {"a", "bb",  "c", "dddddddddddddddddddddddd",
                                           "e", "f/x", "g", "hhhhhhhh"};
    std::mt19937 random(85);
    for (const std::size_t capacity : {1u, 2u, 3u, 5u})
    {
        for (int round = 0; round < 100; ++round)
        {
            LruAccessTimeCache cache(capacity, 100, nullptr);
            PlainRangeList plain(capacity);
            std::vector<std::string> touches;
            for (int n = 0; n < 40; ++n)
            {
                const std::string& begin = keys[random() % keys.size()];
                // Mostly single keys, some ranges (a few of them ending before they begin).
                const std::string& end = random() % 3 == 0 ? keys[random() % keys.size()] : begin;
                const BoxedRange range = AppRange(begin, end);
                touches.push_back(begin + "-" + end);
                cache.Touch(range);
                plain.Touch(range);
                for (const std::string& probe : keys)
                {
                    const BoxedRange key = AppRange(probe, probe);
                    ASSERT_EQ(cache.IsRecentlyUsed(key), plain.IsRecentlyUsed(key))
                        << "capacity " << capacity << ", " << probe << " after "
                        << testing::PrintToString(touches);
                }
            }
            ASSERT_EQ(Texts(cache.TakeAllRecentlyUsed()), Texts(plain.entries))
                << "capacity " << capacity << " after " << testing::PrintToString(touches);
        }
    }
}

} // namespace

} // namespace LruAccessTimeCacheTestLocal
