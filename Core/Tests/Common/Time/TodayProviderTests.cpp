/*
 * Checks that the provider gives the start of a UTC day in epoch seconds, either from the system
 * clock or from a day the test sets and advances.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Time/TodayProvider/TodayProvider.h"

#include <gtest/gtest.h>

#include <ctime>

TEST(TodayProviderTest, SystemTimeGivesTheStartOfTheCurrentUtcDay)
{
    TodayProvider provider;
    const std::int64_t before = std::time(nullptr);
    const std::int64_t today = provider.Today();
    const std::int64_t after = std::time(nullptr);
    EXPECT_EQ(today % 86400, 0);
    // Midnight may pass between the readings, so the day of either one is accepted.
    EXPECT_TRUE(today == before - before % 86400 || today == after - after % 86400);
    // Stepping by hand is refused until SetInstrumented has been called.
    EXPECT_THROW(provider.InstrumentedIncrement(), InvalidStateException);
}

TEST(TodayProviderTest, InstrumentedDaysMoveOnlyWhenIncremented)
{
    TodayProvider provider(1709596800);
    provider.SetInstrumented();
    EXPECT_EQ(provider.Today(), 1709596800);
    provider.InstrumentedIncrement();
    provider.InstrumentedIncrement();
    EXPECT_EQ(provider.Today(), 1709596800 + 2 * 86400);

    TodayProvider beforeEpoch(-2 * 86400);
    beforeEpoch.SetInstrumented();
    beforeEpoch.InstrumentedIncrement();
    EXPECT_EQ(beforeEpoch.Today(), 0);
}
