#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

// How a point in time is written as text.
enum class TimeZoneMode : std::int32_t
{
    // UTC with the designator "Z".
    Utc = 0,
    // Local wall-clock time with its numeric UTC offset, e.g. "+0100".
    Local = 1,
};

// Writes t as "%Y-%m-%dT%H:%M:%SZ" (UTC) or "%Y-%m-%dT%H:%M:%S%z" (local time). Never throws
// apart from allocation failure.
std::string FormatTime(const time_t& t, const TimeZoneMode& mode);

// FormatTime of the current system time.
std::string FormatCurrentTime(const TimeZoneMode& mode);

// FormatTime of the whole seconds, then "." and the microseconds as six digits; the fraction
// follows the zone suffix: "1970-01-01T00:16:40Z.000042".
std::string FormatMicrosecondsTime(std::uint64_t microseconds, const TimeZoneMode& mode);

// t broken down as UTC; every field is zero when gmtime_r fails.
std::tm GmTime(time_t t);

// Reads a UTC stamp that ends in "Z": either a date alone ("2024-03-05Z", midnight) or a date
// and a time of day separated by "T" ("2024-03-05T13:07:09Z"). The month may be a number or an
// English month name; a fraction of a second is dropped. Returns seconds since 1970.
// Throws InvalidArgumentException "No UTC timezone designator<text>" when the text does not end
// in "Z", and InvalidArgumentException with the reader's own message for any other malformed
// text or out-of-range field.
time_t ParseUtcIsoTime(std::string_view text);

// Returns the moment at which local clocks show the date and time that UTC clocks show at t.
time_t UtcFieldsAsLocalTime(time_t t);

// Held around every call of ours that makes the C library read the time zone again (tzset,
// mktime): each such call frees and copies the library's saved zone name under a lock of the
// library's own, which the thread sanitizer cannot see, so two threads formatting local times at
// once looked unordered to it. Holding this lock orders them where it can see.
std::unique_lock<std::mutex> LockTimeZone();
