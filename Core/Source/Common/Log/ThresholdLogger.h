#pragma once

// A ThresholdGauge that writes a record whenever its band changes: on a rise the rising text
// with the lower edge of the new band (notice, warning, error for bands 1, 2, 3), on a fall the
// falling text with the upper edge of the new band (info, notice, warning for bands 0, 1, 2).
//
//     ThresholdLogger gauge(60, 0.99);
//     gauge.SetLogger(&GetDefaultLogger());
//     gauge.SetLowThreshold(10000); gauge.SetMediumThreshold(20000); gauge.SetHighThreshold(30000);
//     gauge.SetTexts("Flush duration went above %dms!", "Flush duration dropped below %dms!");
//     gauge.Record(elapsedMilliseconds);
//
// Not thread-safe: one owner records at a time.

#include "Common/Log/ThresholdGauge.h"

#include <string>
#include <string_view>

class Logger;

class ThresholdLogger : public ThresholdGauge
{
public:
    // No logger: nothing is written until SetLogger. The texts start as "Values >= %d" and
    // "Values <= %d".
    ThresholdLogger(std::uint64_t slotCount, double factor);
    ~ThresholdLogger() override = default;

    // As ThresholdGauge::Record; writes one record when the band changed and a logger is set.
    // Throws InvalidArgumentException when the text to write does not hold exactly one integer
    // directive; the gauge has recorded the value all the same.
    int Record(std::int64_t value) override;

    // REQUIRES: logger outlives this object or is replaced first; null writes nothing.
    void SetLogger(const Logger* newLogger) { logger = newLogger; }

    // Texts with exactly one integer directive (such as "%d" or "%5d"), which receives the
    // threshold as a signed decimal number; "%%" writes a percent sign.
    void SetTexts(std::string rising, std::string falling);

    // The text with its single integer directive replaced by value. Throws
    // InvalidArgumentException when the text holds no integer directive, more than one, or any
    // other directive.
    static std::string FormatThresholdText(std::string_view text, std::int64_t value);

private:
    const Logger* logger = nullptr;
    std::string risingText = "Values >= %d";
    std::string fallingText = "Values <= %d";
};
