/*
 * Checks which key-range locks LockingManager grants, refuses, releases and reports, calling it
 * directly from one thread. Each test starts from an empty manager, takes locks on integer-keyed
 * intervals built by Interval(), and then judges the outcome by return values, ListLockedRanges,
 * HasActiveLocks or the state text. Set-up locks are asserted rather than expected, because the
 * later numbers hold only if each of them was granted. Several tests rely on the listing going
 * from the weakest lock type to the strongest.
 */
#include "KeyRangeLocking/LockingManager.h"

#include "Common/LogCapture.h"
#include "Common/Tuple/Tuple.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace LockingManagerTestLocal {

using KeyRangeLocking::LockedInterval;
using KeyRangeLocking::LockOwner;
using KeyRangeLocking::LockType;

// The position here is also the row and column in the conflict table below, so the order must stay
// ConcurrentRead to Exclusive. Nil is left out because it has a test of its own.
constexpr std::array<LockType, 5> Types = {LockType::ConcurrentRead, LockType::ConcurrentWrite,
                                           LockType::ProtectedRead, LockType::ProtectedWrite,
                                           LockType::Exclusive};

Tuple Key(std::uint64_t position)
{
    return MakeTuple(position);
}

// Both bounds belong to the interval: Interval(1, 1) locks exactly one key, and [10, 20] meets
// [20, 30] at key 20. The ordinal matters only where a conflict has to be chosen, so it defaults
// to 0.
LockedInterval Interval(std::uint64_t start, std::uint64_t end, LockOwner owner,
                        std::uint64_t ordinal = 0)
{
    return LockedInterval{owner, TupleRange(Key(start), Key(end)), ordinal};
}

// The manager with the logged lock of the derived managers in reach.
class Manager : public KeyRangeLocking::LockingManager<LockedInterval>
{
public:
    using LockingManager::Lock;
    // Takes no skip predicate, unlike Lock. The log test goes through here because DoLock is the
    // call whose records it compares.
    bool LockLogged(const LockedInterval& interval, LockType type)
    {
        return DoLock(interval, type);
    }
};

// Both owners have lock id 1 and differ in node id alone, so matching on the lock id by itself
// would mix them up.
const LockOwner OwnerA{7, 1};
const LockOwner OwnerB{8, 1};

TEST(LockingManagerTest, GrantsFollowTheConflictTableWithNoExemptionForTheOwner)
{
    // Rows: requested, columns: held, both ConcurrentRead .. Exclusive; 'x' conflicts.
    const std::array<std::string, 5> conflicts = {
        "....x", "..xxx", ".x.xx", ".xxxx", "xxxxx",
    };
    // The overlap is stated by hand instead of being computed, so the expectation does not depend
    // on the range code under test.
    struct Placement
    {
        std::uint64_t start;
        std::uint64_t end;
        bool overlaps;
    };
    // Held is [10, 20]; the request covers it, shares a bound, or misses it by one key.
    const std::vector<Placement> placements = {{10, 20, true}, {15, 16, true},  {20, 30, true},
                                               {0, 10, true},  {21, 30, false}, {0, 9, false}};
    for (std::size_t requested = 0; requested < Types.size(); ++requested)
    {
        for (std::size_t held = 0; held < Types.size(); ++held)
        {
            // The holder itself, another node, and the holder's node with another lock id. The
            // expected result does not look at the requester: an owner is refused over its own
            // conflicting lock too.
            for (const LockOwner& requester : {OwnerA, OwnerB, LockOwner{7, 2}})
            {
                for (const Placement& placement : placements)
                {
                    // A granted request stays in the manager, so each combination needs a fresh
                    // one to have exactly one held lock.
                    Manager manager;
                    ASSERT_TRUE(manager.Lock(Interval(10, 20, OwnerA), Types[held], {}));
                    // Example: ProtectedRead requested (row 2, ".x.xx") over ConcurrentWrite held
                    // (column 1) finds 'x', so [15, 16] is refused, while [21, 30] is granted
                    // because it does not overlap.
                    const bool expected =
                        !(placement.overlaps && conflicts[requested][held] == 'x');
                    const LockedInterval request =
                        Interval(placement.start, placement.end, requester);
                    EXPECT_EQ(manager.Lock(request, Types[requested], {}), expected)
                        << Types[requested] << " over " << Types[held] << " " << request;
                    // A refusal must leave nothing behind, and a grant adds an entry of its own
                    // even when owner and range equal the held ones.
                    EXPECT_EQ(manager.ListLockedRanges().size(), expected ? 2u : 1u);
                }
            }
        }
    }
}

