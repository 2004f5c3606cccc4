#include "BlockStore/Cache/ModTimeProvider.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace ModTimeProviderTestLocal {

using namespace BlockStore;

struct ManualClock
{
    ModTimeProvider::Clock AsClock()
    {
        return [now = now] { return *now; };
    }
    std::shared_ptr<std::uint64_t> now = std::make_shared<std::uint64_t>(0);
};

TEST(ModTimeProviderTest, TimesFollowTheClockAndNeverRepeat)
{
    ManualClock clock;
    *clock.now = 1000;
    ModTimeProvider provider(0, clock.AsClock());
    EXPECT_EQ(provider.NextModTime(), 1000u);
    // Within one tick, and with a clock that went backwards, each time is one above the last.
    EXPECT_EQ(provider.NextModTime(), 1001u);
    *clock.now = 500;
    EXPECT_EQ(provider.NextModTime(), 1002u);
    *clock.now = 5000;
    EXPECT_EQ(provider.NextModTime(), 5000u);
}

TEST(ModTimeProviderTest, AStartAboveTheClockShiftsEveryReading)
{
    // After a reboot the clock restarts near 0 while the newest stored time is far larger.
    ManualClock clock;
    *clock.now = 40;
    ModTimeProvider provider(1'000'000, clock.AsClock());
    EXPECT_EQ(provider.NextModTime(), 1'000'001u);
    *clock.now = 140;
    EXPECT_EQ(provider.NextModTime(), 1'000'100u);

    // A start below the clock leaves readings unshifted, but no time repeats the start.
    *clock.now = 70;
    ModTimeProvider below(70, clock.AsClock());
    EXPECT_EQ(below.NextModTime(), 71u);
}

TEST(ModTimeProviderTest, SteadyClockTimesStrictlyIncrease)
{
    ModTimeProvider provider(0, &SteadyClockNanoseconds);
    std::uint64_t previous = provider.NextModTime();
    for (int call = 0; call < 1000; ++call)
    {
        const std::uint64_t time = provider.NextModTime();
        ASSERT_GT(time, previous);
        previous = time;
    }
}

} // namespace ModTimeProviderTestLocal
