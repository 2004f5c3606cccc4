#include "KeyStore/SnapshotManager/SnapshotSchedule.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ScopedTimeZone.h"
#include "Common/ThrownMessage.h"
#include "Common/Tuple/TupleTestUtils.h"

#include <boost/numeric/conversion/converter_policies.hpp>
#include <boost/uuid/uuid.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SnapshotScheduleTestLocal {

namespace {

using IntervalType = SnapshotScheduleInterval::Type;

struct IntervalTextCase
{
    std::string text;
    IntervalType type;
    std::uint32_t months;
    std::uint32_t minutes;
    // The text the parsed interval is written as; empty for the undefined interval.
    std::string written;
};

TEST(SnapshotScheduleIntervalTest, TextFormParsesAndWritesBack)
{
    const std::vector<IntervalTextCase> cases = {
        {"5h", IntervalType::Hours, 0, 300, "5h"},
        {"+5h", IntervalType::Hours, 0, 300, "5h"},
        {"90m", IntervalType::Minutes, 0, 90, "90m"},
        {"1d", IntervalType::Days, 0, 1440, "1d"},
        {"2w", IntervalType::Weeks, 0, 20160, "2w"},
        {"3mo", IntervalType::Months, 3, 0, "3mo"},
        {"2y", IntervalType::Years, 24, 0, "2y"},
        // Not normalised while parsed: the unit entered is kept until the record is read back.
        {"120m", IntervalType::Minutes, 0, 120, "120m"},
        {"2147483647m", IntervalType::Minutes, 0, 2147483647, "2147483647m"},
        {"2147483647mo", IntervalType::Months, 2147483647, 0, "2147483647mo"},
        // The largest counts whose minutes or months still fit 32 bits...
        {"71582788h", IntervalType::Hours, 0, 4294967280u, "71582788h"},
        {"2982616d", IntervalType::Days, 0, 4294967040u, "2982616d"},
        {"426088w", IntervalType::Weeks, 0, 4294967040u, "426088w"},
        {"357913941y", IntervalType::Years, 4294967292u, 0, "357913941y"},
        // ...and one more, which would wrap to a short period.
        {"71582789h", IntervalType::Undefined, 0, 0, ""},
        {"2982617d", IntervalType::Undefined, 0, 0, ""},
        {"426089w", IntervalType::Undefined, 0, 0, ""},
        {"357913942y", IntervalType::Undefined, 0, 0, ""},
        {"2147483648m", IntervalType::Undefined, 0, 0, ""},
        {"", IntervalType::Undefined, 0, 0, ""},
        {"-5h", IntervalType::Undefined, 0, 0, ""},
        {"0h", IntervalType::Undefined, 0, 0, ""},
        {"h", IntervalType::Undefined, 0, 0, ""},
        {"5H", IntervalType::Undefined, 0, 0, ""},
        {"5 h", IntervalType::Undefined, 0, 0, ""},
        {" 5h", IntervalType::Undefined, 0, 0, ""},
        {"5h ", IntervalType::Undefined, 0, 0, ""},
        {"1.5h", IntervalType::Undefined, 0, 0, ""},
        {"1e2h", IntervalType::Undefined, 0, 0, ""},
        {"5min", IntervalType::Undefined, 0, 0, ""},
        {"5", IntervalType::Undefined, 0, 0, ""},
        {"o", IntervalType::Undefined, 0, 0, ""},
        {"5o", IntervalType::Undefined, 0, 0, ""},
        {"mo", IntervalType::Undefined, 0, 0, ""},
        {"5\xC3\xA9h", IntervalType::Undefined, 0, 0, ""},
    };
    for (const IntervalTextCase& c : cases)
    {
        const SnapshotScheduleInterval interval = SnapshotScheduleInterval::FromString(c.text);
        EXPECT_EQ(interval, (SnapshotScheduleInterval{c.type, c.months, c.minutes}))
            << "'" << c.text << "'";
        EXPECT_EQ(SnapshotScheduleInterval::ToString(interval), c.written) << "'" << c.text << "'";
    }
}

TEST(SnapshotScheduleIntervalTest, CountIsReadBeforeTheChosenSuffix)
{
    EXPECT_EQ(SnapshotScheduleInterval::GetIntervalCount("18mo", IntervalType::Months), 18u);
    EXPECT_EQ(SnapshotScheduleInterval::GetIntervalCount("18m", IntervalType::Minutes), 18u);
    EXPECT_EQ(SnapshotScheduleInterval::GetIntervalCount("o", IntervalType::Months), 0u);
    EXPECT_EQ(SnapshotScheduleInterval::GetIntervalCount("7d", IntervalType::Undefined), 0u);
}

struct StoredCountsCase
{
    std::uint32_t months;
    std::uint32_t minutes;
    IntervalType type;
    std::string written;
};

TEST(SnapshotScheduleIntervalTest, StoredCountsTakeTheLargestEvenUnit)
{
    const std::vector<StoredCountsCase> cases = {
        {0, 60, IntervalType::Hours, "1h"},
        {0, 1440, IntervalType::Days, "1d"},
        {0, 10080, IntervalType::Weeks, "1w"},
        {0, 4320, IntervalType::Days, "3d"},
        {0, 90, IntervalType::Minutes, "90m"},
        {0, 30, IntervalType::Minutes, "30m"},
        {12, 0, IntervalType::Years, "1y"},
        {18, 0, IntervalType::Months, "18mo"},
        {6, 0, IntervalType::Months, "6mo"},
        // Above the signed 32-bit range, as only a record written elsewhere can hold.
        {0, 4294967295u, IntervalType::Minutes, "4294967295m"},
        {1, 1, IntervalType::Undefined, ""},
        {0, 0, IntervalType::Undefined, ""},
    };
    for (const StoredCountsCase& c : cases)
    {
        const auto interval = SnapshotScheduleInterval::FromMonthsAndMinutes(c.months, c.minutes);
        const bool defined = c.type != IntervalType::Undefined;
        EXPECT_EQ(interval, (SnapshotScheduleInterval{c.type, defined ? c.months : 0,
                                                      defined ? c.minutes : 0}))
            << c.months << " months, " << c.minutes << " minutes";
        EXPECT_EQ(SnapshotScheduleInterval::ToString(interval), c.written);
    }
}

std::string ScheduleHex(const ConstTuple& tuple)
{
    return TupleTest::ToHex(TupleTest::BytesOf(tuple));
}

boost::uuids::uuid MakeTestScheduleId()
{
    boost::uuids::uuid id{};
    for (std::size_t i = 0; i < id.size(); ++i)
    {
        id.data[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    return id;
}

TEST(SnapshotScheduleRecordTest, StoredFormHasItsExactBytes)
{
    EXPECT_EQ(ScheduleHex(MakeScheduleKey(MakeTestScheduleId())),
              "02 05 02 03 06 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF");
    const SnapshotSchedule schedule{"Daily", 1714570200, SnapshotScheduleInterval::FromString("6h"),
                                    7};
    EXPECT_EQ(ScheduleHex(MakeScheduleValue(schedule)),
              "01 05 00 44 61 69 6C 79 00 "             // text "Daily", terminated
              "04 D8 43 32 66 00 00 00 00 "             // uint64 start
              "07 0A 00 03 00 00 00 00 03 68 01 00 00 " // sub-tuple: months 0, minutes 360
              "03 07 00 00 00");                        // uint32 retention
}

TEST(SnapshotScheduleRecordTest, ReadingBackNormalisesTheUnit)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"120m", "2h"}, {"24h", "1d"},  {"14d", "2w"},
        {"12mo", "1y"}, {"90m", "90m"}, {"18mo", "18mo"}};
    for (const auto& [entered, listed] : cases)
    {
        const SnapshotSchedule schedule{"Backup (weekly)_1", 42,
                                        SnapshotScheduleInterval::FromString(entered), 3};
        const SnapshotSchedule read = ParseSchedule(MakeScheduleValue(schedule));
        EXPECT_EQ(read.label, schedule.label);
        EXPECT_EQ(read.start, 42u);
        EXPECT_EQ(read.retention, 3u);
        EXPECT_EQ(SnapshotScheduleInterval::ToString(read.interval), listed) << entered;
    }
}

