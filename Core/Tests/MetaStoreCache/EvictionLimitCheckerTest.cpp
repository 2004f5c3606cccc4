/*
 * Checks when an eviction pass must stop, by its predicate or by its time budget in milliseconds.
 * Start begins the budget, OnProgress reports a handled entry, and IsLimitReached asks whether to
 * stop.
 */
#include "MetaStore/MetaStoreCache/EvictionLimitChecker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

// Sleeps past a 1 ms budget for certain.
void SleepPastEvictionBudget()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
}

} // namespace

TEST(EvictionLimitCheckerTest, NoTimeLimitNeverStopsWhileThePredicateSaysGoOn)
{
    // A budget of 0 means no time limit: three sleeps of 3 ms do not stop the pass.
    EvictionLimitChecker checker(0, [] { return false; });
    checker.Start();
    for (int entry = 0; entry < 3; ++entry)
    {
        ASSERT_FALSE(checker.IsLimitReached());
        checker.OnProgress();
        SleepPastEvictionBudget();
    }
    EXPECT_FALSE(checker.IsLimitReached());
}

TEST(EvictionLimitCheckerTest, PredicateStopsBeforeTheFirstEntry)
{
    int calls = 0;
    EvictionLimitChecker checker(1, [&calls] {
        ++calls;
        return true;
    });
    checker.Start();
    EXPECT_TRUE(checker.IsLimitReached());
    // The predicate is asked once per check, even before any progress.
    EXPECT_EQ(calls, 1);
}

TEST(EvictionLimitCheckerTest, TimeBudgetCountsOnlyAfterProgress)
{
    EvictionLimitChecker checker(1, [] { return false; });
    checker.Start();
    SleepPastEvictionBudget();
    // The budget is used up, but a pass always handles its first entry.
    EXPECT_FALSE(checker.IsLimitReached());
    checker.OnProgress();
    EXPECT_TRUE(checker.IsLimitReached());
}

TEST(EvictionLimitCheckerTest, StartRenewsTheBudget)
{
    // One second is far longer than the test takes, so the outcome does not hang on timing.
    EvictionLimitChecker checker(1000, [] { return false; });
    checker.OnProgress();
    checker.Start();
    EXPECT_FALSE(checker.IsLimitReached());
}

TEST(EvictionLimitCheckerTest, EmptyPredicateThrows)
{
    EvictionLimitChecker checker(1, std::function<bool()>());
    checker.Start();
    // The constructor and Start accept an empty predicate; the first check calls it and throws.
    EXPECT_THROW(checker.IsLimitReached(), std::bad_function_call);
}
