#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdateIterator.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "Common/LogCapture.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "Support/V3/VersionedStoreRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace KeyStoreUpdateIteratorTestLocal {
using namespace std::string_literals;
using V3::KeyStoreUpdateIterator;
using V3::RecordKind;
namespace {

constexpr std::int64_t Ms = 1'000'000;

Version V(std::uint32_t node, std::uint64_t counter)
{
    return Version(node, counter);
}

// The text of a record's one-element user key.
std::string UserKeyText(const ConstTuple& recordKey)
{
    return V3::GetRecordUserKey(recordKey).Get(0).TextAsString();
}

// A clock the test sets; counts how often it was read.
class ManualClock : public KeyStoreUpdateIterator::SteadyClock
{
public:
    struct State
    {
        std::int64_t now = 0;
        int reads = 0;
    };

    explicit ManualClock(State& state)
        : state(state)
    {}

    std::int64_t Now() const override
    {
        ++state.reads;
        return state.now;
    }

private:
    State& state;
};

// What one walk gave: the record keys' texts, and how it ended.
struct Walk
{
    std::vector<std::string> keys;
    VersionVector progress;
    bool limitReached = false;
};

// Stored: node 1 writes (1:1) a and b, (1:2) c, (1:3) deletes d; node 2 writes (2:1) e and
// (2:2) f; node 3 writes (3:5) g.
class KeyStoreUpdateIteratorTest : public V3Test::VersionedLayoutTest
{
protected:
    KeyStoreUpdateIteratorTest()
    {
        Put(RecordKind::Live, "a", V(1, 1));
        Put(RecordKind::Live, "b", V(1, 1));
        Put(RecordKind::Live, "c", V(1, 2));
        Put(RecordKind::Deleted, "d", V(1, 3));
        Put(RecordKind::Live, "e", V(2, 1));
        Put(RecordKind::Live, "f", V(2, 2));
        Put(RecordKind::Live, "g", V(3, 5));
    }

    void Put(RecordKind kind, const std::string& key, const Version& version)
    {
        rig.PutRecord(kind, MakeTuple(key), version, version,
                      kind == RecordKind::Live ? MakeTuple("value of "s + key) : Tuple());
    }

    std::unique_ptr<KeyStoreUpdateIterator> Make(const VersionVector& from, const VersionVector& to,
                                                 std::uint64_t maxBytes = 0,
                                                 std::int64_t maxDurationMs = 0,
                                                 const std::vector<Tuple>& skipped = {})
    {
        return std::make_unique<KeyStoreUpdateIterator>(logger, *rig.store, from, to, maxBytes,
                                                        maxDurationMs, skipped,
                                                        std::make_unique<ManualClock>(clock));
    }

    // The user keys of the rest of the walk, with the iterator's state at its end.
    static Walk Finish(KeyStoreUpdateIterator& iterator)
    {
        Walk walk;
        for (; iterator.IsValid(); iterator.MoveNext())
        {
            EXPECT_FALSE(iterator.IsLimitReached());
            walk.keys.push_back(UserKeyText(iterator.GetKey()));
        }
        walk.progress = iterator.GetProgress();
        walk.limitReached = iterator.IsLimitReached();
        return walk;
    }

    Walk Run(const VersionVector& from, const VersionVector& to, std::uint64_t maxBytes = 0,
             const std::vector<Tuple>& skipped = {})
    {
        auto iterator = Make(from, to, maxBytes, 0, skipped);
        return Finish(*iterator);
    }

