/*
 * Checks when TimeoutRetryStrategy tries again, how long it waits, what it counts and logs, and
 * which error it ends with. The retry loop runs as a script on an actor, and the strategy reads
 * its time from the same virtual clock that drives the actor's waits, so attempt times can be
 * compared exactly. Start launches a loop and returns while it may still be waiting; Run also
 * moves time forward until the loop has ended. The script reports through the fixture's fields, so
 * a test that runs several loops has to call Reset in between, or the old done flag would make Run
 * stop at once.
 */
#include "ObjectStore/ObjectStoreScheduler/TimeoutRetryStrategy.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/LogCapture.h"
#include "Common/Time/TimeProvider.h"
#include "ObjectStore/Common/ErrorRetryPolicy.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace TimeoutRetryStrategyTestLocal {

using std::chrono::milliseconds;

// The actor system's virtual clock, as the strategy's steady clock.
class VirtualClock : public TimeProvider
{
public:
    // Keeps a reference, so the actor system has to outlive the clock.
    explicit VirtualClock(const TestActorSystem& system)
        : system(system)
    {}
    std::chrono::steady_clock::time_point Now() override
    {
        // Virtual time 0 is placed one hour after the clock's epoch, so subtracting some elapsed
        // time from an early moment still gives a positive time point. The strategy's results
        // depend on differences, which the offset does not change.
        return std::chrono::steady_clock::time_point(std::chrono::hours(1) +
                                                     milliseconds(system.Now()));
    }

private:
    const TestActorSystem& system;
};

// What one attempt does: throws the error or returns the value.
using Step = std::function<int()>;

template <typename E>
Step Throw()
{
    // The return after the throw is not reached; it gives the lambda an int result, without which
    // it would not convert to Step.
    return [] {
        THROW_EXCEPTION(E());
        return 0;
    };
}

Step Return(int value)
{
    return [value] { return value; };
}

