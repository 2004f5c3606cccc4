/*
 * Pins the helpers that convert between UTC calendar dates and microseconds since the Unix epoch,
 * and the path helpers used for the audit directory. Boundary cases sit one microsecond apart,
 * where rounding or a local time zone would show. DateToTimestamp is both a subject and a source
 * of input for other tests. Its own test ties it to the fixed Start2024 and Start2025 values, so
 * when several tests fail together, look at that one first.
 */
#include "Audit/Utils/AuditTimeUtils.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"

#include <boost/date_time/gregorian/gregorian.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace AuditTimeUtilsTestLocal {

constexpr std::uint64_t Second = 1'000'000;

// 2024-01-01 00:00:00 UTC and 2025-01-01 00:00:00 UTC, in microseconds.
constexpr std::uint64_t Start2024 = 1'704'067'200 * Second;
constexpr std::uint64_t Start2025 = 1'735'689'600 * Second;

struct CalendarCase
{
    std::uint64_t timestamp;
    int year;
    int month;
};

TEST(AuditTimeUtilsTest, YearAndMonthAreUtcAtTheEdges)
{
    const CalendarCase cases[] = {
        {0, 1970, 1},
        {Start2024 - 1, 2023, 12},
        {Start2024, 2024, 1},
        {Start2025 - 1, 2024, 12},
        // 2024-02-29 23:59:59.999999 and the next microsecond.
        {DateToTimestamp(2024, 3, 1) - 1, 2024, 2},
        {DateToTimestamp(2024, 3, 1), 2024, 3},
    };
    for (const CalendarCase& entry : cases)
    {
        EXPECT_EQ(GetUtcYear(entry.timestamp), entry.year) << entry.timestamp;
        EXPECT_EQ(GetUtcMonth(entry.timestamp), entry.month) << entry.timestamp;
    }
    // The last microsecond of a second still belongs to it: 1'704'067'200'999'999 gives
    // 1'704'067'200, so the fraction is cut off, not rounded.
    EXPECT_EQ(ToUnixSeconds(Start2024 + Second - 1), 1'704'067'200u);
    EXPECT_EQ(ToAuditTimestamp(1'709'647'629'250'000), 1'709'647'629'250'000u);
}

TEST(AuditTimeUtilsTest, IsDifferentMonthComparesYearAndMonth)
{
    // Both dates lie in January, so comparing month numbers alone would wrongly call them the same
    // month.
    EXPECT_TRUE(IsDifferentMonth(DateToTimestamp(2023, 1, 15), DateToTimestamp(2024, 1, 15)));
    EXPECT_TRUE(IsDifferentMonth(Start2024 - 1, Start2024));
    // These are the first and the last microsecond of January 2024.
    EXPECT_FALSE(IsDifferentMonth(Start2024, DateToTimestamp(2024, 2, 1) - 1));
    EXPECT_FALSE(IsDifferentMonth(Start2024, Start2024));
}

TEST(AuditTimeUtilsTest, DateToTimestampIsMidnightUtc)
{
    EXPECT_EQ(DateToTimestamp(1970, 1, 1), 0u);
    EXPECT_EQ(DateToTimestamp(2024, 1, 1), Start2024);
    // The last day of the year plus its 86'400 seconds must land exactly on the next year's start.
    EXPECT_EQ(DateToTimestamp(2024, 12, 31) + 86'400 * Second, Start2025);
    EXPECT_EQ(DateToTimestamp(9999, 12, 31), 253'402'214'400 * Second);
}

TEST(AuditTimeUtilsTest, InvalidDatesAreRefusedWithTheirTexts)
{
    struct Refusal
    {
        int year, month, day;
        std::string text;
    };
    // 30 February passes the 1..31 range check and fails only against the length of the month. 29
    // February is refused for 2023 but would be valid in the leap year 2024.
    const Refusal cases[] = {
        {2024, 13, 1, "Month number is out of range 1..12"},
        {2024, 0, 1, "Month number is out of range 1..12"},
        {2024, 1, 0, "Day of month value is out of range 1..31"},
        {2024, 2, 30, "Day of month is not valid for year"},
        {2023, 2, 29, "Day of month is not valid for year"},
        {10000, 1, 1, "Year is out of valid range: 1400..9999"},
        // Parts beyond 16 bits must not wrap into valid ones.
        {65536 + 2024, 1, 1, "Year is out of valid range: 1400..9999"},
        {-1, 1, 1, "Year is out of valid range: 1400..9999"},
        {2024, 65536 + 1, 1, "Month number is out of range 1..12"},
        {2024, 1, 65536 + 1, "Day of month value is out of range 1..31"},
    };
    for (const Refusal& entry : cases)
    {
        try
        {
            // The result is dropped because only the refusal matters; a call that returns is
            // reported with its date, and the loop goes on to the next row.
            DateToTimestamp(entry.year, entry.month, entry.day);
            ADD_FAILURE() << entry.year << "-" << entry.month << "-" << entry.day;
        }
        catch (const std::out_of_range& error)
        {
            EXPECT_EQ(std::string(error.what()), entry.text);
        }
    }
    // An unsigned timestamp cannot hold a day before the epoch.
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([] { DateToTimestamp(1969, 12, 31); }),
              "Date before the Unix epoch: 1969-12-31");
    // 1400 is the lowest year the calendar accepts, so this refusal comes from the epoch check,
    // with its own exception type, and not from the year range.
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([] { DateToTimestamp(1400, 1, 1); }),
              "Date before the Unix epoch: 1400-01-01");
}

TEST(AuditTimeUtilsTest, TwoDigitText)
{
    EXPECT_EQ(TwoDigitText(0), "00");
    EXPECT_EQ(TwoDigitText(7), "07");
    EXPECT_EQ(TwoDigitText(12), "12");
    // Two digits are a minimum width; longer numbers are not cut.
    EXPECT_EQ(TwoDigitText(123), "123");
}

TEST(AuditTimeUtilsTest, ToRootedPath)
{
    EXPECT_EQ(ToRootedPath("/a/b").string(), "/a/b");
    EXPECT_EQ(ToRootedPath("a/b").string(), "/a/b");
    EXPECT_EQ(ToRootedPath("").string(), "/");
    EXPECT_EQ(ToRootedPath("/").string(), "/");
}

TEST(AuditTimeUtilsTest, IsInsideTopDir)
{
    // The name must match the whole first path component. ".zelto_audit_old" shares all 12
    // characters and is still outside, and so is the same name below "docs".
    const std::string name = ".zelto_audit";
    const struct
    {
        const char* path;
        bool inside;
    } cases[] = {
        {".zelto_audit", true},
        {"/.zelto_audit", true},
        {".zelto_audit/", true},
        {"/.zelto_audit/1/2024/05/20240501T100000Z.log", true},
        {".zelto_audit/x", true},
        // Letter case is not compared, as the directory's guard does not compare it.
        {"/.ZELTO_AUDIT/x", true},
        {".Zelto_Audit", true},
        {"/", false},
        {"", false},
        {".zelto_audit_old", false},
        {"/.zelto_audit_old/x", false},
        {"docs/.zelto_audit", false},
        {"/docs/.zelto_audit/x", false},
        {".zelto_aud", false},
    };
    for (const auto& entry : cases)
    {
        EXPECT_EQ(IsInsideTopDir(entry.path, name), entry.inside) << entry.path;
    }
    // An empty name contains nothing, although every path starts with an empty string.
    EXPECT_FALSE(IsInsideTopDir("/a", ""));
}

} // namespace AuditTimeUtilsTestLocal
