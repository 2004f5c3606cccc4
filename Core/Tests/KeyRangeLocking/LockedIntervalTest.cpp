/*
 * Exercises the lock type conflict table, the text forms of locks, the overlap and equality rules
 * of closed key intervals, and the bag that holds such intervals in memory with an optional key
 * store behind it. The bag tests plug in a store that logs its commits into a vector owned by the
 * fixture, so a test can compare the intervals in memory with the writes that reached the store.
 * An added interval is committed on its own, while a bulk removal puts its deletes into one batch.
 * Memory changes before the store does, and the failure tests depend on that order.
 */
#include "Common/Tuple/Tuple.h"
#include "KeyRangeLocking/KeyRangeLocking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace LockedIntervalTestLocal {

using KeyRangeLocking::LockedInterval;
using KeyRangeLocking::LockOwner;
using KeyRangeLocking::LockType;
using Bag = KeyRangeLocking::LockedIntervalsBag<LockedInterval>;

// Goes through the stream operator of the type, so the tests check exactly what a log line would
// show.
template <typename T>
std::string Text(const T& value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

// The key of byte `offset` of file 1, as the byte-range locks build them.
Tuple Key(std::uint64_t offset)
{
    return MakeTuple(std::uint8_t{1}, offset);
}

// Both bounds are part of the interval, so equal start and end give an interval of one key. Calls
// that leave out the owner all get {1, 1}, and their results then compare equal whenever the
// bounds do.
LockedInterval Interval(std::uint64_t start, std::uint64_t end, LockOwner owner = {1, 1},
                        std::uint64_t ordinal = 0)
{
    return LockedInterval{owner, TupleRange(Key(start), Key(end)), ordinal};
}

// A key store that records each commit as the list of its puts ("+" key text) and deletes ("-"
// key text), and throws from Commit when told to, after recording it.
class RecordingStore : public TupleKeyStore
{
public:
    // Keeps puts and deletes in one list in call order, so a test can tell how many operations a
    // commit held and which keys they touched. The value of a put is dropped, and range operations
    // leave no trace in the list.
    class Batch : public TupleWriteBatch
    {
    public:
        void Put(const ConstTuple& key, const ConstTuple&) override
        {
            entries.push_back("+" + key.ToString());
        }
        void Delete(const ConstTuple& key) override { entries.push_back("-" + key.ToString()); }
        void Visit(const Visitor&) const override {}
        std::uint64_t GetSize() const override { return entries.size(); }
        void AddRange(const TupleRange&) override {}
        void DeleteRange(const TupleRange&) override {}

        std::vector<std::string> entries;
    };

    // Only a reference to the vector is kept, so the vector has to outlive the store and any bag
    // that owns the store.
    explicit RecordingStore(std::vector<std::vector<std::string>>& commits, bool fail = false)
        : commits(commits)
        , fail(fail)
    {}

    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override
    {
        return std::make_shared<Batch>();
    }
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override
    {
        // The cast is unchecked and relies on the batch coming from CreateWriteBatch of this
        // class. Recording before the throw lets a failed commit show up in the log as well.
        commits.push_back(static_cast<Batch&>(*batch).entries);
        if (fail)
        {
            throw std::runtime_error("store down");
        }
    }
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery&) const override
    {
        // There is nothing to iterate: the tests look at the bag through Visit and GetIntervals
        // and at the store through the commit log.
        return nullptr;
    }
    void Flush() override {}

private:
    std::vector<std::vector<std::string>>& commits;
    bool fail;
};

// A bag over a RecordingStore whose persisted key is (lock id, start key), so that each interval
// of the tests has a key of its own.
class LockingBagTest : public ::testing::Test
{
protected:
    // The conversion captures the fixture by pointer, so the bag must not outlive the test that
    // made it. A failing store throws from every Commit, not just the first.
    Bag MakeBag(bool failingStore = false)
    {
        return Bag(std::make_unique<RecordingStore>(commits, failingStore),
                   [this](const LockedInterval& interval) {
                       ++conversions;
                       // The start key is nested as one element: lock id 2 starting at offset 2
                       // becomes (2, (1, 2)). The node id is not part of the key, so intervals
                       // that differ only in node would share one.
                       return KeyValue(
                           MakeTuple(interval.owner.lockId, ConstTuple(interval.range.begin)),
                           Tuple());
                   });
    }

