#include "Common/Containers/LruCache.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileId/FileId.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace LruCacheTestLocal {

std::vector<int> Order(const LruCache<int, std::string>& cache)
{
    std::vector<int> order;
    cache.ForEach([&](const int& key, const std::string&) {
        order.push_back(key);
        EXPECT_TRUE(cache.Contains(key));
    });
    EXPECT_EQ(cache.Size(), order.size());
    return order;
}

// Puts, lookups, touches and erases on a small cache, with the recency order and the evicted keys
// checked after every step.
TEST(LruCacheTest, EvictsTheLeastRecentlyPutOrTouched)
{
    std::vector<int> evicted;
    const auto onEvict = [&evicted](const int& key) { evicted.push_back(key); };
    LruCache<int, std::string> cache(3);
    const struct
    {
        char operation; // 'p' put, 'f' find, 't' find and touch, 'g' get, 'e' erase
        int key;
        std::vector<int> order; // most recent first
        std::vector<int> evicted;
    } steps[] = {
        {'p', 1, {1}, {}},        {'p', 2, {2, 1}, {}},     {'p', 3, {3, 2, 1}, {}},
        {'f', 1, {3, 2, 1}, {}},  // a lookup alone is no use
        {'t', 1, {1, 3, 2}, {}},  // the touched entry is evicted last
        {'p', 4, {4, 1, 3}, {2}}, // exactly one eviction, the least recent
        {'p', 3, {3, 4, 1}, {2}}, // a present key: replaced, most recent, nothing evicted
        {'g', 1, {1, 3, 4}, {2}}, // Get is a use
        {'t', 9, {1, 3, 4}, {2}}, // absent: nothing to touch
        {'e', 3, {1, 4}, {2}},    {'p', 5, {5, 1, 4}, {2}}, {'p', 6, {6, 5, 1}, {2, 4}},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(std::string(1, step.operation) + std::to_string(step.key));
        const std::string value = "v" + std::to_string(step.key);
        switch (step.operation)
        {
        case 'p':
        {
            auto* stored = cache.Put(step.key, value, onEvict);
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(stored->first, step.key);
            EXPECT_EQ(stored->second, value);
            EXPECT_EQ(cache.Find(step.key), stored);
            break;
        }
        case 'f':
        case 't':
        {
            auto* entry = cache.Find(step.key);
            ASSERT_EQ(entry != nullptr, cache.Contains(step.key));
            if (entry != nullptr)
            {
                EXPECT_EQ(entry->second, value);
                if (step.operation == 't')
                {
                    cache.Touch(*entry);
                }
            }
            break;
        }
        case 'g':
            EXPECT_EQ(cache.Get(step.key), value);
            break;
        default:
            EXPECT_TRUE(cache.Erase(step.key));
            EXPECT_FALSE(cache.Erase(step.key));
        }
        EXPECT_EQ(Order(cache), step.order);
        EXPECT_EQ(evicted, step.evicted);
    }
}

// The callback is the Put's own: a Put without one evicts silently, and the entry it returns keeps
// its address while other keys come and go.
TEST(LruCacheTest, CallbackBelongsToThePutAndEntriesStayInPlace)
{
    LruCache<int, std::string> cache(2);
    auto* first = cache.Put(1, "one");
    cache.Put(2, "two");
    cache.Touch(*first);
    std::vector<int> evicted;
    cache.Put(3, "three", [&evicted](const int& key) { evicted.push_back(key); });
    EXPECT_EQ(evicted, std::vector<int>{2});
    EXPECT_EQ(first, cache.Find(1));
    cache.Put(4, "four");
    EXPECT_EQ(Order(cache), (std::vector<int>{4, 3}));
    EXPECT_EQ(evicted, std::vector<int>{2});

    LruCache<int, std::string> single(1);
    single.Put(1, "a");
    single.Put(1, "b", [](const int&) { ADD_FAILURE() << "replacing evicts nothing"; });
    EXPECT_EQ(single.Get(1), "b");
    single.Put(2, "c", [&evicted](const int& key) { evicted.push_back(key); });
    EXPECT_EQ(Order(single), std::vector<int>{2});
    EXPECT_EQ(evicted, (std::vector<int>{2, 1}));
}

// An absent key is an error carrying the key's printed form, and leaves the cache as it was.
TEST(LruCacheTest, AnAbsentKeyIsAnErrorNamingIt)
{
    LruMapBase<FileId, int> cache(1000);
    cache.Put(FileId(3, 4), 34);
    try
    {
        cache.Get(FileId(5, 6));
        ADD_FAILURE() << "expected InvalidKeyException";
    }
    catch (const InvalidKeyException& error)
    {
        const auto& wrapper = dynamic_cast<const ExceptionWrapperBase&>(error);
        EXPECT_STREQ(wrapper.GetWhat(), "Invalid key.");
        EXPECT_EQ(wrapper.arguments, std::vector<std::string>{"5:6"});
    }
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(cache.Get(FileId(3, 4)), 34);
}

// Capacity 0 keeps nothing: each Put evicts its own entry at once.
TEST(LruCacheTest, CapacityZeroKeepsNothing)
{
    LruCache<int, int> none(0);
    std::vector<int> evicted;
    EXPECT_EQ(none.Put(1, 1, [&evicted](const int& key) { evicted.push_back(key); }), nullptr);
    EXPECT_EQ(none.Size(), 0u);
    EXPECT_EQ(none.Find(1), nullptr);
    EXPECT_EQ(evicted, std::vector<int>{1});
}

// A filtered removal keeps the order of what stays, and later puts evict as before.
TEST(LruCacheTest, EraseIfKeepsTheOrderOfTheRest)
{
    LruCache<int, std::string> cache(4);
    for (int key = 1; key <= 4; ++key)
    {
        cache.Put(key, std::to_string(key));
    }
    EXPECT_EQ(cache.EraseIf([](const int& key, const std::string&) { return key % 2 == 0; }), 2u);
    EXPECT_EQ(Order(cache), (std::vector<int>{3, 1}));
    EXPECT_EQ(cache.EraseIf([](const int&, const std::string&) { return false; }), 0u);
    cache.Put(5, "5");
    cache.Put(6, "6");
    cache.Put(7, "7");
    EXPECT_EQ(Order(cache), (std::vector<int>{7, 6, 5, 3}));
}

} // namespace LruCacheTestLocal
