/*
 * Checks that a user's last activity time reaches the metadata store once per period, and what
 * happens when the store fails. Each test makes a tracker whose clock reads the fixture's `now`,
 * moves that clock, calls Update and compares the tracker's own last update with the time that
 * Stored reads back. The clock and the last update are in microseconds, the stored value in
 * milliseconds. The period is shared by all trackers, so the fixture restores it around each test.
 */
#include "FileSystem/Client/UserActivityTracker.h"

#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ScopedFilespaceVersion.h"
#include "DevSupport/DebugPointManager.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"
#include "Metadata/KvHelpers/UserActivityKvHelper.h"
#include "Metadata/ManagerStoreTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace UserActivityTrackerTestLocal {

// In microseconds, the unit of the tracker's clock.
constexpr std::int64_t Second = 1000000;
// 2023-11-14 22:13:20.123456 UTC, in microseconds.
constexpr std::int64_t Start = 1700000000123456;

// The tracker of user "alice"/"corp" number 7 over the client metadata store, on a clock the test
// moves; every call runs on the store owner's fiber, as the file-system actor's calls do.
class UserActivityTrackerTest : public ::testing::Test
{
protected:
    void SetUp() override { UserActivityTracker::RestoreDefaultThreshold(); }
    // The condition lives in a process-wide instance and the reduced period outlasts the tracker,
    // so both are put back here; otherwise later tests would run with 10 seconds instead of 1800.
    void TearDown() override
    {
        DebugPointManager::Instance().ResetCondition("UserActivity.ReduceThreshold");
        UserActivityTracker::RestoreDefaultThreshold();
    }

    // The clock captures the fixture and reads `now` at each call, so a test can move time after
    // the tracker is made. The tracker must not outlive the fixture.
    UserActivityTracker MakeTracker(const ActorRef& store)
    {
        return UserActivityTracker(store, "alice", "corp", 7, 3, [this] { return now; });
    }

    void Update(UserActivityTracker& tracker)
    {
        world.OnOwner([&] { tracker.UpdateLastActivity(); });
    }

    // The stored activity times, milliseconds, of every user.
    std::vector<std::uint64_t> Stored()
    {
        return world.OnOwner([this] {
            std::vector<std::uint64_t> times;
            const auto iterator =
                world.Store().GetIterator(KeyRangeQuery::FromRange(MakeUserActivityRange()));
            for (; iterator->IsValid(); iterator->MoveNext())
            {
                // The range covers every user, so this also fails if a record under another key
                // turns up.
                EXPECT_EQ(TupleBytesOf(iterator->GetKey()),
                          TupleBytesOf(MakeUserActivityKey("alice", "corp", 7)));
                times.push_back(iterator->GetValue().Get(0).GetWord());
            }
            return times;
        });
    }

    static std::string TupleBytesOf(const ConstTuple& tuple)
    {
        return std::string(tuple.GetData(), tuple.GetSize());
    }

    // Declared before the world, so the version is in force while the world is built and until it
    // is destroyed.
    ScopedFilespaceVersion version{FilespaceVersion::V10};
    MetadataTest::ManagerStore world{FilespaceVersion::V10};
    std::int64_t now = Start;
};

// The store drops the last three digits of the clock, 1700000000123456 to 1700000000123, while
// GetLastUpdate keeps the full value.
TEST_F(UserActivityTrackerTest, WritesMillisecondsOncePerPeriod)
{
    UserActivityTracker tracker = MakeTracker(world.client.actor);
    EXPECT_TRUE(Stored().empty());
    {
        LogCapture capture("UserActivityTracker");
        Update(tracker);
        EXPECT_TRUE(capture.Contains(LogLevel::Trace, "Last Activity updated at 1700000000123"));
    }
    EXPECT_EQ(Stored(), std::vector<std::uint64_t>{1700000000123u});
    EXPECT_EQ(tracker.GetLastUpdate(), Start);

    // One microsecond short of the 1800 second period, so nothing is written.
    now = Start + 1800 * Second - 1;
    Update(tracker);
    EXPECT_EQ(Stored(), std::vector<std::uint64_t>{1700000000123u});
    EXPECT_EQ(tracker.GetLastUpdate(), Start);

    // The limit is inclusive: exactly 1800 seconds after the last update the call writes, and the
    // stored time grows by 1800000.
    now = Start + 1800 * Second;
    Update(tracker);
    EXPECT_EQ(Stored(), std::vector<std::uint64_t>{1700001800123u});
    EXPECT_EQ(tracker.GetLastUpdate(), now);
}