// Runs AwaitExecute on a scripted actor over a list of attempts (the last one repeats), noting
// the virtual time of every attempt and the outcome.
class TimeoutRetryStrategyTest : public ::testing::Test
{
protected:
    TimeoutRetryStrategyTest()
    {
        owner = system.CreateActorOf(system.GetDefaultDispatcher(), "Owner",
                                     [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
    }

    // The budget is in milliseconds. The default policy retries just those errors that are marked
    // retriable; tests that want to rule out the policy as the reason for stopping pass
    // RetryAllErrors.
    TimeoutRetryStrategy Make(std::uint64_t budget,
                              std::shared_ptr<ObjectStore::ErrorRetryPolicy> policy =
                                  std::make_shared<ObjectStore::RetryOnlyRetriableErrors>())
    {
        return TimeoutRetryStrategy(budget, std::move(policy), clock);
    }

    // Starts the loop; AdvanceTime lets its waits pass.
    void Start(const TimeoutRetryStrategy& strategy, std::vector<Step> steps,
               const char* name = "PutObject")
    {
        // Steps and name are copied, because Start returns while the loop may still be waiting.
        // The strategy is captured by reference, so it has to live until done is set, and changes
        // made to it meanwhile reach the running loop.
        owner->Tell(std::make_unique<ScriptMessage>([=, this, &strategy](ResumableActor&) {
                        std::size_t next = 0;
                        try
                        {
                            result = strategy.AwaitExecute(
                                name, &stats,
                                [&] {
                                    // Noted before the step runs, so failing attempts are recorded
                                    // as well.
                                    attempts.push_back(system.Now());
                                    EXPECT_EQ(1u, stats.activeRequests);
                                    // Past the end of the list the last step is used again: with a
                                    // single step, attempt 5 still takes index 0. The list must
                                    // not be empty, since size() - 1 would wrap around and index 0
                                    // would not exist.
                                    const Step& step = steps[std::min(next, steps.size() - 1)];
                                    ++next;
                                    return step();
                                },
                                [this] { ++retries; });
                        }
                        catch (const std::exception& error)
                        {
                            const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
                            // Prefers the bare message of a wrapped exception, so tests can
                            // compare it exactly.
                            failure = wrapped != nullptr ? wrapped->GetWhat() : error.what();
                        }
                        // Holds after success and failure alike: the attempt's active count has to
                        // be given back on both ways out.
                        EXPECT_EQ(0u, stats.activeRequests);
                        // Set last, so that result or failure is in place once a test sees it.
                        done = true;
                    }),
                    nullptr);
        system.RunUntilIdle();
    }
    void Run(const TimeoutRetryStrategy& strategy, std::vector<Step> steps,
             const char* name = "PutObject")
    {
        Start(strategy, std::move(steps), name);
        // Steps of 1 ms keep the attempt times exact. The limit of 10000 steps turns a loop that
        // does not end into a failed assertion instead of a hang; the longest run here needs 1000
        // ms.
        for (int i = 0; i < 10000 && !done; ++i)
        {
            system.AdvanceTime(1);
        }
        ASSERT_TRUE(done);
    }
    // Clears the record of one run, but neither the stats nor the virtual time. Failure counts
    // therefore add up over several runs, and attempt times continue from the current time.
    void Reset()
    {
        attempts.clear();
        result.reset();
        failure.reset();
        retries = 0;
        done = false;
    }

    // Declared first because the clock and the owner actor are built from it, and so destroyed
    // last.
    TestActorSystem system;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>(system);
    ActorRef owner;
    OperationStats stats;
    std::vector<std::int64_t> attempts;
    // A finished run sets either this or failure. Comparing the optional with a plain value also
    // fails when it is empty.
    std::optional<int> result;
    std::optional<std::string> failure;
    // Counts calls of the loop's retry callback, which immediate retries after a connection reset
    // do not trigger.
    int retries = 0;
    bool done = false;
};

} // namespace TimeoutRetryStrategyTestLocal

using namespace TimeoutRetryStrategyTestLocal;

TEST_F(TimeoutRetryStrategyTest, DelaysDoubleFromTheFirstRetryUpToTheCap)
{
    // The budget of an hour is far above the longest delay, so it does not cut any of the values
    // below.
    const TimeoutRetryStrategy strategy = Make(3600000);
    const auto first = clock->Now();
    std::vector<std::int32_t> delays;
    // Attempt 0 and the sentinel below zero give no delay; attempt n gives 25 * 2^(n-1) ms up to
    // 10000. Attempt 9 gives 25 * 256 = 6400, and attempt 10 would give 12800 and is capped.
    for (std::int32_t attempt = 0; attempt <= 11; ++attempt)
    {
        delays.push_back(strategy.GetRetryDelay(first, attempt));
    }
    EXPECT_EQ(
        (std::vector<std::int32_t>{0, 25, 50, 100, 200, 400, 800, 1600, 3200, 6400, 10000, 10000}),
        delays);
    // Doubling this often would overflow any integer type, so the cap has to hold without
    // computing the full power.
    EXPECT_EQ(10000, strategy.GetRetryDelay(first, 1000000));
    EXPECT_EQ(0, strategy.GetRetryDelay(first, -1));
}

TEST_F(TimeoutRetryStrategyTest, DelayIsCutToTheRestOfTheBudget)
{
    const TimeoutRetryStrategy strategy = Make(1000);
    // Puts the clock well past the budget of 1000 ms. The budget still counts from the first
    // attempt passed in, as the case with elapsed 0 shows by getting all 1000 ms.
    system.AdvanceTime(5000);
    struct Case
    {
        std::int64_t elapsed;
        std::int32_t attempt;
        std::int32_t delay;
    };
    // The delay is the smaller of the doubled value and the budget left, and not below 0. Attempt
    // 5 would wait 400 ms, but after 990 ms only 10 remain. Attempt 1 wants 25: at 975 it fits
    // exactly, at 976 it is cut to 24. Past the budget, at 1500, the result is 0 and not negative.
    const std::vector<Case> cases = {
        {990, 5, 10}, {975, 1, 25}, {976, 1, 24}, {1000, 3, 0}, {1500, 3, 0}, {0, 11, 1000},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.delay,
                  strategy.GetRetryDelay(clock->Now() - milliseconds(c.elapsed), c.attempt))
            << c.elapsed << " " << c.attempt;
    }
}

TEST_F(TimeoutRetryStrategyTest, FailuresAreRetriedWithGrowingWaitsUntilOneSucceeds)
{
    LogCapture capture("TimeoutRetryStrategy", LogLevel::Debug);
    const TimeoutRetryStrategy strategy = Make(60000);
    const Step fail = Throw<ObjectStoreInaccessibleException>();
    Run(strategy, {fail, fail, fail, fail, Return(7)});
    EXPECT_EQ(7, result);
    // The waits are 0, 25, 50 and 100 ms, and their running sums give the attempt times.
    EXPECT_EQ((std::vector<std::int64_t>{0, 0, 25, 75, 175}), attempts);
    EXPECT_EQ(4u, stats.failedRequests);
    EXPECT_EQ(4, retries);

    std::vector<std::string> texts;
    for (const auto& record : capture.GetRecords())
    {
        texts.push_back(record.text);
    }
    // Guards the range of four records taken below, which would run past the end of a shorter
    // list.
    ASSERT_LE(4u, texts.size());
    EXPECT_EQ(
        (std::vector<std::string>{"Op 1: First retry", "Op 1: attemptedRetries=0. Retrying...",
                                  "PutObject opID 1 raised: Object store is not accessible.",
                                  "PutObject opID 1 retrying after 0ms..."}),
        std::vector<std::string>(texts.begin(), texts.begin() + 4));
    // This being the last record also shows that the successful fifth attempt logs nothing.
    EXPECT_EQ("PutObject opID 1 retrying after 100ms...", texts.back());
}

