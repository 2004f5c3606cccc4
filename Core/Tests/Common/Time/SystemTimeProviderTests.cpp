/*
 * Checks a clock that reports steady time until a hub sample arrives, then hub time carried
 * forward by the steady clock, without ever stepping back. The fixture hands the provider a
 * factory for a clock that reads the fixture's own counter, so a test moves time by adding to that
 * counter. Values are in microseconds. The last test uses the real steady clock instead.
 */
#include "Common/Time/SystemTimeProvider.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>

namespace {

// A steady clock that the test moves by hand.
class ManualClock : public MonotonicClockBase
{
public:
    // Keeps the address, not the value, so later changes to the counter are seen; the counter must
    // outlive the clock.
    explicit ManualClock(std::int64_t* now)
        : now(now)
    {}
    std::int64_t Now() override { return *now; }
    std::int64_t GetSyncTime() override { return syncTime; }
    void SetSyncTime(std::int64_t value) override { syncTime = value; }

private:
    std::int64_t* now;
    std::int64_t syncTime = 0;
};

class SystemTimeProviderTest : public ::testing::Test
{
protected:
    SystemTimeProviderTest()
        : provider("SystemTimeProviderTest", [this](const std::string& name) {
            EXPECT_EQ(name, "SystemTimeProviderTest");
            return std::make_unique<ManualClock>(&steady);
        })
    {}

    // Must stay above provider: members are initialised in order of declaration and destroyed in
    // reverse, so the counter is ready before the provider can call the factory and outlives the
    // clock.
    std::int64_t steady = 5000000;
    SystemTimeProvider provider;
};

constexpr std::int64_t HubTime = 1709644029000000;

} // namespace

TEST_F(SystemTimeProviderTest, ReadsTheSteadyClockBeforeTheFirstSample)
{
    EXPECT_EQ(provider.Now(), 5000000);
    steady += 7;
    EXPECT_EQ(provider.Now(), 5000007);
}

TEST_F(SystemTimeProviderTest, FollowsTheSampleWithHalfTheRoundTrip)
{
    // The sample pairs a hub time with a round trip. Half of 3001 in whole microseconds is 1500.
    provider.SyncHubTime({HubTime, 3001});
    EXPECT_EQ(provider.Now(), HubTime + 1500);
    EXPECT_EQ(provider.Now(), HubTime + 1500); // same microsecond, same reading
    steady += 250;
    EXPECT_EQ(provider.Now(), HubTime + 1750);

    // A newer sample replaces the earlier one: time now runs on from its hub time, with no round
    // trip to add.
    provider.SyncHubTime({HubTime + 10000000, 0});
    steady += 1;
    EXPECT_EQ(provider.Now(), HubTime + 10000001);
}

TEST_F(SystemTimeProviderTest, NeverGoesBackAfterASampleThatSetsTheHubTimeBack)
{
    provider.SyncHubTime({HubTime, 0});
    steady += 1000;
    EXPECT_EQ(provider.Now(), HubTime + 1000);
    steady += 500;
    // The hub says it is 1 ms earlier than this clock believes.
    provider.SyncHubTime({HubTime + 500, 0});
    // When the sample came, the old reckoning stood at HubTime + 1500, although the last value
    // read was 1000. Readings go on from 1500, one microsecond per call, while the new reckoning
    // is behind.
    EXPECT_EQ(provider.Now(), HubTime + 1501);
    EXPECT_EQ(provider.Now(), HubTime + 1502);
    steady += 997;
    // The new reckoning is 500 + 997 = 1497, still below the last reading of 1502, so again only
    // one is added. After 100 more it reaches 1597 and takes over.
    EXPECT_EQ(provider.Now(), HubTime + 1503);
    steady += 100;
    EXPECT_EQ(provider.Now(), HubTime + 1597);
}

TEST_F(SystemTimeProviderTest, ReadingsNeverDecreaseUnderRandomSamples)
{
    // The fixed seed makes a failing step repeatable.
    std::mt19937_64 engine(5);
    std::int64_t previous = provider.Now();
    for (int step = 0; step < 20000; ++step)
    {
        steady += static_cast<std::int64_t>(engine() % 2000);
        if (engine() % 10 == 0)
        {
            // Each sample is off by up to one second either way, while steps advance by about 1 ms
            // on average, so many samples would set the time back.
            const std::int64_t skew = static_cast<std::int64_t>(engine() % 2000000) - 1000000;
            provider.SyncHubTime(
                {HubTime + step * 1000 + skew, static_cast<std::int64_t>(engine() % 30000)});
        }
        const std::int64_t reading = provider.Now();
        ASSERT_GE(reading, previous) << "step " << step;
        previous = reading;
    }
    // Readings began near 5000000, so this shows that samples were really followed.
    EXPECT_GT(previous, HubTime);
}

TEST(MonotonicClockTest, ReadsTheSteadyClockAndKeepsTheSyncTime)
{
    const std::unique_ptr<MonotonicClockBase> clock = CreateMonotonicClock("any");
    const std::int64_t before = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
    const std::int64_t first = clock->Now();
    const std::int64_t second = clock->Now();
    EXPECT_GE(first, before);
    EXPECT_GE(second, first);
    EXPECT_EQ(clock->GetSyncTime(), 0);
    clock->SetSyncTime(first);
    EXPECT_EQ(clock->GetSyncTime(), first);
}
