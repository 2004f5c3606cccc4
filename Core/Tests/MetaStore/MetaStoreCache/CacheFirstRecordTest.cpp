// A single record read in place through the client's chain over the cache stage (version,
// synchroniser, cache, procedure, view, index and checksum stages) leaves exactly what an iterator
// over the same range leaves: the same record or error, the same hits, misses and fetches, and,
// once the access times are flushed, the same stored bytes (registered ranges, access times,
// fetched records). So does a whole range walked through the stages' own iterator rather than
// through the cache's copy. Each road runs in a client of its own, prepared the same way. A key
// read again is answered from the copy the cache kept, and whatever changes the record since
// (through the chain, below every stage, from the hub after an eviction) is what the next read
// answers.

#include "KeyStore/Common/KeyStoreIterator.h"
#include "MetaStore/Common/BadValueException.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStoreCache/CacheAccessor.h"
#include "MetaStore/MetaStoreCache/CacheTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace CacheFirstRecordTestLocal {

using namespace CacheTest;

namespace {

// What one read left behind.
struct Outcome
{
    std::string answer;
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::uint64_t hitsWithBypass = 0;
    std::uint64_t hubFetches = 0;
    std::uint64_t rangesCached = 0;
    std::string stored;

    friend bool operator==(const Outcome&, const Outcome&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Outcome& outcome)
    {
        return out << outcome.answer << "; hits " << outcome.hits << ", misses " << outcome.misses
                   << ", hits with bypassed reads " << outcome.hitsWithBypass << ", fetches "
                   << outcome.hubFetches << ", ranges " << outcome.rangesCached << ", "
                   << outcome.stored.size() << " stored bytes";
    }
};

std::string Hex(const MemRange& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.GetSize(); ++i)
    {
        const auto byte = static_cast<unsigned char>(bytes.GetBegin()[i]);
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

enum class Road
{
    FirstOfIterator,
    VisitFirst,
    AllOfIterator,
    AllInPlace,
};

// A hub holding a, b, c, m and x, and a client of the cache chain; `linked` false leaves the
// client off-line, so that reads bypass the cache.
class Rig
{
public:
    explicit Rig(bool linked)
        : hub(system, std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()))
        , writer(system, hub, 2)
        , client(system, hub, 1)
    {
        system.RunUntilIdle();
        writer.Start();
        writer.Put({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"m", "4"}, {"x", "5"}});
        writer.Sync();
        client.linked = linked;
        client.Start();
    }

    // Reads the range through the client's store by the road given and collects what the read
    // left.
    Outcome Read(const TupleRange& range, Road road,
                 std::uint64_t maxKeys = KeyRangeQuery::Unlimited)
    {
        const std::uint64_t fetchesBefore = hub.Control().fetchCalls;
        Outcome outcome;
        outcome.answer = client.Run([&] {
            MetaStore& store = *client.cache->GetOwner();
            try
            {
                if (road == Road::VisitFirst)
                {
                    std::string found = "nothing";
                    store.VisitFirst(range, [&](const ConstTuple& key, const ConstTuple& value) {
                        found = Text(key) + " = " + Text(value) + "; ";
                    });
                    return found;
                }
                KeyRangeQuery query = KeyRangeQuery::FromRange(range, maxKeys);
                if (road == Road::AllInPlace)
                {
                    query.flags |= KeyRangeQuery::InPlace;
                }
                const auto iterator = store.GetIterator(query);
                if (!iterator->IsValid())
                {
                    return std::string("nothing");
                }
                std::string found;
                for (; iterator->IsValid(); iterator->MoveNext())
                {
                    found += Text(iterator->GetKey()) + " = " + Text(iterator->GetValue()) + "; ";
                    if (road == Road::FirstOfIterator)
                    {
                        break;
                    }
                }
                return found;
            }
            catch (const ExceptionWrapper<BadValueException>& error)
            {
                return std::string("BadValueException: ") + error.what();
            }
        });
        outcome.hubFetches = hub.Control().fetchCalls - fetchesBefore;
        client.Run([&] {
            MetaStoreCache& cache = *client.cache;
            const CachePerformanceCounters counters = cache.GetAccessor()->GetPerformance();
            outcome.hits = counters.hits;
            outcome.misses = counters.misses;
            const MetaStoreCachePerformanceInfo info = cache.GetPerformance();
            outcome.hitsWithBypass = info.totalCacheHits;
            outcome.rangesCached = info.totalRangesCount;
            cache.FlushAccessTimes();
        });
        for (auto iterator = client.keyStore->GetIterator(KeyRange{}); iterator->IsValid();
             iterator->MoveNext())
        {
            outcome.stored += Hex(iterator->GetKey()) + ":" + Hex(iterator->GetValue()) + "\n";
        }
        return outcome;
    }

    TestActorSystem system;
    StandInHub hub;
    SyncTest::ClientNode writer;
    CacheClient client;
};

struct Case
{
    const char* name;
    bool linked;
    std::function<void(Rig&)> prepare;
    TupleRange range;
};

} // namespace

