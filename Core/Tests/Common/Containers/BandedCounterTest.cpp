#include "Common/Containers/BandedCounter.h"

#include "Common/BasicTypes/ExceptionWrapper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

namespace BandedCounterTestLocal {

using Counter = BandedCounter<unsigned long long>;

const std::vector<unsigned long long> LatencyLimits = {
    0, 5, 10, 25, 50, 100, 250, 500, 1000, 2500, 5000, 10000, 25000, 50000, 100000};

TEST(BandedCounterTest, BuildsOneZeroCountPerLimitInTheGivenOrder)
{
    const Counter latencies(LatencyLimits);
    EXPECT_EQ(latencies.GetBandCount(), 15u);
    EXPECT_EQ(latencies.GetLimits(), LatencyLimits);
    EXPECT_EQ(latencies.GetCounts(), std::vector<unsigned long long>(15, 0));

    const Counter none({});
    EXPECT_EQ(none.GetBandCount(), 0u);
    EXPECT_TRUE(none.GetCounts().empty());

    const std::vector<unsigned long long> unsorted = {10, 5, 5, 0};
    EXPECT_EQ(Counter(unsorted).GetLimits(), unsorted) << "neither sorted nor deduplicated";
}

// Each band starts at its own limit and ends one below the next; the last band is open-ended
// and a value below the first limit is not counted.
TEST(BandedCounterTest, ValuesFallIntoTheBandOfTheLastLimitNotAboveThem)
{
    const std::uint64_t Top = std::numeric_limits<unsigned long long>::max();
    const struct
    {
        std::vector<unsigned long long> limits;
        unsigned long long value;
        std::optional<std::size_t> band;
    } cases[] = {
        {LatencyLimits, 0, 0},       {LatencyLimits, 4, 0},    {LatencyLimits, 5, 1},
        {LatencyLimits, 9, 1},       {LatencyLimits, 10, 2},   {LatencyLimits, 99999, 13},
        {LatencyLimits, 100000, 14}, {LatencyLimits, Top, 14}, {{10, 20}, 9, std::nullopt},
        {{10, 20}, 10, 0},           {{0, 5, 5, 10}, 5, 2},    {{}, 0, std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.limits.size() << " limits, value " << c.value);
        Counter counter(c.limits);
        EXPECT_EQ(counter.BandOf(c.value), c.band);
        EXPECT_EQ(counter.Add(c.value), c.band.has_value());
        EXPECT_EQ(counter.Add(c.value, 2), c.band.has_value());
        std::vector<unsigned long long> expected(c.limits.size(), 0);
        if (c.band)
        {
            expected[*c.band] = 3;
        }
        EXPECT_EQ(counter.GetCounts(), expected);
    }
}

TEST(BandedCounterTest, DirectAddsCopiesAndReset)
{
    Counter counter({0, 100});
    counter.AddToBand(1, 7);
    try
    {
        counter.AddToBand(2, 1);
        ADD_FAILURE() << "expected std::out_of_range";
    }
    catch (const std::out_of_range& error)
    {
        EXPECT_STREQ(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat(), "No such band");
    }
    EXPECT_EQ(counter.GetCounts(), (std::vector<unsigned long long>{0, 7}));

    Counter copy = counter;
    counter.Add(1);
    EXPECT_EQ(copy.GetCounts(), (std::vector<unsigned long long>{0, 7}));
    counter.Reset();
    EXPECT_EQ(counter.GetCounts(), (std::vector<unsigned long long>{0, 0}));
    EXPECT_EQ(counter.GetLimits(), (std::vector<unsigned long long>{0, 100}));
}

} // namespace BandedCounterTestLocal