// The last update is held by the tracker and not taken from the store. The second tracker starts
// without one and writes after only one second, over the same key, so a single time remains.
TEST_F(UserActivityTrackerTest, FirstCallOfANewTrackerAlwaysWrites)
{
    UserActivityTracker first = MakeTracker(world.client.actor);
    Update(first);
    now += Second;
    UserActivityTracker restarted = MakeTracker(world.client.actor);
    Update(restarted);
    EXPECT_EQ(Stored(), std::vector<std::uint64_t>{1700000001123u});
}

TEST_F(UserActivityTrackerTest, DebugConditionReducesThePeriodForGood)
{
    UserActivityTracker tracker = MakeTracker(world.client.actor);
    // Set but not asked while debug points are disabled.
    DebugPointManager::Instance().SetCondition("UserActivity.ReduceThreshold");
    // Debug points may already be enabled when the test starts, and then the disabled case cannot
    // be shown. While they are disabled the condition has no effect: ten seconds later the period
    // is still 1800 and nothing is written.
    if (!DebugPointManager::IsEnabled())
    {
        Update(tracker);
        now += 10 * Second;
        Update(tracker);
        EXPECT_EQ(tracker.GetLastUpdate(), Start);
        EXPECT_EQ(UserActivityTracker::GetThresholdSeconds(), 1800);
        DebugPointManager::Enable();
    }
    Update(tracker);
    EXPECT_EQ(UserActivityTracker::GetThresholdSeconds(), 10);
    // Read back rather than computed, because the clock and the tracker's history differ depending
    // on whether the block above ran.
    const std::int64_t written = tracker.GetLastUpdate();

    // The reduction sticks: with the condition gone the period stays at 10 seconds, as the two
    // calls on either side of the limit show.
    DebugPointManager::Instance().ResetCondition("UserActivity.ReduceThreshold");
    now = written + 10 * Second - 1;
    Update(tracker);
    EXPECT_EQ(tracker.GetLastUpdate(), written);
    now = written + 10 * Second;
    Update(tracker);
    EXPECT_EQ(tracker.GetLastUpdate(), now);
    EXPECT_EQ(Stored(), std::vector<std::uint64_t>{static_cast<std::uint64_t>(now / 1000)});
}

// A key store whose commits fail while `failCommits` is set.
class FlakyStoreActor final : public CallableActor<TupleKeyStore>
{
public:
    // The flag is shared with the test, which flips it while the actor system owns the store.
    explicit FlakyStoreActor(std::shared_ptr<bool> failCommits)
        : failCommits(std::move(failCommits))
    {}

    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override
    {
        return store.CreateWriteBatch();
    }
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override
    {
        // Throws before the count and the inner store are touched, so `commits` counts the batches
        // that were passed on.
        if (*failCommits)
        {
            THROW_EXCEPTION(InvalidStateException("disk full"));
        }
        ++commits;
        store.Commit(std::move(batch));
    }
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override
    {
        return store.GetIterator(query);
    }
    void Flush() override {}

    // Static because the test holds an ActorRef and not the object; the test must set it to zero
    // itself.
    static inline int commits = 0;

private:
    std::shared_ptr<bool> failCommits;
    TupleMemKeyStore store;
};

TEST_F(UserActivityTrackerTest, StoreFailureFailsTheCallAndKeepsLastUpdate)
{
    auto failCommits = std::make_shared<bool>(false);
    FlakyStoreActor::commits = 0;
    const ActorRef flaky = world.system.CreateActorOf(
        world.system.GetDefaultDispatcher(), "FlakyStore",
        [failCommits] { return std::make_unique<FlakyStoreActor>(failCommits); });
    UserActivityTracker tracker = MakeTracker(flaky);
    Update(tracker);
    EXPECT_EQ(FlakyStoreActor::commits, 1);

    *failCommits = true;
    // The period has just run out, so the tracker does attempt a commit and meets the failure.
    now = Start + 1800 * Second;
    EXPECT_THROW(Update(tracker), InvalidStateException);
    // The last update moves only after a successful commit; had it moved here, the activity would
    // go unrecorded for another 1800 seconds.
    EXPECT_EQ(tracker.GetLastUpdate(), Start);

    // The very next operation tries again, without waiting for another period.
    *failCommits = false;
    now += Second;
    Update(tracker);
    EXPECT_EQ(FlakyStoreActor::commits, 2);
    EXPECT_EQ(tracker.GetLastUpdate(), now);
    world.system.StopActor(flaky, 10);
}

// No clock is passed, so the constructor's default applies; the empty reference is refused at
// construction, not at the first update.
TEST_F(UserActivityTrackerTest, RefusesAnEmptyStore)
{
    EXPECT_THROW(UserActivityTracker(ActorRef(), "a", "b", 1, 2), InvalidArgumentException);
}

} // namespace UserActivityTrackerTestLocal