    // Returns the ids in the bag's current order, duplicates included, which lets tests check
    // order and content in one comparison.
    static std::vector<std::uint64_t> LockIds(const Bag& bag)
    {
        std::vector<std::uint64_t> ids;
        bag.Visit([&ids](const LockedInterval& interval) {
            ids.push_back(interval.owner.lockId);
            return Bag::VisitCondition::Continue;
        });
        return ids;
    }

    // One inner list per Commit call, so the outer size counts commits, not operations. GoogleTest
    // builds a new fixture for each test, so the log starts empty every time.
    std::vector<std::vector<std::string>> commits;
    int conversions = 0;
};

// The expected table is symmetric: ConcurrentWrite conflicts with ProtectedRead whichever of the
// two is held. ProtectedRead is compatible with itself, while ProtectedWrite and Exclusive are
// not.
TEST(LockingLockTypeTest, ConflictTableIsTheCompatibilityMatrix)
{
    constexpr LockType types[] = {LockType::ConcurrentRead, LockType::ConcurrentWrite,
                                  LockType::ProtectedRead, LockType::ProtectedWrite,
                                  LockType::Exclusive};
    // Rows requested, columns held, in the order of `types`; 1 marks a conflict.
    constexpr int expected[5][5] = {
        {0, 0, 0, 0, 1}, {0, 0, 1, 1, 1}, {0, 1, 0, 1, 1}, {0, 1, 1, 1, 1}, {1, 1, 1, 1, 1},
    };
    for (int row = 0; row < 5; ++row)
    {
        for (int column = 0; column < 5; ++column)
        {
            EXPECT_EQ(KeyRangeLocking::LockTypesConflict(types[row], types[column]),
                      expected[row][column] == 1)
                << Text(types[row]) << " over held " << Text(types[column]);
        }
    }
    // Nil and values above Exclusive never reach the table.
    EXPECT_THROW(KeyRangeLocking::LockTypesConflict(LockType::Nil, LockType::Exclusive),
                 std::out_of_range);
    EXPECT_THROW(KeyRangeLocking::LockTypesConflict(LockType::Exclusive, LockType::Nil),
                 std::out_of_range);
    // 6 is the first value past Exclusive, which is 5, so this checks the upper edge of the
    // accepted range.
    EXPECT_THROW(
        KeyRangeLocking::LockTypesConflict(static_cast<LockType>(6), LockType::ConcurrentRead),
        std::out_of_range);
}

// Values without a name print as empty text instead of throwing, unlike the conflict check, which
// rejects them.
TEST(LockingLockTypeTest, TextFormsOfTypesOwnersAndIntervals)
{
    const std::pair<int, std::string> names[] = {
        {0, "Nil"},
        {1, "ConcurrentRead"},
        {2, "ConcurrentWrite"},
        {3, "ProtectedRead"},
        {4, "ProtectedWrite"},
        {5, "Exclusive"},
        {6, ""},
        {255, ""},
    };
    for (const auto& [value, name] : names)
    {
        EXPECT_EQ(Text(static_cast<LockType>(value)), name) << value;
    }
    // The largest 32-bit and 64-bit values would expose a narrowed field or a signed conversion,
    // which would print -1.
    EXPECT_EQ(Text(LockOwner{4294967295u, 18446744073709551615ull}),
              "NodeId: 4294967295 LockId: 18446744073709551615");
    // The full text is "Interval [(1, 5), (1, 9)] LockOwner NodeId: 7 LockId: 42"; the ordinal
    // does not appear in it.
    EXPECT_EQ(Text(Interval(5, 9, {7, 42})), "Interval [" + Key(5).ToString() + ", " +
                                                 Key(9).ToString() +
                                                 "] LockOwner NodeId: 7 LockId: 42");
    // The leading std::uint8_t has to print as the number 1, not as a character.
    EXPECT_EQ(Key(5).ToString(), "(1, 5)");
}

