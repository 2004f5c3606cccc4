/*
 * Checks which lock requests a lock table grants, what a release removes and which level it
 * reports for a client lock. The tests build intervals for handles of one node, pass them to Lock,
 * and then read ListLockedRanges or GetPrivilegeLevel to see what was kept. Byte ranges and whole
 * files share the table but have separate keys, so a lock of one form does not meet a lock of the
 * other. The key stack version must be in force before an interval is built, which the fixture's
 * first member takes care of.
 */
#include "FileSystem/Locking/AppLocksManager.h"

#include "Common/ScopedKeyStackVersion.h"
#include "FileSystem/Locking/FileLockKeys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace AppLocksManagerTestLocal {

using KeyRangeLocking::LockedInterval;
using KeyRangeLocking::LockOwner;
using KeyRangeLocking::LockType;

// Two handles of this node.
const LockOwner HandleA{7, 1};
const LockOwner HandleB{7, 2};

class AppLocksManagerTest : public ::testing::Test
{
protected:
    // Bytes first to last of the file, both inclusive.
    LockedInterval Bytes(std::uint64_t first, std::uint64_t last, const LockOwner& owner) const
    {
        // Turns the inclusive last byte into a length: bytes 10 to 20 give 20 - 10 + 1 = 11. The
        // span from 0 to the largest offset cannot be written this way, because its length would
        // wrap to 0.
        return MakeByteRangeInterval(owner, file, first, last - first + 1);
    }

    // Declared first so that the key version is set before the other members are built and is
    // restored after they are destroyed.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    const FileId file{7, 100};
    const FileId otherFile{7, 101};
    AppLocksManager locks;
};

TEST_F(AppLocksManagerTest, ProtectedReadUnderTheOwnersProtectedWriteOnly)
{
    struct Case
    {
        const char* name;
        // Held by the other handle on [25, 30], Nil for none.
        LockType otherHolds;
        bool granted;
    };
    for (const Case& c : std::vector<Case>{
             {"alone", LockType::Nil, true},
             {"beside a compatible lock", LockType::ConcurrentRead, true},
             {"beside a second reader", LockType::ProtectedRead, true},
             // The other handle's ConcurrentWrite conflicts with ProtectedRead where they meet.
             {"over another handle's ConcurrentWrite", LockType::ConcurrentWrite, false},
         })
    {
        // A new manager for each row, since locks kept from the row before would change the
        // answer.
        AppLocksManager manager;
        ASSERT_TRUE(manager.Lock(Bytes(10, 20, HandleA), LockType::ProtectedWrite));
        // A Nil lock is granted but leaves no entry, so the first row needs no branch of its own.
        ASSERT_TRUE(manager.Lock(Bytes(25, 30, HandleB), c.otherHolds));
        // The request meets the handle's own ProtectedWrite on 15 to 20 and the other handle's
        // lock on 25 to 30. The first is exempt, the second must still be compatible.
        EXPECT_EQ(manager.Lock(Bytes(15, 30, HandleA), LockType::ProtectedRead), c.granted)
            << c.name;
        // A refused request must leave nothing behind: the ConcurrentWrite row ends with the 2
        // locks it started with, the ProtectedRead row with 3.
        EXPECT_EQ(manager.ListLockedRanges().size(),
                  (c.otherHolds == LockType::Nil ? 1u : 2u) + (c.granted ? 1u : 0u))
            << c.name;
    }

    // No exemption for other types, nor under another handle's ProtectedWrite.
    ASSERT_TRUE(locks.Lock(Bytes(10, 20, HandleA), LockType::ProtectedWrite));
    EXPECT_FALSE(locks.Lock(Bytes(15, 30, HandleA), LockType::ProtectedWrite));
    EXPECT_FALSE(locks.Lock(Bytes(15, 30, HandleA), LockType::ConcurrentWrite));
    EXPECT_FALSE(locks.Lock(Bytes(15, 30, HandleB), LockType::ProtectedRead));
    // Granted although the same handle already holds bytes of this file. The refusals below show
    // that the exemption does not reach a handle's own Exclusive lock, not even for ProtectedRead.
    ASSERT_TRUE(locks.Lock(MakeWholeFileInterval(HandleA, file), LockType::Exclusive));
    EXPECT_FALSE(locks.Lock(MakeWholeFileInterval(HandleA, file), LockType::Exclusive));
    EXPECT_FALSE(locks.Lock(MakeWholeFileInterval(HandleA, file), LockType::ConcurrentRead));
    EXPECT_FALSE(locks.Lock(MakeWholeFileInterval(HandleA, file), LockType::ProtectedRead));
}

