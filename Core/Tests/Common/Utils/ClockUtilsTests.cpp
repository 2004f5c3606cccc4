/*
 * Checks the unit conversions and day arithmetic on fixed numbers, then compares live clock
 * readings taken in a fixed order, so that each later one may be equal or higher but not lower.
 */
#include "Common/Utils/ClockUtils.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ClockUtilsTest, ConversionsRoundTowardsTheRightSide)
{
    EXPECT_EQ(MinutesToSeconds(3), 180);
    EXPECT_EQ(SecondsToNanoseconds(2), 2000000000);
    EXPECT_EQ(MicrosecondsToSeconds(3500001), 3);
    EXPECT_EQ(MicrosecondsRemainder(3500001), 500001);
    EXPECT_EQ(NanosecondsToSeconds(1999999999), 1);

    EXPECT_EQ(FloorToDay(86400 * 3 + 5), 86400 * 3);
    EXPECT_EQ(FloorToDay(86400), 86400);
    EXPECT_EQ(FloorToDay(0), 0);
    // Rounding goes towards the earlier day: -1 belongs to the day starting at -86400, where plain
    // integer division would give 0.
    EXPECT_EQ(FloorToDay(-1), -86400);
    EXPECT_EQ(FloorToDay(-86400), -86400);

    EXPECT_EQ(AddDaysClamped(1000, 2), 1000 + 2 * 86400);
    EXPECT_EQ(AddDaysClamped(86400, -1), 0);
    // 1000 - 86400 would be -85400, so the result stops at 0; the line above reaches 0 exactly.
    EXPECT_EQ(AddDaysClamped(1000, -1), 0);
}

TEST(ClockUtilsTest, ReadingsAgreeAcrossUnits)
{
    // Read first, as the lower bound for the other units. The upper limits leave room for a delay
    // between readings.
    const std::int64_t micros = NowMicroseconds().time_since_epoch().count();
    const std::int64_t millis = NowMilliseconds();
    const std::int64_t seconds = NowSeconds();
    const std::int64_t nanos = NowNanoseconds();
    EXPECT_GE(millis, micros / 1000);
    EXPECT_LE(millis - micros / 1000, 1000);
    EXPECT_GE(seconds, micros / 1000000);
    EXPECT_LE(seconds - micros / 1000000, 1);
    EXPECT_EQ(nanos % 1000, 0);
    EXPECT_GE(nanos / 1000, micros);

    const auto start = SteadyNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // sleep_for waits at least the 5 ms asked for, hence only a lower bound of 5000.
    EXPECT_GE(ElapsedSince(start), 5000);
    EXPECT_GE(ElapsedMicrosecondsSince(start), 5000);
    EXPECT_GE(
        SteadyNowMicroseconds(),
        std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch()).count());
}

} // namespace
