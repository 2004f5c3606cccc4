#include "Metadata/CryptoKeyCache.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "FileSystem/Auth/ShareAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace CryptoKeyCacheTestLocal {

namespace {

FileId Id(std::uint64_t n)
{
    return FileId(NodeId(4u), n);
}

// The cache as the rules describe it, kept as a plain vector in recency order: pinned entries
// first, then unpinned ones from most to least recently used.
class ModelCache
{
public:
    explicit ModelCache(std::uint64_t capacity)
        : capacity(capacity)
    {}

    bool Get(std::uint64_t id, std::string* out)
    {
        const auto found = Find(id);
        if (found == order.end())
        {
            return false;
        }
        *out = values[id];
        if (!found->pinned)
        {
            const Slot slot = *found;
            order.erase(found);
            order.insert(order.begin() + static_cast<std::ptrdiff_t>(pinned), slot);
        }
        return true;
    }

    void Put(std::uint64_t id, const std::string& value, bool pin)
    {
        const auto found = Find(id);
        if (found != order.end())
        {
            values[id] = value;
            if (!found->pinned)
            {
                order.erase(found);
                order.insert(order.begin() + static_cast<std::ptrdiff_t>(pinned), {id, pin});
                pinned += pin ? 1 : 0;
            }
            return;
        }
        if (capacity == 0 && !pin)
        {
            return;
        }
        values[id] = value;
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(pinned), {id, pin});
        if (pin)
        {
            ++pinned;
        }
        else if (order.size() - pinned > capacity)
        {
            values.erase(order.back().id);
            order.pop_back();
        }
    }

    std::vector<FileId> Order() const
    {
        std::vector<FileId> ids;
        for (const Slot& slot : order)
        {
            ids.push_back(Id(slot.id));
        }
        return ids;
    }

private:
    struct Slot
    {
        std::uint64_t id;
        bool pinned;
    };

    std::vector<Slot>::iterator Find(std::uint64_t id)
    {
        return std::find_if(order.begin(), order.end(),
                            [id](const Slot& slot) { return slot.id == id; });
    }

    std::uint64_t capacity;
    std::uint64_t pinned = 0;
    std::vector<Slot> order;
    std::map<std::uint64_t, std::string> values;
};

// One step: a put (pinned or not) or a get, with what a get must find ("" for a miss).
struct Step
{
    enum Kind
    {
        Put,
        Pin,
        Get
    } kind;
    std::uint64_t id;
    std::string value;
};

struct Sequence
{
    const char* name;
    std::uint64_t capacity;
    std::vector<Step> steps;
    std::vector<std::uint64_t> order; // recency order at the end
};

// Runs the steps, checking the structure after each one; a failed get must leave the output
// alone.
void RunSequence(CryptoKeyCache<std::string>& cache, const Sequence& sequence)
{
    std::size_t number = 0;
    for (const Step& step : sequence.steps)
    {
        SCOPED_TRACE(std::string(sequence.name) + " step " + std::to_string(number++));
        if (step.kind == Step::Get)
        {
            std::string out = "untouched";
            const bool found = cache.TryGetCryptoKey(Id(step.id), &out);
            EXPECT_EQ(found, !step.value.empty());
            EXPECT_EQ(out, found ? step.value : "untouched");
        }
        else
        {
            cache.PutCryptoKey(Id(step.id), step.value, step.kind == Step::Pin);
        }
        ASSERT_NO_THROW(cache.CheckInvariants());
    }
    std::vector<FileId> expected;
    for (const std::uint64_t id : sequence.order)
    {
        expected.push_back(Id(id));
    }
    EXPECT_EQ(cache.GetRecencyOrder(), expected) << sequence.name;
}