TEST(LockingLockedIntervalTest, OverlapOfClosedIntervals)
{
    struct Case
    {
        std::uint64_t firstStart, firstEnd, secondStart, secondEnd;
        bool overlap;
    };
    // Two closed intervals overlap when each starts no later than the other ends. For 10-20 and
    // 20-30, 10 <= 30 and 20 <= 20 hold, so they overlap; for 10-20 and 21-30, 21 <= 20 fails.
    const Case cases[] = {
        {10, 20, 10, 20, true},  // itself
        {10, 20, 20, 30, true},  // only a shared bound
        {20, 30, 10, 20, true},  // the same, the other way round
        {10, 20, 21, 30, false}, // adjacent, no shared key
        {21, 30, 10, 20, false}, // the same, the other way round
        {10, 40, 20, 30, true},  // containment
        {20, 30, 10, 40, true},  // contained
        {10, 25, 20, 30, true},  // partial
        {5, 5, 5, 5, true},      // one key
        {5, 5, 6, 6, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(LockedInterval::Intersects(Interval(c.firstStart, c.firstEnd),
                                             Interval(c.secondStart, c.secondEnd)),
                  c.overlap)
            << c.firstStart << "-" << c.firstEnd << " / " << c.secondStart << "-" << c.secondEnd;
    }

    // Keys compare in the tuple order, not as bytes: 256 encodes longer than 255 yet sorts
    // after it, and a whole-file key (kind 2) sorts after every byte-range key (kind 1).
    EXPECT_FALSE(LockedInterval::Intersects(Interval(0, 255), Interval(256, 300)));
    const LockedInterval wholeFile{
        LockOwner{1, 1}, TupleRange(MakeTuple(std::uint8_t{2}), MakeTuple(std::uint8_t{2})), 0};
    // Even the largest offset stays below the whole-file key, because the first elements, 1 and 2,
    // already decide the order.
    EXPECT_FALSE(LockedInterval::Intersects(Interval(0, UINT64_MAX), wholeFile));
    // Min and Max sort below and above the ordinary elements, so this interval covers keys of both
    // kinds.
    const LockedInterval everything{
        LockOwner{1, 1}, TupleRange(MakeTuple(TupleElement::Min()), MakeTuple(TupleElement::Max())),
        0};
    EXPECT_TRUE(LockedInterval::Intersects(everything, wholeFile));
    EXPECT_TRUE(LockedInterval::Intersects(Interval(7, 8), everything));

    // A key that is a proper prefix of another sorts before it.
    const auto span = [](Tuple begin, Tuple end) {
        // The tuples passed in die when the lambda returns, so the result is usable only because
        // an interval holds its own copy of the key bytes.
        return LockedInterval{LockOwner{1, 1}, TupleRange(begin, end), 0};
    };
    const Tuple one = MakeTuple(std::uint8_t{1});
    const LockedInterval inside = span(MakeTuple(std::uint8_t{1}, std::uint8_t{5}),
                                       MakeTuple(std::uint8_t{1}, std::uint8_t{9}));
    // (1) sorts before (1, 5), so the one-key interval ends before the other begins. Stretching
    // its end to (2) below makes it cover (1, 5) to (1, 9).
    EXPECT_FALSE(LockedInterval::Intersects(span(one, one), inside));
    EXPECT_FALSE(LockedInterval::Intersects(inside, span(one, one)));
    EXPECT_TRUE(LockedInterval::Intersects(span(one, MakeTuple(std::uint8_t{2})), inside));
    EXPECT_TRUE(LockedInterval::Intersects(inside, span(one, MakeTuple(std::uint8_t{2}))));
}

// Equality needs the node id, the lock id and both bounds to match, whereas HasSameRange looks at
// the bounds alone.
TEST(LockingLockedIntervalTest, EqualityIsOwnerAndRangeNotOrdinal)
{
    EXPECT_EQ(Interval(1, 2, {3, 4}, 0), Interval(1, 2, {3, 4}, 99));
    EXPECT_NE(Interval(1, 2, {3, 4}), Interval(1, 2, {3, 5}));
    EXPECT_NE(Interval(1, 2, {3, 4}), Interval(1, 2, {4, 4}));
    EXPECT_NE(Interval(1, 2), Interval(1, 3));
    EXPECT_TRUE(LockedInterval::HasSameRange(Interval(1, 2, {3, 4}), Interval(1, 2, {8, 9})));
    EXPECT_FALSE(LockedInterval::HasSameRange(Interval(1, 2), Interval(0, 2)));

    // The interval owns its bytes: the copy stays valid after the original is gone.
    auto original = std::make_unique<LockedInterval>(Interval(1, 2));
    const LockedInterval copy = *original;
    // Frees the original before the comparison, so a copy that merely pointed at its bytes would
    // read released memory.
    original.reset();
    EXPECT_EQ(copy, Interval(1, 2));
}

TEST(LockingLockedIntervalTest, RangesAreEqualWhenBothBoundsAre)
{
    EXPECT_TRUE(TupleRange(Key(1), Key(2)) == TupleRange(Key(1), Key(2)));
    EXPECT_FALSE(TupleRange(Key(1), Key(2)) == TupleRange(Key(1), Key(3)));
    EXPECT_FALSE(TupleRange(Key(0), Key(2)) == TupleRange(Key(1), Key(2)));
    // A key that extends another is a different bound, though it shares its first bytes.
    const Tuple prefix = MakeTuple(std::uint8_t{1});
    // The ends are equal here, so the result hangs on the start bounds (1) and (1, 0) alone.
    EXPECT_FALSE(TupleRange(prefix, Key(2)) == TupleRange(Key(0), Key(2)));
    EXPECT_TRUE(TupleRange() == TupleRange());
}

TEST_F(LockingBagTest, InMemoryBagKeepsOrderAndDuplicatesAndNeverConverts)
{
    Bag bag;
    for (std::uint64_t id : {1, 2, 2, 3, 4})
    {
        // All five share node and range, so the two with lock id 2 are equal intervals, and the
        // bag must still keep both.
        bag.AddInterval(Interval(0, 10, {1, id}));
    }
    EXPECT_EQ(LockIds(bag), (std::vector<std::uint64_t>{1, 2, 2, 3, 4}));

    // Visit stops right after the first Stop.
    std::vector<std::uint64_t> seen;
    bag.Visit([&seen](const LockedInterval& interval) {
        seen.push_back(interval.owner.lockId);
        return interval.owner.lockId == 2 ? Bag::VisitCondition::Stop
                                          : Bag::VisitCondition::Continue;
    });
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 2}));

    // The first of two identical intervals goes; the others keep their order.
    EXPECT_TRUE(bag.RemoveFirstInterval(
        [](const LockedInterval& interval) { return interval.owner.lockId == 2; }));
    EXPECT_EQ(LockIds(bag), (std::vector<std::uint64_t>{1, 2, 3, 4}));
    // A false result means nothing matched and the bag is unchanged.
    EXPECT_FALSE(bag.RemoveFirstInterval([](const LockedInterval&) { return false; }));

    EXPECT_EQ(bag.RemoveAllIntervals(
                  [](const LockedInterval& interval) { return interval.owner.lockId % 2 == 1; }),
              2u);
    std::vector<std::uint64_t> rest = LockIds(bag);
    // RemoveAllIntervals may reorder the survivors, so only their set is compared here.
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::uint64_t>{2, 4}));
    EXPECT_EQ(conversions, 0);

    // Empty function objects fail when first called, and only then.
    Bag empty;
    EXPECT_NO_THROW(empty.Visit(Bag::Visitor()));
    EXPECT_THROW(bag.Visit(Bag::Visitor()), std::bad_function_call);
    EXPECT_THROW(bag.RemoveAllIntervals(Bag::RemovePred()), std::bad_function_call);
    EXPECT_THROW(bag.RemoveFirstInterval(Bag::RemovePred()), std::bad_function_call);
    // Both survivors are still there: the empty predicates threw on their first call, before
    // anything was removed.
    EXPECT_EQ(LockIds(bag).size(), 2u);
}

