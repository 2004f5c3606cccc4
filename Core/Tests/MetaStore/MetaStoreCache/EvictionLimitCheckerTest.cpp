#include "MetaStore/MetaStoreCache/EvictionLimitChecker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace {

// A clock the test moves by hand, so that the budget's outcome does not depend on the machine.
struct EvictionTestClock
{
    std::chrono::steady_clock::time_point now;

    EvictionLimitChecker::Clock Reader()
    {
        return [this] { return now; };
    }
    void PassTheBudget() { now += std::chrono::milliseconds(3); }
};

} // namespace

TEST(EvictionLimitCheckerTest, NoTimeLimitNeverStopsWhileThePredicateSaysGoOn)
{
    EvictionTestClock clock;
    EvictionLimitChecker checker(0, [] { return false; }, clock.Reader());
    checker.Start();
    for (int entry = 0; entry < 3; ++entry)
    {
        ASSERT_FALSE(checker.IsLimitReached());
        checker.OnProgress();
        clock.PassTheBudget();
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
    EXPECT_EQ(calls, 1);
}

TEST(EvictionLimitCheckerTest, TimeBudgetCountsOnlyAfterProgress)
{
    EvictionTestClock clock;
    EvictionLimitChecker checker(1, [] { return false; }, clock.Reader());
    checker.Start();
    clock.now += std::chrono::microseconds(1000);
    // Exactly the budget is not past it.
    checker.OnProgress();
    EXPECT_FALSE(checker.IsLimitReached());
    clock.PassTheBudget();
    EXPECT_TRUE(checker.IsLimitReached());
}

TEST(EvictionLimitCheckerTest, TimeBudgetIsSpentBeforeTheFirstEntryWithoutEffect)
{
    EvictionTestClock clock;
    EvictionLimitChecker checker(1, [] { return false; }, clock.Reader());
    checker.Start();
    clock.PassTheBudget();
    // The budget is used up, but a pass always handles its first entry.
    EXPECT_FALSE(checker.IsLimitReached());
    checker.OnProgress();
    EXPECT_TRUE(checker.IsLimitReached());
}

TEST(EvictionLimitCheckerTest, StartRenewsTheBudget)
{
    EvictionTestClock clock;
    EvictionLimitChecker checker(1, [] { return false; }, clock.Reader());
    checker.OnProgress();
    clock.PassTheBudget();
    EXPECT_TRUE(checker.IsLimitReached());
    checker.Start();
    EXPECT_FALSE(checker.IsLimitReached());
}

TEST(EvictionLimitCheckerTest, EmptyPredicateThrows)
{
    EvictionLimitChecker checker(1, std::function<bool()>());
    checker.Start();
    EXPECT_THROW(checker.IsLimitReached(), std::bad_function_call);
}
