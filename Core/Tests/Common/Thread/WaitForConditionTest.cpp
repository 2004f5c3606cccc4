#include "Common/Thread/WaitForCondition.h"

#include "Common/ThrownMessage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace WaitForConditionTestLocal {

// The requested pauses, without sleeping.
struct RecordedSleeps
{
    void operator()(std::int32_t milliseconds) { requested->push_back(milliseconds); }
    std::vector<std::int32_t>* requested;
};

} // namespace WaitForConditionTestLocal

using WaitForConditionTestLocal::RecordedSleeps;

// The condition is polled once at once and once after every pause; the wait ends at the first
// poll that holds, and a condition that holds at once never pauses.
TEST(WaitForConditionTest, ReturnsAtTheFirstPollThatHolds)
{
    struct Case
    {
        int holdsAtPoll;
        std::size_t pauses;
    };
    for (const Case& c : {Case{1, 0}, Case{2, 1}, Case{2000, 1999}, Case{2001, 2000}})
    {
        std::vector<std::int32_t> sleeps;
        int polls = 0;
        WaitForCondition([&] { return ++polls == c.holdsAtPoll; }, 20000, 10,
                         RecordedSleeps{&sleeps});
        EXPECT_EQ(polls, c.holdsAtPoll);
        EXPECT_EQ(sleeps.size(), c.pauses) << "holds at poll " << c.holdsAtPoll;
        EXPECT_EQ(sleeps, std::vector<std::int32_t>(c.pauses, 10));
    }
}

// With the limit 20000 and the period 10 a condition that never holds is polled 2001 times, with
// 2000 pauses of 10 ms between, and the wait fails with "Timeout".
TEST(WaitForConditionTest, TimesOutAfterTheLimitInRequestedSleeps)
{
    struct Case
    {
        std::int32_t limit;
        std::int32_t period;
        std::size_t pauses;
    };
    for (const Case& c : {Case{20000, 10, 2000}, Case{25, 10, 3}, Case{0, 10, 0}})
    {
        std::vector<std::int32_t> sleeps;
        int polls = 0;
        EXPECT_EQ(ThrownMessage<std::runtime_error>([&] {
                      WaitForCondition([&] { return ++polls < 0; }, c.limit, c.period,
                                       RecordedSleeps{&sleeps});
                  }),
                  "Timeout");
        EXPECT_EQ(sleeps.size(), c.pauses) << "limit " << c.limit;
        EXPECT_EQ(polls, static_cast<int>(c.pauses) + 1);
    }
}

// The default pause really sleeps: a condition that holds after the pause is seen on the second
// poll.
TEST(WaitForConditionTest, DefaultSleepPausesTheThread)
{
    const auto start = std::chrono::steady_clock::now();
    int polls = 0;
    WaitForCondition([&] { return ++polls == 2; }, 1000, 20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

// A period below 1 ms would never reach the limit: refused before the condition runs; an
// exception of the condition passes unchanged.
TEST(WaitForConditionTest, RefusesAPeriodBelowOneAndPassesConditionErrors)
{
    for (const std::int32_t period : {0, -10})
    {
        bool polled = false;
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                      [&] { WaitForCondition([&] { return polled = true; }, 100, period); }),
                  "The poll period must be at least 1 ms");
        EXPECT_FALSE(polled);
    }
    std::vector<std::int32_t> sleeps;
    EXPECT_EQ(ThrownMessage<std::logic_error>([&] {
                  WaitForCondition([]() -> bool { throw std::logic_error("broken condition"); },
                                   100, 10, RecordedSleeps{&sleeps});
              }),
              "broken condition");
    EXPECT_TRUE(sleeps.empty());
}