TEST_F(LockingBagTest, RemoveAllPartitionsAndDeletesInOneBatch)
{
    Bag bag = MakeBag();
    // Matches at 1, 3 and 4 among 0..5.
    for (std::uint64_t id = 0; id < 6; ++id)
    {
        bag.AddInterval(Interval(id, id, {1, id}));
    }
    ASSERT_EQ(commits.size(), 6u);
    // Ids start at 0, so the third commit belongs to id 2, and it holds that single put.
    EXPECT_EQ(commits[2], (std::vector<std::string>{"+(2, (1, 2))"}));
    // Drops the six adds so that the counts below cover removals only.
    commits.clear();

    EXPECT_EQ(bag.RemoveAllIntervals([](const LockedInterval&) { return false; }), 0u);
    // Without a match the store is not called at all, not even with an empty batch.
    EXPECT_TRUE(commits.empty());

    auto matches = [](const LockedInterval& interval) {
        return interval.owner.lockId == 1 || interval.owner.lockId == 3 ||
               interval.owner.lockId == 4;
    };
    EXPECT_EQ(bag.RemoveAllIntervals(matches), 3u);
    ASSERT_EQ(commits.size(), 1u);
    std::vector<std::string> deleted = commits[0];
    // The order of deletes inside the batch is not part of the contract checked here, so it is
    // sorted away.
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<std::string>{"-(1, (1, 1))", "-(3, (1, 3))", "-(4, (1, 4))"}));
    // The scan from both ends swaps the last survivor (5) into the first hole (1).
    EXPECT_EQ(LockIds(bag), (std::vector<std::uint64_t>{0, 5, 2}));
}

