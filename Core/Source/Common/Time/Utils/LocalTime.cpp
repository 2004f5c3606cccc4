/*
 * Converts between seconds since 1970 and text or broken-down fields, with the C library for
 * output and Boost for parsing. FormatMicrosecondsTime builds on FormatTime; UtcFieldsAsLocalTime
 * takes the lock from LockTimeZone before it touches the zone.
 */
#include "Common/Time/Utils/LocalTime.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdio>
#include <exception>

namespace {

// Local text such as "1970-01-01T01:00:00+0100" takes 24 characters plus the terminator, so 27
// leaves room for a year of up to six digits.
constexpr std::size_t FormattedTimeBufferSize = 27;
constexpr std::uint64_t MicrosecondsPerSecond = 1000000;
constexpr std::size_t DateOnlyLength = 10;

boost::posix_time::ptime ReadUtcStamp(const std::string& stamp)
{
    if (stamp.size() == DateOnlyLength)
    {
        return boost::posix_time::ptime(boost::gregorian::from_string(stamp));
    }
    return boost::posix_time::from_iso_extended_string(stamp);
}

} // namespace

std::string FormatTime(const time_t& t, const TimeZoneMode& mode)
{
    std::tm fields{};
    const char* format = nullptr;
    if (mode == TimeZoneMode::Local)
    {
        localtime_r(&t, &fields);
        format = "%Y-%m-%dT%H:%M:%S%z";
    }
    else
    {
        gmtime_r(&t, &fields);
        format = "%Y-%m-%dT%H:%M:%SZ";
    }
    char text[FormattedTimeBufferSize] = {};
    std::strftime(text, sizeof(text), format, &fields);
    return std::string(text);
}

std::string FormatCurrentTime(const TimeZoneMode& mode)
{
    return FormatTime(std::time(nullptr), mode);
}

std::string FormatMicrosecondsTime(std::uint64_t microseconds, const TimeZoneMode& mode)
{
    const time_t seconds = static_cast<time_t>(microseconds / MicrosecondsPerSecond);
    char fraction[8] = {};
    std::snprintf(fraction, sizeof(fraction), ".%06u",
                  static_cast<unsigned>(microseconds % MicrosecondsPerSecond));
    return FormatTime(seconds, mode) + fraction;
}

std::tm GmTime(time_t t)
{
    std::tm fields{};
    gmtime_r(&t, &fields);
    return fields;
}

time_t ParseUtcIsoTime(std::string_view text)
{
    if (text.empty() || text.back() != 'Z')
    {
        THROW_EXCEPTION(InvalidArgumentException("No UTC timezone designator" + std::string(text)));
    }
    const std::string stamp(text.substr(0, text.size() - 1));
    boost::posix_time::ptime moment;
    try
    {
        moment = ReadUtcStamp(stamp);
    }
    catch (const std::exception& e)
    {
        THROW_EXCEPTION(InvalidArgumentException(std::string(e.what())));
    }
    const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return static_cast<time_t>((moment - epoch).total_microseconds() /
                               static_cast<std::int64_t>(MicrosecondsPerSecond));
}

std::unique_lock<std::mutex> LockTimeZone()
{
    static std::mutex timeZoneMutex;
    // The lock passes to the caller and frees the mutex when the caller's object is destroyed, so
    // it must be kept in a named variable.
    return std::unique_lock(timeZoneMutex);
}

// Reads the UTC fields of t again as local ones: in a zone one hour ahead of UTC, t = 7200 shows
// 02:00 and gives 3600.
time_t UtcFieldsAsLocalTime(time_t t)
{
    const std::unique_lock timeZone = LockTimeZone();
    tzset();
    std::tm fields = GmTime(t);
    // A negative value lets mktime work out whether daylight saving time applies at that date.
    fields.tm_isdst = -1;
    const time_t local = std::mktime(&fields);
    if (local != static_cast<time_t>(-1))
    {
        return local;
    }
    // mktime reports failure as -1, so a second try names standard time outright; its result is
    // returned even if it is -1 again.
    fields.tm_isdst = 0;
    return std::mktime(&fields);
}