TEST_F(TimeoutRetryStrategyTest, TheBudgetEndsTheLoopWithTheLastFailure)
{
    LogCapture capture("TimeoutRetryStrategy", LogLevel::Debug);
    const TimeoutRetryStrategy strategy = Make(1000);
    // The first error differs from the repeated one, so the check below can tell that the loop
    // ends with the latest failure and not the first.
    Run(strategy, {Throw<ObjectStoreInaccessibleException>(), Throw<BucketNotFoundException>()});
    EXPECT_EQ("Bucket not found!", failure);
    // 0, 25, 50, 100, 200, 400 and the rest of the budget: 225 ms.
    EXPECT_EQ((std::vector<std::int64_t>{0, 0, 25, 75, 175, 375, 775, 1000}), attempts);
    // Seven retried attempts; the final failure is for the pipeline to count.
    EXPECT_EQ(7u, stats.failedRequests);
    EXPECT_EQ(7, retries);
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Op 1: Timeout | attemptedRetries=7"));
}

TEST_F(TimeoutRetryStrategyTest, OneAttemptWhenNothingMayBeRetried)
{
    struct Case
    {
        const char* what;
        std::uint64_t budget;
        bool enabled;
        std::shared_ptr<ObjectStore::ErrorRetryPolicy> policy;
        Step step;
        std::string failure;
    };
    const auto onlyRetriable = std::make_shared<ObjectStore::RetryOnlyRetriableErrors>();
    const auto all = std::make_shared<ObjectStore::RetryAllErrors>();
    // The first two cases use the policy that retries all errors, so the zero budget or the switch
    // must be what stops them. Cancellation and errors from outside the store end the loop even
    // under that policy.
    const std::vector<Case> cases = {
        {"budget 0", 0, true, all, Throw<ObjectStoreInaccessibleException>(),
         "Object store is not accessible."},
        {"disabled", 60000, false, all, Throw<ObjectStoreInaccessibleException>(),
         "Object store is not accessible."},
        {"policy refuses", 60000, true, onlyRetriable, Throw<ObjectNotFoundException>(),
         "Object not found!"},
        {"cancelled", 60000, true, all, Throw<ObjectStoreOperationCancelledException>(),
         "Operation was cancelled!"},
        {"not a store error", 60000, true, all,
         [] {
             THROW_EXCEPTION(std::runtime_error("stopped"));
             return 0;
         },
         "stopped"},
    };
    for (const Case& c : cases)
    {
        // Created anew per case, so the check for no records covers this run alone.
        LogCapture capture("TimeoutRetryStrategy", LogLevel::Debug);
        TimeoutRetryStrategy strategy = Make(c.budget, c.policy);
        strategy.enabled = c.enabled;
        Reset();
        // The second step would succeed, so an unwanted retry would show as a missing failure and
        // as a second attempt.
        Run(strategy, {c.step, Return(1)});
        EXPECT_EQ(1u, attempts.size()) << c.what;
        EXPECT_EQ(c.failure, failure) << c.what;
        EXPECT_EQ(0, retries) << c.what;
        EXPECT_TRUE(capture.GetRecords().empty()) << c.what;
    }
    // The stats are not cleared between cases, so this covers all of them: a failure that ends the
    // loop is not counted by the loop itself.
    EXPECT_EQ(0u, stats.failedRequests);
}

TEST_F(TimeoutRetryStrategyTest, CancellationAfterARetryEndsTheLoop)
{
    const TimeoutRetryStrategy strategy =
        Make(60000, std::make_shared<ObjectStore::RetryAllErrors>());
    // The first failure is retried and counted; the cancellation that follows ends the loop
    // uncounted, and the third step is not reached.
    Run(strategy, {Throw<ObjectStoreInaccessibleException>(),
                   Throw<ObjectStoreOperationCancelledException>(), Return(1)});
    EXPECT_EQ("Operation was cancelled!", failure);
    EXPECT_EQ(2u, attempts.size());
    EXPECT_EQ(1u, stats.failedRequests);
}