TEST_F(LockingBagTest, RemoveFirstDeletesOneKeyAndPrefilledIntervalsAreNotRewritten)
{
    // Intervals handed to the constructor enter memory without a commit, so the log is still empty
    // after construction.
    Bag bag = Bag(std::make_unique<RecordingStore>(commits),
                  [](const LockedInterval& interval) {
                      return KeyValue(MakeTuple(interval.owner.lockId), Tuple());
                  },
                  {Interval(0, 1, {1, 7}), Interval(0, 1, {1, 7})});
    EXPECT_TRUE(commits.empty());
    EXPECT_TRUE(bag.RemoveFirstInterval(
        [](const LockedInterval& interval) { return interval.owner.lockId == 7; }));
    // Both intervals match the predicate, yet one call commits one delete and takes one interval
    // out of memory.
    EXPECT_EQ(commits, (std::vector<std::vector<std::string>>{{"-(7)"}}));
    EXPECT_EQ(LockIds(bag), (std::vector<std::uint64_t>{7}));
}

TEST_F(LockingBagTest, StoreFailureKeepsTheChangeInMemoryAndReachesTheCaller)
{
    Bag bag = MakeBag(true);
    // The interval enters the bag before the commit throws, so the caller sees the exception and
    // the bag still holds it. The removal below follows the same order and leaves the bag empty.
    EXPECT_THROW(bag.AddInterval(Interval(1, 2, {1, 1})), std::runtime_error);
    EXPECT_EQ(LockIds(bag), (std::vector<std::uint64_t>{1}));
    EXPECT_THROW(bag.RemoveFirstInterval([](const LockedInterval&) { return true; }),
                 std::runtime_error);
    EXPECT_TRUE(LockIds(bag).empty());

    // A store without a conversion fails on the first persist, after the change in memory.
    Bag noConversion(std::make_unique<RecordingStore>(commits), Bag::ToKeyValue());
    EXPECT_THROW(noConversion.AddInterval(Interval(1, 2)), std::bad_function_call);
    EXPECT_EQ(noConversion.GetIntervals().size(), 1u);
}

// Covers move assignment onto a bag that already has content, and the state both bags are in
// afterwards.
TEST_F(LockingBagTest, MoveTakesTheStoreAlong)
{
    Bag source = MakeBag();
    source.AddInterval(Interval(1, 1, {1, 1}));
    Bag target;
    target.AddInterval(Interval(9, 9, {1, 9}));
    // Replaces the contents instead of merging them: interval 9 is gone, and the target now writes
    // to the store the source had.
    target = std::move(source);
    EXPECT_EQ(LockIds(target), (std::vector<std::uint64_t>{1}));
    EXPECT_TRUE(target.IsPersisted());
    target.AddInterval(Interval(2, 2, {1, 2}));
    // One commit came from the source before the move and one from the target after it, both into
    // the same log.
    EXPECT_EQ(commits.size(), 2u);
    // The source is left empty and without a store.
    EXPECT_FALSE(source.IsPersisted());
    // A moved-from bag remains usable as a purely in-memory one, so this add leaves the commit
    // count at 2.
    source.AddInterval(Interval(3, 3, {1, 3}));
    EXPECT_EQ(commits.size(), 2u);
}

} // namespace LockedIntervalTestLocal