TEST(LockingManagerTest, NilAndTypesAboveExclusive)
{
    Manager manager;
    // Nil must be granted without being recorded, so the description taken before the calls has to
    // match the one taken after them.
    const std::string before = manager.GetLockingStateDescription("State");
    EXPECT_TRUE(manager.Lock(Interval(1, 2, OwnerA), LockType::Nil, {}));
    EXPECT_TRUE(manager.LockLogged(Interval(1, 2, OwnerA), LockType::Nil));
    EXPECT_EQ(manager.GetLockingStateDescription("State"), before);
    try
    {
        // A plain EXPECT_THROW would check the type only; the message is checked as well, hence
        // the try block and the explicit failure after the call.
        manager.Lock(Interval(1, 2, OwnerA), static_cast<LockType>(6), {});
        ADD_FAILURE() << "type 6 taken";
    }
    catch (const std::out_of_range& error)
    {
        // The text comes from the standard library's bounds-checked std::array::at, so this
        // expectation depends on that library's wording.
        EXPECT_NE(std::string(error.what()).find("array::at"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(manager.HasActiveLocks(OwnerA));
}

TEST(LockingManagerTest, CanAcquireLockReportsTheSmallestOrdinalAndHonoursTheSkipPredicate)
{
    Manager manager;
    ASSERT_TRUE(manager.Lock(Interval(1, 5, OwnerA, 5), LockType::ConcurrentWrite, {}));
    ASSERT_TRUE(manager.Lock(Interval(4, 9, OwnerB, 5), LockType::ConcurrentRead, {}));
    // Starts at 6 because ProtectedRead conflicts with the ConcurrentWrite lock on [1, 5]; a start
    // of 5 would be refused. The ConcurrentRead lock on [4, 9] does not stand in its way.
    ASSERT_TRUE(manager.Lock(Interval(6, 9, OwnerB, 2), LockType::ProtectedRead, {}));
    const LockedInterval request = Interval(0, 10, LockOwner{9, 9});

    // The request [0, 10] overlaps all three locks and Exclusive conflicts with each, so the
    // ordinals 5, 5 and 2 alone decide which one is reported.
    auto [allowed, conflict] = manager.CanAcquireLock(LockType::Exclusive, request, {});
    EXPECT_FALSE(allowed);
    ASSERT_NE(conflict, nullptr);
    EXPECT_EQ(conflict->ordinal, 2u);

    // Equal ordinals: the bag that comes first (ConcurrentRead before ConcurrentWrite) wins.
    std::tie(allowed, conflict) = manager.CanAcquireLock(
        LockType::Exclusive, request, [](const LockedInterval& held) { return held.ordinal == 2; });
    ASSERT_NE(conflict, nullptr);
    // With ordinal 2 skipped, both candidates have ordinal 5, so the owner is what tells them
    // apart: OwnerB holds the ConcurrentRead one.
    EXPECT_EQ(conflict->owner, OwnerB);

    // Skipping every held lock allows the request and leaves no conflict to point to.
    // CanAcquireLock only asks: had this Exclusive been recorded, the ConcurrentRead check at the
    // end would fail.
    std::tie(allowed, conflict) = manager.CanAcquireLock(
        LockType::Exclusive, request, [](const LockedInterval&) { return true; });
    EXPECT_TRUE(allowed);
    EXPECT_EQ(conflict, nullptr);
    // ConcurrentRead meets only Exclusive locks.
    EXPECT_TRUE(manager.CanAcquireLock(LockType::ConcurrentRead, request, {}).first);
}

TEST(LockingManagerTest, UnlockByNodeAndByOwner)
{
    Manager manager;
    const LockOwner sameNode{OwnerA.nodeId, 2};
    ASSERT_TRUE(manager.Lock(Interval(1, 1, OwnerA), LockType::ConcurrentRead, {}));
    ASSERT_TRUE(manager.Lock(Interval(2, 2, OwnerA), LockType::Exclusive, {}));
    ASSERT_TRUE(manager.Lock(Interval(3, 3, sameNode), LockType::ProtectedWrite, {}));
    ASSERT_TRUE(manager.Lock(Interval(4, 4, OwnerB), LockType::ConcurrentWrite, {}));

    // Counts the intervals removed across lock types: [1, 1] ConcurrentRead and [2, 2] Exclusive.
    // The other lock id on the same node keeps its lock.
    EXPECT_EQ(manager.Unlock(OwnerA), 2u);
    EXPECT_FALSE(manager.HasActiveLocks(OwnerA));
    EXPECT_TRUE(manager.HasActiveLocks(sameNode));
    EXPECT_TRUE(manager.HasActiveLocks(NodeId(OwnerA.nodeId)));
    // Releasing an owner that holds nothing is no error and returns 0.
    EXPECT_EQ(manager.Unlock(OwnerA), 0u);

    ASSERT_TRUE(manager.Lock(Interval(5, 5, OwnerA), LockType::ConcurrentRead, {}));
    // The node form ignores the lock id, so it takes OwnerA's new [5, 5] together with sameNode's
    // [3, 3]. OwnerB's [4, 4] is the one left.
    EXPECT_EQ(manager.Unlock(NodeId(OwnerA.nodeId)), 2u);
    EXPECT_FALSE(manager.HasActiveLocks(NodeId(OwnerA.nodeId)));
    EXPECT_TRUE(manager.HasActiveLocks(OwnerB));
    EXPECT_EQ(manager.ListLockedRanges().size(), 1u);
}

TEST(LockingManagerTest, UnlockExactRangeRemovesOneIntervalPerCallStrongestFirst)
{
    Manager manager;
    const LockedInterval range = Interval(10, 20, OwnerA);
    ASSERT_TRUE(manager.Lock(range, LockType::ConcurrentRead, {}));
    // ConcurrentWrite does not conflict with itself, so the same owner can hold the same range
    // twice, and each grant needs an unlock of its own.
    ASSERT_TRUE(manager.Lock(range, LockType::ConcurrentWrite, {}));
    ASSERT_TRUE(manager.Lock(range, LockType::ConcurrentWrite, {}));
    ASSERT_TRUE(manager.Lock(Interval(10, 20, OwnerB), LockType::ConcurrentWrite, {}));

    // Neither a range that differs by one key nor another owner's interval is exact.
    EXPECT_FALSE(manager.UnlockExactRange(OwnerA, Key(10), Key(21)));
    EXPECT_FALSE(manager.UnlockExactRange(LockOwner{9, 9}, Key(10), Key(20)));
    // What OwnerA still holds after each call: first one ConcurrentWrite goes, then the other,
    // then the ConcurrentRead.
    const std::vector<std::vector<LockType>> remaining = {
        {LockType::ConcurrentRead, LockType::ConcurrentWrite},
        {LockType::ConcurrentRead},
        {},
    };
    for (const std::vector<LockType>& left : remaining)
    {
        EXPECT_TRUE(manager.UnlockExactRange(OwnerA, Key(10), Key(20)));
        std::vector<LockType> types;
        for (const auto& [interval, type] : manager.ListLockedRanges())
        {
            // OwnerB holds the same range with the same type and is filtered out here; its lock
            // must survive all the calls.
            if (interval.owner == OwnerA)
            {
                types.push_back(type);
            }
        }
        EXPECT_EQ(types, left);
    }
    EXPECT_FALSE(manager.UnlockExactRange(OwnerA, Key(10), Key(20)));
    EXPECT_TRUE(manager.HasActiveLocks(OwnerB));
}

TEST(LockingManagerTest, UnlockAllWithinRangeRemovesOverlappingIntervalsWholeAndOnlyTheOwners)
{
    Manager manager;
    ASSERT_TRUE(manager.Lock(Interval(1, 10, OwnerA), LockType::ConcurrentWrite, {}));
    ASSERT_TRUE(manager.Lock(Interval(6, 8, OwnerA), LockType::ConcurrentRead, {}));
    ASSERT_TRUE(manager.Lock(Interval(11, 12, OwnerA), LockType::ConcurrentRead, {}));
    ASSERT_TRUE(manager.Lock(Interval(1, 10, OwnerB), LockType::ConcurrentWrite, {}));

    // [5, 6] lies inside [1, 10] and touches [6, 8] at key 6, so both go, but it misses [11, 12].
    // Nothing is trimmed: no [1, 4] or [7, 10] remains of the first interval.
    EXPECT_EQ(manager.UnlockAllWithinRange(OwnerA, TupleRange(Key(5), Key(6))), 2u);
    const auto listed = manager.ListLockedRanges();
    ASSERT_EQ(listed.size(), 2u);
    // ConcurrentRead is listed before ConcurrentWrite, which fixes the two positions.
    EXPECT_EQ(listed[0].first, Interval(11, 12, OwnerA));
    EXPECT_EQ(listed[1].first, Interval(1, 10, OwnerB));
    EXPECT_EQ(manager.UnlockAllWithinRange(OwnerA, TupleRange(Key(5), Key(6))), 0u);
}

TEST(LockingManagerTest, ListAndStateDescriptionGoFromTheWeakestType)
{
    Manager manager;
    // The argument becomes the prefix of the heading, and an empty manager gets a sentence instead
    // of interval lines.
    EXPECT_EQ(manager.GetLockingStateDescription("Before operation"),
              "Before operation LockingManager state:\nNo locks acquired in locking manager");
    ASSERT_TRUE(manager.Lock(Interval(1, 1, LockOwner{7, 3}), LockType::Exclusive, {}));
    // Types without intervals get no line, and each interval entry ends with a space, which is
    // part of the compared text.
    EXPECT_EQ(
        manager.GetLockingStateDescription("P"),
        "P LockingManager state:\nExclusive intervals: Interval [(1), (1)] LockOwner NodeId: 7 "
        "LockId: 3 ");
    // Taken after the Exclusive lock, yet expected before it: the type sets the order, not the
    // time of the grant.
    ASSERT_TRUE(manager.Lock(Interval(2, 3, OwnerA), LockType::ConcurrentRead, {}));
    ASSERT_TRUE(manager.Lock(Interval(4, 5, OwnerB), LockType::ConcurrentRead, {}));
    EXPECT_EQ(manager.GetLockingStateDescription("P"),
              "P LockingManager state:"
              "\nConcurrentRead intervals: Interval [(2), (3)] LockOwner NodeId: 7 LockId: 1 "
              "Interval [(4), (5)] LockOwner NodeId: 8 LockId: 1 "
              "\nExclusive intervals: Interval [(1), (1)] LockOwner NodeId: 7 LockId: 3 ");
    const auto listed = manager.ListLockedRanges();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].second, LockType::ConcurrentRead);
    EXPECT_EQ(listed[0].first, Interval(2, 3, OwnerA));
    EXPECT_EQ(listed[1].first, Interval(4, 5, OwnerB));
    EXPECT_EQ(listed[2].second, LockType::Exclusive);
}

TEST(LockingManagerTest, LogsTheCallAndTheStateAtTraceAndTheResultAtDebug)
{
    Manager manager;
    {
        // Each capture lives in its own block, so this one is destroyed before the Debug capture
        // is created. The Exclusive lock taken here outlives the block and causes the refusal in
        // the next one.
        const LogCapture capture("LockingManager", LogLevel::Trace);
        EXPECT_TRUE(manager.LockLogged(Interval(1, 2, OwnerA), LockType::Exclusive));
        std::vector<std::string> texts;
        for (const LogCapture::Record& record : capture.GetRecords())
        {
            texts.push_back(record.text);
        }
        // The state text is expected as one record per line, so its heading and its body are
        // separate entries. The result is logged as 1 for granted and 0 for refused.
        const std::vector<std::string> expected = {
            "Lock called for NodeId: 7 LockId: 1 startKey (1) endKey (2) lock type Exclusive",
            "Before operation LockingManager state:",
            "No locks acquired in locking manager",
            "Lock result 1",
            "After operation LockingManager state:",
            "Exclusive intervals: Interval [(1), (2)] LockOwner NodeId: 7 LockId: 1 ",
        };
        EXPECT_EQ(texts, expected);
        // The list above compares texts without their levels, so the level of the result record is
        // checked here.
        EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Lock result 1"));
    }
    {
        const LogCapture capture("LockingManager", LogLevel::Debug);
        // Refused because [2, 3] shares key 2 with OwnerA's Exclusive [1, 2].
        EXPECT_FALSE(manager.LockLogged(Interval(2, 3, OwnerB), LockType::ConcurrentRead));
        EXPECT_EQ(manager.Unlock(OwnerA), 1u);
        // One record for two calls: at Debug the state and call records are absent, and Unlock
        // adds none. The assertion also guards the index below.
        ASSERT_EQ(capture.GetRecords().size(), 1u);
        EXPECT_EQ(capture.GetRecords()[0].text, "Lock result 0");
    }
}

} // namespace LockingManagerTestLocal