TEST_F(TimeoutRetryStrategyTest, ResetsAreRetriedAtOnceThreeTimesInARow)
{
    LogCapture capture("TimeoutRetryStrategy", LogLevel::Debug);
    TimeoutRetryStrategy strategy = Make(60000);
    strategy.enabled = false; // immediate reset retries happen whatever it says
    const Step reset = Throw<ObjectStoreConnectionResetException>();
    Run(strategy, {reset, reset, reset, Return(3)});
    EXPECT_EQ(3, result);
    // No wait, no failed request, no retry callback and no log record: immediate retries after a
    // reset leave no trace but the attempts themselves.
    EXPECT_EQ((std::vector<std::int64_t>{0, 0, 0, 0}), attempts);
    EXPECT_EQ(0u, stats.failedRequests);
    EXPECT_EQ(0, retries);
    EXPECT_TRUE(capture.GetRecords().empty());

    // A fourth reset in a row is final while retries are off.
    Reset();
    // The single step repeats, giving the first attempt and three immediate retries. The reset of
    // the fourth attempt then falls to the ordinary rules, which are switched off.
    Run(strategy, {reset});
    EXPECT_EQ(4u, attempts.size());
    EXPECT_EQ("Connection was reset, retrying on new connection.", failure);
}

TEST_F(TimeoutRetryStrategyTest, AnEndpointThatAlwaysResetsEndsWithinTheBudget)
{
    const TimeoutRetryStrategy strategy = Make(1000);
    const Step reset = Throw<ObjectStoreConnectionResetException>();
    Run(strategy, {reset});
    EXPECT_EQ("Connection was reset, retrying on new connection.", failure);
    // Three at once, then counted like other failures although the policy would refuse the flag:
    // waits 0, 25, 50, 100, 200, 400 and the 225 ms left.
    EXPECT_EQ((std::vector<std::int64_t>{0, 0, 0, 0, 0, 25, 75, 175, 375, 775, 1000}), attempts);
    // Of the 11 attempts, three fail with resets that are retried at once and uncounted, seven are
    // counted retries, and the last one ends the loop.
    EXPECT_EQ(7u, stats.failedRequests);
    EXPECT_EQ(7, retries);
}

TEST_F(TimeoutRetryStrategyTest, AnotherFailureStartsANewRowOfResets)
{
    const TimeoutRetryStrategy strategy = Make(60000);
    const Step reset = Throw<ObjectStoreConnectionResetException>();
    const Step fail = Throw<ObjectStoreInaccessibleException>();
    // The failure in the middle starts the count of resets again, so the next three are immediate
    // too. It is itself the first counted retry with a delay of 0, which keeps all eight attempts
    // at time 0. Without the new row, the fifth attempt's reset would be counted and
    // failedRequests would exceed 1.
    Run(strategy, {reset, reset, reset, fail, reset, reset, reset, Return(5)});
    EXPECT_EQ(5, result);
    EXPECT_EQ((std::vector<std::int64_t>{0, 0, 0, 0, 0, 0, 0, 0}), attempts);
    EXPECT_EQ(1u, stats.failedRequests);
}

TEST_F(TimeoutRetryStrategyTest, EachKindNumbersItsRunsFromOne)
{
    LogCapture capture("TimeoutRetryStrategy", LogLevel::Debug);
    const TimeoutRetryStrategy strategy = Make(60000);
    const Step fail = Throw<ObjectStoreInaccessibleException>();
    for (const char* name : {"GetObject", "GetObject", "PutObject"})
    {
        Reset();
        // One failure per run is needed, because the operation number appears in the messages
        // about retries.
        Run(strategy, {fail, Return(0)}, name);
    }
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "GetObject opID 1 raised: "));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "GetObject opID 2 raised: "));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "PutObject opID 1 raised: "));
    // PutObject is the third run of this strategy but has number 1, as the numbers are kept per
    // operation name.
    EXPECT_FALSE(capture.Contains(LogLevel::Debug, "PutObject opID 2"));
}

TEST_F(TimeoutRetryStrategyTest, ANewBudgetReachesALoopAlreadyWaiting)
{
    TimeoutRetryStrategy strategy = Make(60000);
    const Step fail = Throw<ObjectStoreInaccessibleException>();
    // Start and not Run, since the budget has to change while the loop is waiting.
    Start(strategy, {fail});
    system.AdvanceTime(100); // attempts at 0, 0, 25, 75; waiting 100 ms
    // At 100 ms the new budget is already spent. The wait in progress is not cut short: the
    // attempt at 175 still takes place, and its failure is then final. Under the old budget the
    // loop would have gone on to wait another 200 ms.
    strategy.SetMaxRetryTime(50);
    system.AdvanceTime(100);
    ASSERT_TRUE(done);
    EXPECT_EQ((std::vector<std::int64_t>{0, 0, 25, 75, 175}), attempts);
    EXPECT_EQ("Object store is not accessible.", failure);
}