TEST(SnapshotScheduleRecordTest, ValueWithoutItsFourElementsIsRefused)
{
    const Tuple counts = MakeTuple(std::uint32_t{0}, std::uint32_t{60});
    EXPECT_THROW(ParseSchedule(MakeTuple(std::string("x"), std::uint64_t{1}, ConstTuple(counts))),
                 std::out_of_range);
    EXPECT_THROW(ParseSchedule(Tuple()), std::out_of_range);
    EXPECT_THROW(ParseSchedule(MakeTuple(std::uint64_t{1}, std::string("x"), ConstTuple(counts),
                                         std::uint32_t{1})),
                 std::runtime_error);
}

TEST(SnapshotScheduleRecordTest, RangeHoldsEverySchedulesAndNothingElse)
{
    const TupleRange range = MakeSchedulesRange();
    const auto inside = [&range](const Tuple& key) {
        return range.begin.Compare(key) <= 0 && key.Compare(range.end) <= 0;
    };
    EXPECT_TRUE(inside(MakeScheduleKey(MakeTestScheduleId())));
    EXPECT_TRUE(inside(MakeScheduleKey(boost::uuids::uuid{})));
    EXPECT_FALSE(inside(MakeTuple(std::uint8_t{5}, std::uint8_t{3})));
    EXPECT_FALSE(inside(MakeTuple(std::uint8_t{5}, std::uint8_t{2}, std::string("nextId"))));
    EXPECT_FALSE(inside(MakeTuple(std::uint8_t{5}, std::uint8_t{4}, std::uint32_t{0})));
    EXPECT_FALSE(inside(MakeTuple(std::uint8_t{6}, std::uint8_t{3}, MakeTestScheduleId())));
}

