/*
 * Checks which live records a range fetch returns, in what order, and when it reports that more
 * remain. Tests write records through the rig, then mostly go through Fetch, which runs the query,
 * copies the entries out as text and checks the iterator's end and rewind behaviour on the way.
 * Expected results are therefore compared as printed tuples. The limits count live entries only,
 * and the byte limits are computed from the seeded keys and values.
 */
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStoreIterator.h"

#include "Common/Tuple/Tuple.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "Support/V3/VersionedStoreRig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace VersionedKeyStoreIteratorTestLocal {
using namespace std::string_literals;
using namespace V3Test;

using V3::RecordKind;
using V3::VersionedKeyStoreIterator;

constexpr std::uint64_t Unlimited = KeyRangeQuery::Unlimited;

// Wraps the name in a one-element tuple, so Key("c") is a prefix of MakeTuple("c", "x") and not of
// Key("c2").
Tuple Key(const std::string& name)
{
    return MakeTuple(name);
}

// The rig and checkOptions used by the tests come from the base class.
class VersionedKeyStoreIteratorTest : public VersionedLayoutTest
{
protected:
    // Five live keys "a" to "e", each with a value of its own length, beside a deleted key "c2"
    // inside the range and live records of other kinds' neighbours outside it.
    void SeedFiveKeys()
    {
        // Gives "a" version 4:10, "b" 4:11 and so on up to "e" with 4:14.
        for (std::uint64_t i = 0; i < 5; ++i)
        {
            const std::string name(1, static_cast<char>('a' + i));
            rig.PutRecord(RecordKind::Live, Key(name), Version(4, 10 + i), Version(4, 10 + i),
                          MakeTuple("value of "s + name));
        }
        // Sorts between "c" and "d", so a scan over the seeded range has to step over it without
        // counting it.
        rig.PutRecord(RecordKind::Deleted, Key("c2"), Version(4, 20), Version(4, 3));
        rig.PutRecord(RecordKind::Live, Key("f"), Version(4, 21), Version(4, 21), MakeTuple("f"s));
    }

    // The size a live entry counts against the byte limit: its user key and its value.
    static std::uint64_t EntrySize(const std::string& name)
    {
        return Key(name).GetSize() + MakeTuple("value of "s + name).GetSize();
    }

    // The fetched entries as printed tuples, with keys and values at matching indexes.
    struct Result
    {
        std::vector<std::string> keys;
        std::vector<std::string> values;
        bool hasMore = false;
    };

    // Both bounds are user keys and both are inclusive. Checks on the iterator itself sit here so
    // that they run for empty, cut and complete results alike.
    Result Fetch(const Tuple& begin, const Tuple& end, std::uint64_t maxKeys = Unlimited,
                 std::uint64_t maxSize = Unlimited)
    {
        KeyRangeQuery query(TupleRange(begin, end), maxKeys);
        query.maxSize = maxSize;
        VersionedKeyStoreIterator iterator;
        VersionedKeyStoreIterator::FetchLiveRange(iterator, *rig.store, query);
        Result result;
        // Taken before the walk, so it describes the fetch and not the position of the iterator.
        result.hasMore = iterator.HasMore();
        EXPECT_FALSE(iterator.IsBypassed());
        for (; iterator.IsValid(); iterator.MoveNext())
        {
            result.keys.push_back(iterator.GetKey().ToString());
            result.values.push_back(iterator.GetValue().ToString());
        }
        // At the end MoveNext stays there; MoveFirst rewinds to the same first entry.
        iterator.MoveNext();
        EXPECT_FALSE(iterator.IsValid());
        iterator.MoveFirst();
        // Rewinding an empty result must leave the iterator invalid, and only a valid one may be
        // asked for its key.
        EXPECT_EQ(iterator.IsValid(), !result.keys.empty());
        if (iterator.IsValid())
        {
            EXPECT_EQ(iterator.GetKey().ToString(), result.keys.front());
        }
        return result;
    }
};