TEST_F(AppLocksManagerTest, SharedWritersKeepProtectedReadOut)
{
    ASSERT_TRUE(locks.Lock(MakeWholeFileInterval(HandleA, file), LockType::ConcurrentWrite));
    ASSERT_TRUE(locks.Lock(MakeWholeFileInterval(HandleB, file), LockType::ConcurrentWrite));
    EXPECT_FALSE(locks.Lock(MakeWholeFileInterval(LockOwner{7, 3}, file), LockType::ProtectedRead));
    // Byte ranges and other files do not meet the whole-file key.
    EXPECT_TRUE(locks.Lock(Bytes(0, 100, LockOwner{7, 3}), LockType::Exclusive));
    EXPECT_TRUE(locks.Lock(MakeWholeFileInterval(LockOwner{7, 3}, otherFile), LockType::Exclusive));
}

TEST_F(AppLocksManagerTest, UnlockExactRangeTakesTheWriteLockBeforeTheReadLockOfTheExemption)
{
    const LockedInterval range = Bytes(10, 20, HandleA);
    ASSERT_TRUE(locks.Lock(range, LockType::ProtectedWrite));
    ASSERT_TRUE(locks.Lock(range, LockType::ProtectedRead));
    // Both locks cover the same range, so one call removes just one of them. The write lock has to
    // go first: the read lock was granted under it and can stand alone.
    EXPECT_TRUE(locks.UnlockExactRange(HandleA, range.range.begin, range.range.end));
    ASSERT_EQ(locks.ListLockedRanges().size(), 1u);
    EXPECT_EQ(locks.ListLockedRanges()[0].second, LockType::ProtectedRead);
    EXPECT_TRUE(locks.UnlockExactRange(HandleA, range.range.begin, range.range.end));
    EXPECT_FALSE(locks.HasActiveLocks(HandleA));
}

TEST_F(AppLocksManagerTest, PrivilegeLevelOnExactlyTheClientLocksFileAndRange)
{
    const ClientLock wholeFile{file, std::nullopt};
    const ClientLock bytes{file, std::make_pair(std::uint64_t{10}, std::uint64_t{20})};
    EXPECT_EQ(locks.GetPrivilegeLevel(wholeFile), LockType::Nil);

    ASSERT_TRUE(locks.Lock(Bytes(10, 20, HandleB), LockType::ConcurrentRead));
    ASSERT_TRUE(locks.Lock(Bytes(10, 20, HandleA), LockType::ProtectedRead));
    // Differs from the queried range by its last byte only, so it must not count for 10 to 20
    // although it covers them.
    ASSERT_TRUE(locks.Lock(Bytes(10, 21, HandleB), LockType::ProtectedRead));
    ASSERT_TRUE(locks.Lock(MakeWholeFileInterval(HandleA, otherFile), LockType::Exclusive));
    // Neither the byte ranges nor another file's lock count for the whole file.
    EXPECT_EQ(locks.GetPrivilegeLevel(wholeFile), LockType::Nil);
    // The strongest of the exact range, whichever handle holds it.
    EXPECT_EQ(locks.GetPrivilegeLevel(bytes), LockType::ProtectedRead);
    EXPECT_EQ(locks.GetPrivilegeLevel(
                  ClientLock{file, std::make_pair(std::uint64_t{11}, std::uint64_t{20})}),
              LockType::Nil);

    ASSERT_TRUE(locks.Lock(MakeWholeFileInterval(HandleA, file), LockType::ConcurrentRead));
    ASSERT_TRUE(locks.Lock(MakeWholeFileInterval(HandleB, file), LockType::ConcurrentWrite));
    EXPECT_EQ(locks.GetPrivilegeLevel(wholeFile), LockType::ConcurrentWrite);
    // Drops the handle's locks on every range at once. On 10 to 20 the other handle's
    // ConcurrentRead is left, so the level falls from ProtectedRead to ConcurrentRead.
    locks.Unlock(HandleA);
    EXPECT_EQ(locks.GetPrivilegeLevel(bytes), LockType::ConcurrentRead);
    EXPECT_EQ(locks.GetPrivilegeLevel(
                  ClientLock{file, std::make_pair(std::uint64_t{10}, std::uint64_t{21})}),
              LockType::ProtectedRead);
}

} // namespace AppLocksManagerTestLocal
