/*
 * Checks the conversions between seconds since the epoch and ISO time stamps, in both directions.
 * Fixed instants are formatted and compared with literal text, stamps are parsed back to numbers,
 * and malformed ones go through a helper that turns the exception into its message. Tests that
 * depend on the local zone set it first through a scoped object, so their results do not vary with
 * the machine's own zone.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ScopedTimeZone.h"
#include "Common/Time/Utils/LocalTime.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

// Returns the text of the InvalidArgumentException that parsing raises, or a marker when parsing
// succeeds, which then matches no expected message. An exception of another type passes through
// and fails the test.
std::string ParseError(std::string_view text)
{
    try
    {
        ParseUtcIsoTime(text);
    }
    catch (const InvalidArgumentException& e)
    {
        return std::string(e.what());
    }
    return "<no exception>";
}

} // namespace

TEST(LocalTimeTest, FormatsUtcAndLocalStamps)
{
    // Central European rules: one hour ahead of UTC, two from the last Sunday of March to the last
    // Sunday of October. 5 March lies before the change, hence +0100 below.
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const time_t t = 1709644029; // 2024-03-05T13:07:09Z
    EXPECT_EQ(FormatTime(t, TimeZoneMode::Utc), "2024-03-05T13:07:09Z");
    EXPECT_EQ(FormatTime(t, TimeZoneMode::Local), "2024-03-05T14:07:09+0100");
    // Any mode other than Local writes UTC.
    EXPECT_EQ(FormatTime(t, static_cast<TimeZoneMode>(7)), "2024-03-05T13:07:09Z");
    EXPECT_EQ(FormatTime(0, TimeZoneMode::Utc), "1970-01-01T00:00:00Z");
}

TEST(LocalTimeTest, CurrentTimeHasTheExpectedShape)
{
    const std::string utc = FormatCurrentTime(TimeZoneMode::Utc);
    EXPECT_TRUE(std::regex_match(utc, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << utc;
    // Nineteen characters of date and time plus "Z"; the local form has a five-character offset
    // instead, which makes 24.
    EXPECT_EQ(utc.size(), 20u);
    const std::string local = FormatCurrentTime(TimeZoneMode::Local);
    EXPECT_TRUE(std::regex_match(local, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4})")))
        << local;
    EXPECT_EQ(local.size(), 24u);
}

TEST(LocalTimeTest, MicrosecondStampsPutTheFractionAfterTheZone)
{
    // 1000000042 microseconds are 1000 s, or 16 min 40 s, and 42 microseconds, padded to six
    // digits. The next case shows that 999999 is not rounded up into the next second.
    EXPECT_EQ(FormatMicrosecondsTime(1000000042, TimeZoneMode::Utc), "1970-01-01T00:16:40Z.000042");
    EXPECT_EQ(FormatMicrosecondsTime(1709644029999999ull, TimeZoneMode::Utc),
              "2024-03-05T13:07:09Z.999999");
    EXPECT_EQ(FormatMicrosecondsTime(0, TimeZoneMode::Utc), "1970-01-01T00:00:00Z.000000");
}

TEST(LocalTimeTest, GmTimeBreaksDownUtc)
{
    const std::tm fields = GmTime(1709644029);
    // std::tm counts years from 1900 and months from 0, so 124 and 2 mean March 2024.
    EXPECT_EQ(fields.tm_year, 124);
    EXPECT_EQ(fields.tm_mon, 2);
    EXPECT_EQ(fields.tm_mday, 5);
    EXPECT_EQ(fields.tm_hour, 13);
    EXPECT_EQ(fields.tm_min, 7);
    EXPECT_EQ(fields.tm_sec, 9);
}

TEST(LocalTimeTest, ParsesUtcStamps)
{
    struct Case
    {
        const char* text;
        time_t expected;
    };
    // A date alone means midnight. Before a time part the month may also be an English name, short
    // or full. The first and last days cover both ends of the accepted years, 1400 to 9999.
    const Case cases[] = {
        {"2024-03-05Z", 1709596800},
        {"2024-03-05T13:07:09Z", 1709644029},
        {"2024-03-05T13:07:09.999Z", 1709644029},
        {"2024-Mar-05T00:00:00Z", 1709596800},
        {"2024-march-05T00:00:00Z", 1709596800},
        {"1970-01-01T00:00:00Z", 0},
        {"1969-12-31T23:59:59Z", -1},
        {"1969-12-31T23:59:59.5Z", 0}, // truncated toward zero
        {"1400-01-01Z", -17987443200},
        {"9999-12-31T23:59:59Z", 253402300799},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ParseUtcIsoTime(c.text), c.expected) << c.text;
    }
}

TEST(LocalTimeTest, FormattingAndParsingRoundTrip)
{
    // Stamps carry whole seconds, so nothing is lost on the way. 4102444799 is the last second of
    // 2099, and -86400 is one day before the epoch.
    for (const time_t t : {time_t{0}, time_t{1709644029}, time_t{4102444799}, time_t{-86400}})
    {
        EXPECT_EQ(ParseUtcIsoTime(FormatTime(t, TimeZoneMode::Utc)), t);
    }
}

TEST(LocalTimeTest, RefusesMalformedStamps)
{
    struct Case
    {
        const char* text;
        const char* message;
    };
    // A missing "Z" is reported with the input appended, so a numeric offset such as +0100 is
    // refused as well. 30 February fails even though 2024 is a leap year.
    const Case cases[] = {
        {"", "No UTC timezone designator"},
        {"2024-03-05T13:07:09", "No UTC timezone designator2024-03-05T13:07:09"},
        {"2024-03-05T13:07:09+0100", "No UTC timezone designator2024-03-05T13:07:09+0100"},
        {"2024-13-05T00:00:00Z", "Month number is out of range 1..12"},
        {"2024-02-30T00:00:00Z", "Day of month is not valid for year"},
        {"1399-01-01Z", "Year is out of valid range: 1400..9999"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ParseError(c.text).find(c.message) != std::string::npos, true)
            << c.text << " -> " << ParseError(c.text);
    }
    // No "T" and not a date alone: the time part is empty and refused.
    for (const char* text :
         {"2024-Mar-05Z", "2024-03-05 13:07:09Z", "Z", "garbageZ", "2024-03-05TxxZ"})
    {
        EXPECT_THROW(ParseUtcIsoTime(text), InvalidArgumentException) << text;
    }
}

TEST(LocalTimeTest, UtcFieldsAreReadAsLocalTime)
{
    {
        ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
        // 12:00 UTC shown on local clocks: 12:00 CET is 11:00 UTC in winter, 10:00 UTC in summer.
        EXPECT_EQ(UtcFieldsAsLocalTime(1709640000), 1709640000 - 3600);
        // This instant falls in July, when the summer offset of two hours applies.
        EXPECT_EQ(UtcFieldsAsLocalTime(1720008000), 1720008000 - 7200);
    }
    {
        // Each zone has a block of its own, so the first object is destroyed before the second is
        // made. With no offset the value comes back unchanged.
        ScopedTimeZone zone("UTC0");
        EXPECT_EQ(UtcFieldsAsLocalTime(1709640000), 1709640000);
    }
}
