/*
 * Checks the delays in milliseconds that successive NextDelay calls on one ExponentialBackOff
 * return. A delay is drawn at random from the upper half of a bound that starts at the first
 * constructor argument and doubles per call until the second argument caps it. The third argument
 * limits the number of growing attempts, and 0 means no limit. Because of the random part, most
 * checks test ranges instead of exact values.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/ExponentialBackoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>

using namespace std::chrono_literals;

TEST(ExponentialBackOffTest, DelaysDoubleWithJitterThenStayAtTheMaximum)
{
    std::set<std::int64_t> firstDelays;
    for (int run = 0; run < 50; ++run)
    {
        ExponentialBackOff backOff(1000ms, 60000ms, 5);
        std::int64_t low = 500;
        // The ranges are half open and double with low: [500, 1000) for the first call, up to
        // [8000, 16000) for the fifth.
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            const std::int64_t delay = backOff.NextDelay();
            EXPECT_GE(delay, low) << "attempt " << attempt;
            EXPECT_LT(delay, 2 * low) << "attempt " << attempt;
            if (attempt == 0)
            {
                firstDelays.insert(delay);
            }
            low *= 2;
        }
        // With the five attempts used up, the result is exactly the maximum without jitter,
        // although one more doubling would only reach the range 16000 to 32000.
        for (int attempt = 5; attempt < 9; ++attempt)
        {
            EXPECT_EQ(backOff.NextDelay(), 60000);
        }
    }
    // The random part actually varies between instances.
    EXPECT_GT(firstDelays.size(), 1u);
}

TEST(ExponentialBackOffTest, DelaysAreCappedWithoutAttemptLimit)
{
    ExponentialBackOff backOff(1000ms, 3000ms, 0);
    const std::int64_t first = backOff.NextDelay();
    EXPECT_TRUE(first >= 500 && first < 1000);
    const std::int64_t second = backOff.NextDelay();
    EXPECT_TRUE(second >= 1000 && second < 2000);
    // The next bound would be 4000, so the cap of 3000 applies, and jitter still spreads the
    // result over [1500, 3000).
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const std::int64_t delay = backOff.NextDelay();
        EXPECT_TRUE(delay >= 1500 && delay < 3000) << delay;
    }
}

TEST(ExponentialBackOffTest, TinyDelaysLeaveNoRoomForJitterAndDoNotFail)
{
    ExponentialBackOff oneMillisecond(1ms, 1ms, 0);
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        EXPECT_EQ(oneMillisecond.NextDelay(), 1);
    }
    ExponentialBackOff upToThree(1ms, 3ms, 0);
    EXPECT_EQ(upToThree.NextDelay(), 1);
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        const std::int64_t delay = upToThree.NextDelay();
        EXPECT_TRUE(delay >= 1 && delay < 3) << delay;
    }
}

TEST(ExponentialBackOffTest, RefusesInvalidDelays)
{
    // The first delay must be positive and must not exceed the maximum; equal values are accepted.
    EXPECT_THROW(ExponentialBackOff(0ms, 1000ms, 1), AssertionFailedException);
    EXPECT_THROW(ExponentialBackOff(100ms, -1ms, 1), AssertionFailedException);
    EXPECT_THROW(ExponentialBackOff(2000ms, 1000ms, 1), AssertionFailedException);
    EXPECT_NO_THROW(ExponentialBackOff(1000ms, 1000ms, 1));
}