TEST_F(VersionedKeyStoreIteratorTest, LimitsCutTheLiveRecordsOfTheRange)
{
    SeedFiveKeys();
    // The exact size of "a" and "b" together. A limit of this size admits both, so the limit is
    // inclusive; one byte less leaves only "a".
    const std::uint64_t firstTwo = EntrySize("a") + EntrySize("b");
    // One pair of limits with the keys expected back and whether live keys were left out.
    struct Case
    {
        const char* name;
        std::uint64_t maxKeys;
        std::uint64_t maxSize;
        std::vector<std::string> keys;
        bool hasMore;
    };
    const std::vector<Case> cases = {
        {"no limits", Unlimited, Unlimited, {"a", "b", "c", "d", "e"}, false},
        {"key limit 2", 2, Unlimited, {"a", "b"}, true},
        {"key limit equal to the live keys", 5, Unlimited, {"a", "b", "c", "d", "e"}, false},
        {"key limit 0", 0, Unlimited, {}, true},
        {"byte limit reached exactly by two", Unlimited, firstTwo, {"a", "b"}, true},
        {"byte limit one short of two", Unlimited, firstTwo - 1, {"a"}, true},
        // The first record alone exceeds the limit: it comes all the same, so a caller paging
        // from its last key moves on.
        {"byte limit below the first record", Unlimited, 1, {"a"}, true},
        {"byte limit 0", Unlimited, 0, {"a"}, true},
        {"key limit 0 wins over the first record", 0, 1, {}, true},
        {"both limits, the key limit first", 1, firstTwo, {"a"}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The range ends at "e", so "f" never counts as more. That is why a key limit of 5 reports
        // none left, while a limit of 2 leaves "c", "d" and "e" behind.
        const Result result = Fetch(Key("a"), Key("e"), c.maxKeys, c.maxSize);
        std::vector<std::string> expected;
        std::vector<std::string> values;
        for (const std::string& name : c.keys)
        {
            expected.push_back(Key(name).ToString());
            values.push_back(MakeTuple("value of "s + name).ToString());
        }
        EXPECT_EQ(result.keys, expected);
        EXPECT_EQ(result.values, values);
        EXPECT_EQ(result.hasMore, c.hasMore);
    }
}

TEST_F(VersionedKeyStoreIteratorTest, EmptyAndDeletedRangesReportNoLimit)
{
    SeedFiveKeys();
    // A key limit of 0 returns nothing in either situation, but it reports more only if a live
    // record was held back. Over "a" to "e" that is true; here the range holds just a deletion, so
    // it is false.
    for (const std::uint64_t maxKeys : {Unlimited, std::uint64_t{0}})
    {
        // Only the deleted key "c2" lies between "c1" and "c3".
        const Result deleted = Fetch(Key("c1"), Key("c3"), maxKeys);
        EXPECT_TRUE(deleted.keys.empty());
        EXPECT_FALSE(deleted.hasMore);
    }
    // Lies past the last seeded key, "f", so even two zero limits have nothing to cut.
    const Result empty = Fetch(Key("x"), Key("z"), 0, 0);
    EXPECT_TRUE(empty.keys.empty());
    EXPECT_FALSE(empty.hasMore);
}

TEST_F(VersionedKeyStoreIteratorTest, RangeBoundsAreUserKeysWithEveryVersion)
{
    SeedFiveKeys();
    // A begin key equal to the end key: that key alone, whatever its version.
    EXPECT_EQ(Fetch(Key("c"), Key("c")).keys, std::vector<std::string>{Key("c").ToString()});
    // A key that extends another sorts after all its records and is not in its range.
    rig.PutRecord(RecordKind::Live, MakeTuple("c"s, "x"s), Version(4, 30), Version(4, 30),
                  MakeTuple("longer"s));
    // The same query as before the write: ("c", "x") extends "c" but stays out of a range that
    // ends at "c".
    EXPECT_EQ(Fetch(Key("c"), Key("c")).keys, std::vector<std::string>{Key("c").ToString()});
    // With the end moved to "d" the longer key falls inside, after "c" and before "d". The deleted
    // "c2" is still absent.
    EXPECT_EQ(Fetch(Key("c"), Key("d")).keys,
              (std::vector<std::string>{Key("c").ToString(), MakeTuple("c"s, "x"s).ToString(),
                                        Key("d").ToString()}));
}

TEST_F(VersionedKeyStoreIteratorTest, DuplicatesComeOncePerRecordInVersionOrder)
{
    // Set before the writes, because the two records below leave one user key with two live
    // records.
    checkOptions.allowDuplicates = true;
    // Written first but expected second, so the result cannot simply follow the order of writing.
    // Version 3:9 precedes 7:2 because the node is compared before the counter, even though 9 is
    // greater than 2.
    rig.PutRecord(RecordKind::Live, Key("k"), Version(7, 2), Version(7, 1), MakeTuple("newer"s));
    rig.PutRecord(RecordKind::Live, Key("k"), Version(3, 9), Version(3, 9), MakeTuple("older"s));
    const Result result = Fetch(Key("k"), Key("k"));
    EXPECT_EQ(result.keys, (std::vector<std::string>{Key("k").ToString(), Key("k").ToString()}));
    EXPECT_EQ(result.values, (std::vector<std::string>{MakeTuple("older"s).ToString(),
                                                       MakeTuple("newer"s).ToString()}));
}

TEST_F(VersionedKeyStoreIteratorTest, TheResultIsACopyThatOutlivesLaterWrites)
{
    SeedFiveKeys();
    // Reaches to "z" so that the key "g" written later would fall inside the range.
    KeyRangeQuery query(TupleRange(Key("a"), Key("z")));
    VersionedKeyStoreIterator iterator;
    VersionedKeyStoreIterator::FetchLiveRange(iterator, *rig.store, query);
    // Comes after the fetch and before the walk, so an iterator still reading from the store would
    // meet it.
    rig.PutRecord(RecordKind::Live, Key("g"), Version(4, 40), Version(4, 40), MakeTuple("g"s));
    std::uint64_t count = 0;
    for (; iterator.IsValid(); iterator.MoveNext())
    {
        ++count;
    }
    // The live keys "a" to "f" make six; the deletion "c2" and the late "g" are not among them.
    EXPECT_EQ(count, 6u);
}

} // namespace VersionedKeyStoreIteratorTestLocal
