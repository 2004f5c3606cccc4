#include "../LogCapture.h"
#include "../ThrownMessage.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/ThresholdLogger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ThresholdLoggerTestsLocal {

namespace {

const std::string loggerName = "ThresholdLoggerTest";

// A gauge of 60 slots with the thresholds 10, 20 and 30, on a clock that only the test moves.
class ManualClockLogger : public ThresholdLogger
{
public:
    explicit ManualClockLogger(double factor, const Logger* logger = nullptr,
                               std::string rising = "up %d", std::string falling = "down %d")
        : ThresholdLogger(60, factor)
    {
        SetLogger(logger);
        SetTexts(std::move(rising), std::move(falling));
        SetLowThreshold(10);
        SetMediumThreshold(20);
        SetHighThreshold(30); // resets, taking the slot start from this clock
    }

    std::int64_t Now() const override { return now; }

    void AdvanceSeconds(std::int64_t seconds) { now += seconds * SlotLengthNanoseconds; }

private:
    std::int64_t now = 0;
};

class ThresholdLoggerTest : public testing::Test
{
protected:
    LogCapture capture{loggerName};
    Logger logger{loggerName};
    ManualClockLogger gauge{0.99, &logger, "Latency went above %dms!",
                            "Latency dropped below %dms!"};
};

TEST_F(ThresholdLoggerTest, PercentileDecidesTheBand)
{
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_EQ(gauge.Record(5), ThresholdGauge::Unchanged);
    }
    // 100 of 101 values in band 0 is still more than 99 %.
    EXPECT_EQ(gauge.Record(35), ThresholdGauge::Unchanged);
    EXPECT_TRUE(capture.GetRecords().empty());
    // 100 of 102 is not: a jump straight to band 3 writes one record, for band 3.
    EXPECT_EQ(gauge.Record(35), ThresholdGauge::Rose);
    EXPECT_EQ(gauge.GetState(), 3);
    const auto records = capture.GetRecords();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, LogLevel::Error);
    EXPECT_EQ(records[0].text, "Latency went above 30ms!");
}

TEST_F(ThresholdLoggerTest, OldSlotsLeaveTheWindow)
{
    for (int i = 0; i < 100; ++i)
    {
        gauge.Record(5);
    }
    gauge.Record(35);
    ASSERT_EQ(gauge.Record(35), ThresholdGauge::Rose);

    // However long the pause, one call advances one slot: the first slot is still counted.
    gauge.AdvanceSeconds(1000);
    EXPECT_EQ(gauge.Record(5), ThresholdGauge::Unchanged);
    for (int slot = 2; slot < 60; ++slot)
    {
        gauge.AdvanceSeconds(1);
        ASSERT_EQ(gauge.Record(5), ThresholdGauge::Unchanged) << slot;
    }
    // The 61st slot pushes the first one, with both slow values, out of the window.
    capture.Clear();
    gauge.AdvanceSeconds(1);
    EXPECT_EQ(gauge.Record(5), ThresholdGauge::Fell);
    EXPECT_EQ(gauge.GetState(), 0);
    const auto records = capture.GetRecords();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, LogLevel::Info);
    EXPECT_EQ(records[0].text, "Latency dropped below 10ms!");
}

TEST_F(ThresholdLoggerTest, EachChangeHasItsLevelAndEdge)
{
    struct Case
    {
        std::vector<std::int64_t> values;
        int change;
        LogLevel level;
        std::string text;
    };
    // With the factor 0.5 the state is the band of the median.
    const std::vector<Case> cases = {
        {{15}, ThresholdGauge::Rose, LogLevel::Notice, "up 10"},
        {{25}, ThresholdGauge::Rose, LogLevel::Warning, "up 20"},
        {{35}, ThresholdGauge::Rose, LogLevel::Error, "up 30"},
        {{35, 5, 5}, ThresholdGauge::Fell, LogLevel::Info, "down 10"},
        {{35, 15, 15}, ThresholdGauge::Fell, LogLevel::Notice, "down 20"},
        {{35, 25, 25}, ThresholdGauge::Fell, LogLevel::Warning, "down 30"},
    };
    for (const auto& test : cases)
    {
        ManualClockLogger median(0.5, &logger);
        int change = ThresholdGauge::Unchanged;
        capture.Clear();
        for (const auto value : test.values)
        {
            change = median.Record(value);
        }
        EXPECT_EQ(change, test.change) << test.text;
        const auto records = capture.GetRecords();
        ASSERT_FALSE(records.empty()) << test.text;
        EXPECT_EQ(records.back().level, test.level) << test.text;
        EXPECT_EQ(records.back().text, test.text);
    }
}

TEST_F(ThresholdLoggerTest, SettersKeepThresholdsOrderedAndReset)
{
    struct Case
    {
        const char* setter;
        std::int64_t value;
        std::array<std::int64_t, 4> expected;
    };
    const std::vector<Case> cases = {
        {"low", 100, {0, 100, 100, 100}}, {"low", 15, {0, 15, 20, 30}},
        {"medium", 5, {0, 5, 5, 30}},     {"medium", 40, {0, 10, 40, 40}},
        {"high", 5, {0, 5, 5, 5}},        {"high", 25, {0, 10, 20, 25}},
    };
    for (const auto& test : cases)
    {
        ManualClockLogger fresh(0.99);
        fresh.Record(100);
        ASSERT_EQ(fresh.GetState(), 3);
        const std::string setter = test.setter;
        if (setter == "low")
        {
            fresh.SetLowThreshold(test.value);
        }
        else if (setter == "medium")
        {
            fresh.SetMediumThreshold(test.value);
        }
        else
        {
            fresh.SetHighThreshold(test.value);
        }
        EXPECT_EQ(fresh.thresholds, test.expected) << setter << " " << test.value;
        EXPECT_EQ(fresh.GetState(), 0);
        // The window was emptied too: one low value is all there is.
        EXPECT_EQ(fresh.Record(0), ThresholdGauge::Unchanged);
    }
}

TEST_F(ThresholdLoggerTest, TextsNeedExactlyOneIntegerDirective)
{
    EXPECT_EQ(ThresholdLogger::FormatThresholdText("%5d ms, 100%%", -42), "  -42 ms, 100%");
    EXPECT_EQ(ThresholdLogger::FormatThresholdText("%i", 9223372036854775807),
              "9223372036854775807");
    for (const char* text : {"no directive", "%d and %d", "%s", "ends with %"})
    {
        EXPECT_THROW(ThresholdLogger::FormatThresholdText(text, 1), InvalidArgumentException)
            << text;
    }

    // The value is recorded even when the text cannot be written.
    gauge.SetTexts("above %s", "below %d");
    EXPECT_THROW(gauge.Record(100), InvalidArgumentException);
    EXPECT_EQ(gauge.GetState(), 3);
}

TEST_F(ThresholdLoggerTest, WithoutLoggerNothingIsWritten)
{
    gauge.SetLogger(nullptr);
    EXPECT_EQ(gauge.Record(100), ThresholdGauge::Rose);
    EXPECT_TRUE(capture.GetRecords().empty());
}

} // namespace

} // namespace ThresholdLoggerTestsLocal