TEST(CryptoKeyCacheTest, SequencesKeepTheRecencyAndThePins)
{
    using enum Step::Kind;
    const Sequence sequences[] = {
        {"capacity 1 keeps the newest",
         1,
         {{Put, 1, "a"}, {Put, 2, "b"}, {Get, 1, ""}, {Get, 2, "b"}},
         {2}},
        {"a get saves from eviction",
         2,
         {{Put, 1, "a"},
          {Put, 2, "b"},
          {Get, 1, "a"},
          {Put, 3, "c"},
          {Get, 2, ""},
          {Get, 1, "a"},
          {Get, 3, "c"}},
         {3, 1}},
        {"a put of a known id refreshes it",
         2,
         {{Put, 1, "a"},
          {Put, 2, "b"},
          {Put, 1, "a2"},
          {Put, 3, "c"},
          {Get, 1, "a2"},
          {Get, 2, ""}},
         {1, 3}},
        {"pins never leave and never count",
         1,
         {{Pin, 1, "s1"},
          {Pin, 2, "s2"},
          {Pin, 3, "s3"},
          {Put, 4, "x"},
          {Put, 5, "y"},
          {Get, 4, ""},
          {Get, 1, "s1"},
          {Get, 5, "y"}},
         {1, 2, 3, 5}},
        {"capacity 0 keeps only pins",
         0,
         {{Put, 1, "a"}, {Get, 1, ""}, {Pin, 2, "s"}, {Get, 2, "s"}, {Put, 2, "t"}, {Get, 2, "t"}},
         {2}},
        {"an unpinned put keeps a pin",
         1,
         {{Pin, 1, "s"}, {Put, 1, "s2"}, {Put, 2, "x"}, {Put, 3, "y"}, {Get, 1, "s2"}},
         {1, 3}},
        {"a pinned put pins a cached entry",
         2,
         {{Put, 1, "a"},
          {Put, 2, "b"},
          {Pin, 1, "a2"},
          {Put, 3, "c"},
          {Put, 4, "d"},
          {Get, 1, "a2"},
          {Get, 2, ""}},
         {1, 4, 3}},
        {"a get of the least recent of many",
         3,
         {{Pin, 9, "s"},
          {Put, 1, "a"},
          {Put, 2, "b"},
          {Put, 3, "c"},
          {Get, 1, "a"},
          {Get, 9, "s"},
          {Put, 4, "d"},
          {Get, 2, ""}},
         {9, 4, 1, 3}},
    };
    for (const Sequence& sequence : sequences)
    {
        CryptoKeyCache<std::string> cache(sequence.capacity);
        RunSequence(cache, sequence);
    }
}

// A long seeded sequence against the model: the order, the values and the structure after
// every step.
TEST(CryptoKeyCacheTest, RandomSequenceFollowsTheModel)
{
    for (const std::uint64_t capacity : {0u, 1u, 3u, 16u})
    {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        CryptoKeyCache<std::string> cache(capacity);
        ModelCache model(capacity);
        std::mt19937 random(1234 + static_cast<unsigned>(capacity));
        for (int step = 0; step < 3000; ++step)
        {
            const std::uint64_t id = random() % 40;
            const unsigned kind = random() % 20;
            if (kind < 9)
            {
                std::string got = "none", expected = "none";
                ASSERT_EQ(cache.TryGetCryptoKey(Id(id), &got), model.Get(id, &expected));
                ASSERT_EQ(got, expected);
            }
            else
            {
                // Longer than a short string's inline room, so that a move would empty it.
                const std::string value = "value of step " + std::to_string(step) + " ........";
                const bool pin = kind == 19;
                if (kind % 2 == 0)
                {
                    cache.PutCryptoKey(Id(id), value, pin);
                }
                else
                {
                    // Handed over: kept as a copy would be, or left to the caller untouched.
                    std::string handed = value;
                    const std::string* kept = cache.PutCryptoKey(Id(id), std::move(handed), pin);
                    const bool keeps =
                        capacity != 0 || pin || cache.ReadCryptoKey(Id(id), [](auto&) {});
                    ASSERT_EQ(kept != nullptr, keeps) << "step " << step;
                    ASSERT_EQ(kept != nullptr ? *kept : handed, value) << "step " << step;
                }
                model.Put(id, value, pin);
            }
            ASSERT_NO_THROW(cache.CheckInvariants()) << "step " << step;
            ASSERT_EQ(cache.GetRecencyOrder(), model.Order()) << "step " << step;
        }
    }
}

TEST(CryptoKeyCacheTest, ShareListIsPinnedInListOrder)
{
    std::vector<ShareAccess> shares(3);
    for (std::uint64_t n = 0; n < shares.size(); ++n)
    {
        shares[n].id = Id(10 + n);
        shares[n].access.key = SecureString(std::string(32, static_cast<char>('a' + n)));
    }
    CryptoKeyCache<ShareAccess::Access> cache(shares, 1);
    EXPECT_EQ(cache.GetPinnedCount(), 3u);
    EXPECT_EQ(cache.GetRecencyOrder(), (std::vector<FileId>{Id(10), Id(11), Id(12)}));
    cache.PutCryptoKey(Id(1), ShareAccess::Access{}, false);
    cache.PutCryptoKey(Id(2), ShareAccess::Access{}, false);
    ShareAccess::Access access;
    ASSERT_TRUE(cache.TryGetCryptoKey(Id(11), &access));
    EXPECT_EQ(access.key, shares[1].access.key);
    EXPECT_FALSE(cache.TryGetCryptoKey(Id(1), &access));
    EXPECT_NO_THROW(cache.CheckInvariants());
}

} // namespace
} // namespace CryptoKeyCacheTestLocal