TEST(SnapshotStartTimeTest, UtcTextsGiveTheirSeconds)
{
    const std::vector<std::pair<std::string, std::uint64_t>> cases = {
        {"1970-01-01T00:00:00", 0},
        {"1970-01-01T00:00:01", 1},
        {"2024-05-01T13:30:00", 1714570200},
        {"20240501T133000", 1714570200},
        {"2024-05-01T13:30:00.9", 1714570200},
        {"2024-05-01T13:30:00Z", 1714570200},
        {"2024-05-01T13:30:00+02:00", 1714570200},
        {"2024-05-01T13:30:00-11:00", 1714570200},
    };
    for (const auto& [text, seconds] : cases)
    {
        EXPECT_EQ(SnapshotSchedule::StartTimeToSeconds(text, false), seconds) << text;
    }
}

TEST(SnapshotStartTimeTest, MalformedTextsAreRefused)
{
    for (const std::string text :
         {"2024-05-01T13:3a:00", "2024-O5-01T13:30:00", "2024-05-01T13:30:00\xC3\xA9x"})
    {
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                      [&] { SnapshotSchedule::StartTimeToSeconds(text, false); }),
                  "Invalid 'start' format!")
            << text;
    }
    EXPECT_THROW(SnapshotSchedule::StartTimeToSeconds("2024-13-01T13:30:00", false),
                 std::out_of_range);
    EXPECT_THROW(SnapshotSchedule::StartTimeToSeconds("2024-02-30T13:30:00", false),
                 std::out_of_range);
    EXPECT_EQ(ThrownMessage<boost::numeric::bad_numeric_cast>(
                  [] { SnapshotSchedule::StartTimeToSeconds("1969-12-31T23:59:59", false); }),
              "bad numeric conversion: positive overflow");
    // Without the letter T there is no time part, which the date library refuses itself.
    EXPECT_THROW(SnapshotSchedule::StartTimeToSeconds("2024-05-01", false), std::out_of_range);
}

TEST(SnapshotStartTimeTest, LocalTimesFollowTheZoneAcrossDaylightSaving)
{
    // Central European time written out, so that the test needs no zone database: UTC+1, and
    // UTC+2 from the last Sunday of March (31 March 2024) to the last Sunday of October.
    const ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const std::vector<std::pair<std::string, std::uint64_t>> cases = {
        {"2024-03-30T12:00:00", 1711800000 - 3600},
        {"2024-04-01T12:00:00", 1711972800 - 7200},
        {"2024-10-28T12:00:00", 1730116800 - 3600},
    };
    for (const auto& [text, seconds] : cases)
    {
        EXPECT_EQ(SnapshotSchedule::StartTimeToSeconds(text, true), seconds) << text;
        EXPECT_EQ(SnapshotSchedule::StartTimeToSeconds(text, false) - seconds,
                  seconds < 1711800000 || seconds > 1730000000 ? 3600u : 7200u)
            << text;
    }
    // Midnight of 1 January 1970 in this zone was still 1969 in UTC.
    EXPECT_EQ(ThrownMessage<boost::numeric::bad_numeric_cast>(
                  [] { SnapshotSchedule::StartTimeToSeconds("1970-01-01T00:00:00", true); }),
              "bad numeric conversion: positive overflow");
}

} // namespace

} // namespace SnapshotScheduleTestLocal