    Logger logger{"KeyStoreUpdateIteratorTest"};
    ManualClock::State clock;
};

using Keys = std::vector<std::string>;

TEST_F(KeyStoreUpdateIteratorTest, WalksEachNodeOfToBetweenFromAndTo)
{
    struct Case
    {
        const char* name;
        VersionVector from;
        VersionVector to;
        Keys keys;
        VersionVector progress;
    };
    const std::vector<Case> cases = {
        {"from equal to to", {V(1, 3), V(2, 2)}, {V(1, 3), V(2, 2)}, {}, {V(1, 3), V(2, 2)}},
        {"everything",
         {},
         {V(1, 3), V(2, 2), V(3, 5)},
         {"a", "b", "c", "d", "e", "f", "g"},
         {V(1, 3), V(2, 2), V(3, 5)}},
        {"from is exclusive, to inclusive", {V(1, 1)}, {V(1, 2)}, {"c"}, {V(1, 2)}},
        {"a node of to missing in from starts at 0",
         {V(1, 2)},
         {V(1, 3), V(2, 1)},
         {"d", "e"},
         {V(1, 3), V(2, 1)}},
        {"a node of from missing in to is dropped",
         {V(1, 1), V(2, 1), V(3, 1)},
         {V(2, 2)},
         {"f"},
         {V(2, 2)}},
        {"from ahead of to walks nothing and takes to",
         {V(1, 5), V(2, 0)},
         {V(1, 3), V(2, 1)},
         {"e"},
         {V(1, 3), V(2, 1)}},
        {"to beyond the stored versions", {V(3, 1)}, {V(3, 9), V(4, 7)}, {"g"}, {V(3, 5), V(4, 0)}},
        {"nodes walked in to's order, from's leftovers dropped",
         {V(0, 4), V(9, 1)},
         {V(2, 2), V(3, 5)},
         {"e", "f", "g"},
         {V(2, 2), V(3, 5)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Walk walk = Run(c.from, c.to);
        EXPECT_EQ(walk.keys, c.keys);
        EXPECT_EQ(walk.progress.ToString(), c.progress.ToString());
        EXPECT_FALSE(walk.limitReached);
    }
}

TEST_F(KeyStoreUpdateIteratorTest, ReturnsRecordKeysOfEveryKindWithTheirValues)
{
    // A record kept for snapshot 7, written by (2:3).
    const Tuple kept = MakeTuple(std::uint8_t{3}, std::uint32_t{7}, MakeTuple("k"s), V(2, 3),
                                 V(2, 1), std::uint8_t{1});
    rig.PutRecord(kept, MakeTuple("kept"s));

    auto iterator = Make({V(1, 2), V(2, 2)}, {V(1, 3), V(2, 3)});
    std::vector<std::pair<std::string, std::string>> seen;
    for (; iterator->IsValid(); iterator->MoveNext())
    {
        seen.emplace_back(iterator->GetKey().ToString(), iterator->GetValue().ToString());
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {V3::MakeRecordKey(RecordKind::Deleted, MakeTuple("d"s), V(1, 3), V(1, 3)).ToString(),
         "()"},
        {kept.ToString(), MakeTuple("kept"s).ToString()},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(iterator->GetUpdateKeys(), 2u);
}

TEST_F(KeyStoreUpdateIteratorTest, ByteBudgetEndsTheWalkOnlyWhereATransactionBegins)
{
    // A budget of one byte: every walk returns one whole transaction and resumes from progress.
    VersionVector from;
    const VersionVector to{V(1, 3), V(2, 2)};
    std::vector<Keys> pages;
    for (int walk = 0; walk < 10; ++walk)
    {
        auto iterator = Make(from, to, 1);
        const Walk page = Finish(*iterator);
        pages.push_back(page.keys);
        from = page.progress;
        if (!page.limitReached)
        {
            break;
        }
        // The node not reached yet keeps counter 0.
        EXPECT_EQ(page.progress.Size(), 2u);
    }
    // A walk that used its budget up reports the limit even when nothing is left: the last
    // page is empty.
    const std::vector<Keys> expected = {{"a", "b"}, {"c"}, {"d"}, {"e"}, {"f"}, {}};
    EXPECT_EQ(pages, expected);
    EXPECT_EQ(from.ToString(), to.ToString());

    // Once stopped, every later node stops at its first record: progress keeps from's values.
    const Walk stopped = Run({V(1, 0), V(2, 1), V(3, 2)}, {V(1, 3), V(2, 2), V(3, 5)}, 1);
    EXPECT_EQ(stopped.keys, (Keys{"a", "b"}));
    EXPECT_TRUE(stopped.limitReached);
    EXPECT_EQ(stopped.progress.ToString(), VersionVector({V(1, 1), V(2, 1), V(3, 2)}).ToString());
}

TEST_F(KeyStoreUpdateIteratorTest, TimeBudgetIsCheckedAtTransactionBoundariesOnly)
{
    LogCapture capture("KeyStoreUpdateIteratorTest", LogLevel::Debug);
    auto iterator = Make({}, {V(1, 3), V(2, 2)}, 0, 5);
    EXPECT_EQ(clock.reads, 1);
    ASSERT_TRUE(iterator->IsValid());

    // Past the budget inside the first transaction: it is finished first.
    clock.now = 5 * Ms;
    iterator->MoveNext();
    ASSERT_TRUE(iterator->IsValid());
    EXPECT_EQ(clock.reads, 1);
    // Exactly the budget is not beyond it.
    iterator->MoveNext();
    ASSERT_TRUE(iterator->IsValid());
    EXPECT_EQ(UserKeyText(iterator->GetKey()), "c");
    EXPECT_EQ(clock.reads, 2);

    clock.now = 7 * Ms + 999'999;
    iterator->MoveNext();
    EXPECT_FALSE(iterator->IsValid());
    EXPECT_TRUE(iterator->IsLimitReached());
    // Node 2's range stopped at its first record without a transaction's worth of walk.
    EXPECT_EQ(iterator->GetProgress().ToString(), VersionVector({V(1, 2), V(2, 0)}).ToString());
    EXPECT_EQ(clock.reads, 4);
    EXPECT_EQ(capture.Count(LogLevel::Debug, "KeyStoreUpdateIterator taking too much time "
                                             "7ms. updateKeys=4, skippedKeys=0"),
              1u);

    // A restart keeps the budget run out: the walk stops at its first record, a new version.
    iterator->MoveFirst();
    const Walk again = Finish(*iterator);
    EXPECT_EQ(again.keys, Keys{});
    EXPECT_TRUE(again.limitReached);
    EXPECT_EQ(again.progress.ToString(), VersionVector({V(1, 0), V(2, 0)}).ToString());
}

TEST_F(KeyStoreUpdateIteratorTest, SkippedRecordsMoveProgressAndMayEndTheWalk)
{
    // Every record of key c (1:2) and every deletion record (d at 1:3).
    const std::vector<Tuple> skipped = {MakeTuple(std::uint8_t{1}, MakeTuple("c"s)),
                                        MakeTuple(std::uint8_t{2})};
    auto iterator = Make({}, {V(1, 3)}, 0, 0, skipped);
    const Walk walk = Finish(*iterator);
    EXPECT_EQ(walk.keys, (Keys{"a", "b"}));
    EXPECT_EQ(walk.progress.ToString(), VersionVector({V(1, 3)}).ToString());
    EXPECT_EQ(iterator->GetSkippedKeys(), 2u);
    EXPECT_EQ(iterator->GetUpdateKeys(), 2u);

    // A skipped record that begins a transaction ends a walk whose budget ran out.
    const Walk stopped = Run({}, {V(1, 3)}, 1, skipped);
    EXPECT_EQ(stopped.keys, (Keys{"a", "b"}));
    EXPECT_TRUE(stopped.limitReached);
    EXPECT_EQ(stopped.progress.ToString(), VersionVector({V(1, 1)}).ToString());
}

TEST_F(KeyStoreUpdateIteratorTest, MoveFirstRestartsFromFrom)
{
    auto iterator = Make({V(1, 1)}, {V(1, 3), V(2, 2)}, 1);
    const Walk first = Finish(*iterator);
    ASSERT_TRUE(first.limitReached);
    iterator->MoveFirst();
    const Walk second = Finish(*iterator);
    EXPECT_EQ(second.keys, first.keys);
    EXPECT_EQ(second.keys, (Keys{"c"}));
    EXPECT_EQ(second.progress.ToString(), first.progress.ToString());
    // c, and d and e at which the two ranges stopped.
    EXPECT_EQ(iterator->GetUpdateKeys(), 3u);

    auto unlimited = Make({}, {V(2, 2)});
    const Walk all = Finish(*unlimited);
    unlimited->MoveFirst();
    EXPECT_EQ(Finish(*unlimited).keys, all.keys);
    EXPECT_EQ(unlimited->GetUpdateKeys(), 2u);
}

TEST(KeyStoreUpdateIteratorErrorsTest, ABrokenIndexRecordFailsTheWalk)
{
    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    const Logger logger("KeyStoreUpdateIteratorTest");
    // An index record of node 1 whose record is missing, and one of node 2 holding a tuple where
    // one raw byte belongs.
    V3Test::ConsistentMemStore rig;
    const Tuple orphan = V3::MakeVersionIndexKey(MakeTuple("x"s), V(1, 1), V(1, 1));
    const char live = 1;
    rig.store->Put(orphan.GetMemRange(), MemRange(&live, 1), std::nullopt);
    const Tuple wrongValue = V3::MakeVersionIndexKey(MakeTuple("y"s), V(2, 1), V(2, 1));
    const Tuple tupleValue = MakeTuple(std::uint8_t{1});
    rig.store->Put(wrongValue.GetMemRange(), tupleValue.GetMemRange(), std::nullopt);

    auto walk = [&](const VersionVector& to) {
        KeyStoreUpdateIterator iterator(logger, *rig.store, {}, to, 0, 0, {}, nullptr);
    };
    EXPECT_THROW(walk({V(1, 1)}), std::out_of_range);
    EXPECT_THROW(walk({V(2, 1)}), InvalidArgumentException);
}

} // namespace
} // namespace KeyStoreUpdateIteratorTestLocal