TEST(CacheFirstRecordTest, AReadInPlaceLeavesWhatTheIteratorLeaves)
{
    const auto none = [](Rig&) {};
    const auto readFirst = [](const std::string& begin, const std::string& end) {
        return [begin, end](Rig& rig) { rig.client.Read(begin, end); };
    };
    const std::string broken = "\x01\x02\x03";
    const auto brokenBelow = [broken](Rig& rig) {
        const BoxedKey key(KeySpaces::App, T("b"));
        rig.client.keyStore->Put(key.GetBoxedKey().GetMemRange(),
                                 MemRange(broken.data(), broken.size()));
    };
    const auto single = [](const std::string& key) { return TupleRange(T(key), T(key)); };
    const std::vector<Case> cases = {
        {"an unfetched key is a miss fetched", true, none, single("m")},
        {"an unfetched missing key is a miss", true, none, single("n")},
        {"an unfetched range is a miss fetched whole", true, none, TupleRange(T("a"), T("c"))},
        {"a fetched key is a hit touched", true, readFirst("m", "m"), single("m")},
        {"a key hit before is a hit touched", true,
         [](Rig& rig) {
             rig.client.Read("m", "m");
             rig.client.Read("m", "m");
         },
         single("m")},
        {"a missing key inside a fetched range is a hit", true, readFirst("a", "c"), single("b2")},
        {"a range inside a fetched one is a hit", true, readFirst("a", "z"),
         TupleRange(T("b"), T("m"))},
        {"a deleted first key is passed over", true, [](Rig& rig) { rig.client.Put({}, {"a"}); },
         TupleRange(T("a"), T("c"))},
        {"a deleted key alone is nothing", true, [](Rig& rig) { rig.client.Put({}, {"a"}); },
         single("a")},
        {"a malformed value fails the same, counted the same", true,
         [&](Rig& rig) {
             rig.client.Read("a", "c");
             brokenBelow(rig);
         },
         TupleRange(T("b"), T("c"))},
        {"an off-line read bypasses the cache", false, none, single("m")},
        {"an off-line read of a local key", false,
         [](Rig& rig) {
             rig.client.Put({{"k", "v"}});
         },
         TupleRange(T("a"), T("z"))},
        {"an off-line read of a malformed value", false, brokenBelow, single("b")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig walked(c.linked);
        c.prepare(walked);
        Rig visited(c.linked);
        c.prepare(visited);
        const Outcome expected = walked.Read(c.range, Road::FirstOfIterator);
        EXPECT_EQ(visited.Read(c.range, Road::VisitFirst), expected);
    }
}

TEST(CacheFirstRecordTest, ARangeWalkedInPlaceLeavesWhatTheCopyLeaves)
{
    const auto none = [](Rig&) {};
    const std::vector<Case> cases = {
        {"an unfetched range is fetched whole", true, none, TupleRange(T("a"), T("m"))},
        {"a fetched range is a hit", true, [](Rig& rig) { rig.client.Read("a", "z"); },
         TupleRange(T("b"), T("x"))},
        {"a deleted key is passed over", true, [](Rig& rig) { rig.client.Put({}, {"b"}); },
         TupleRange(T("a"), T("c"))},
        {"an empty range is nothing", true, none, TupleRange(T("d"), T("l"))},
        {"an off-line read bypasses the cache", false,
         [](Rig& rig) {
             rig.client.Put({{"k", "v"}});
         },
         TupleRange(T("a"), T("z"))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig copied(c.linked);
        c.prepare(copied);
        Rig walked(c.linked);
        c.prepare(walked);
        const Outcome expected = copied.Read(c.range, Road::AllOfIterator);
        EXPECT_EQ(walked.Read(c.range, Road::AllInPlace), expected);
    }

    // A limited read keeps the copy that applies its limit.
    Rig limited(true);
    EXPECT_EQ(limited.Read(TupleRange(T("a"), T("z")), Road::AllInPlace, 2).answer,
              "a = 1; b = 2; ");
}

TEST(CacheFirstRecordTest, AKeptHitAnswersWhatTheStoreHoldsAfterEveryChange)
{
    const BoxedKey boxed(KeySpaces::App, T("m"));
    const MemRange storedKey = boxed.GetBoxedKey().GetMemRange();
    const std::string broken = "\x01\x02\x03";
    struct Change
    {
        const char* name;
        std::function<void(Rig&)> change;
        std::string answer;
    };
    const std::vector<Change> changes = {
        {"a put through the chain",
         [](Rig& rig) {
             rig.client.Put({{"m", "41"}});
         },
         "m = 41; "},
        {"a delete through the chain", [](Rig& rig) { rig.client.Put({}, {"m"}); }, "nothing"},
        {"a record deleted below every stage",
         [&](Rig& rig) { rig.client.keyStore->Delete(storedKey); }, "nothing"},
        {"a malformed value written below every stage",
         [&](Rig& rig) {
             rig.client.keyStore->Put(storedKey, MemRange(broken.data(), broken.size()));
         },
         "BadValueException"},
        {"the cache dropped, the hub changed",
         [](Rig& rig) {
             rig.writer.Put({{"m", "43"}});
             rig.writer.Sync();
             rig.client.Run([&] { rig.client.cache->DropCache(); });
         },
         "m = 43; "},
    };
    const TupleRange m(T("m"), T("m"));
    for (const Change& c : changes)
    {
        SCOPED_TRACE(c.name);
        Rig rig(true);
        // A miss fetched, then a hit read from the store and kept.
        EXPECT_EQ(rig.client.Read("m", "m"), (Contents{{"m", "4"}}));
        EXPECT_EQ(rig.client.Read("m", "m"), (Contents{{"m", "4"}}));
        const std::uint64_t readsBefore = rig.client.keyStore->GetKeyStoreStats().getIterators;
        EXPECT_EQ(rig.client.Read("m", "m"), (Contents{{"m", "4"}}));
        // Served from the kept copy: the store below was not read again.
        EXPECT_EQ(rig.client.keyStore->GetKeyStoreStats().getIterators, readsBefore);
        c.change(rig);
        EXPECT_EQ(rig.Read(m, Road::FirstOfIterator).answer.substr(0, c.answer.size()), c.answer);
    }
}

} // namespace CacheFirstRecordTestLocal
