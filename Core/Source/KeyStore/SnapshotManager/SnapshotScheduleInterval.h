#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The period between the runs of a snapshot schedule, in calendar months (month and year units)
// or in minutes (minute, hour, day and week units). A defined interval has exactly one of the two
// counts non-zero; the undefined interval has the type Undefined and both counts 0.
//
// Text form: a decimal count immediately followed by a lower-case unit suffix ("90m", "6h", "1d",
// "2w", "18mo", "1y"); the undefined interval's text is empty. A plain value.
struct SnapshotScheduleInterval
{
    enum class Type : std::uint8_t
    {
        Undefined = 0,
        Minutes = 1, // "m"
        Hours = 2,   // "h", 60 minutes each
        Days = 3,    // "d", 1440 minutes each
        Weeks = 4,   // "w", 10080 minutes each
        Months = 5,  // "mo"
        Years = 6,   // "y", 12 months each
    };

    Type type = Type::Undefined;
    std::uint32_t months = 0;
    std::uint32_t minutes = 0;

    // Parses the text form. Never throws: any text it does not accept, a count of 0 or below, and
    // a count whose minutes or months do not fit 32 bits give the undefined interval.
    static SnapshotScheduleInterval FromString(std::string_view text);

    // The count written before the unit's suffix in the whole interval text: a signed 32-bit
    // decimal with an optional sign and nothing else. 0 when the count is missing, not such a
    // number, zero or negative, or when the type is Undefined. Never throws; a count that does
    // not convert is logged at debug level.
    static std::uint32_t GetIntervalCount(std::string_view text, Type type);

    // The interval of the stored counts, its type the largest unit that divides the count
    // evenly (120 minutes read back as 2h, 12 months as 1y). Both counts 0, or both non-zero,
    // give the undefined interval.
    static SnapshotScheduleInterval FromMonthsAndMinutes(std::uint32_t months,
                                                         std::uint32_t minutes);

    // The text form; empty for the undefined interval.
    static std::string ToString(const SnapshotScheduleInterval& interval);

    friend bool operator==(const SnapshotScheduleInterval&,
                           const SnapshotScheduleInterval&) = default;
};
