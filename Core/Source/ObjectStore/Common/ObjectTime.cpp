/*
 * Turns an object's date text into a clock time in three steps: parse the calendar fields, convert
 * them to seconds since 1970, then check the range in milliseconds before the final conversion.
 */
#include "ObjectStore/Common/ObjectTime.h"

#include <cstdint>
#include <ctime>

std::optional<std::chrono::system_clock::time_point> ParseObjectTime(const std::string& text)
{
    using Clock = std::chrono::system_clock;
    std::tm parts{};
    const char* rest = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S", &parts);
    std::int64_t milliseconds = 0;
    if (rest == nullptr)
    {
        // Sets every date and time field again, so what a failed first attempt left in them does
        // not matter.
        rest = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
        if (rest == nullptr)
        {
            return std::nullopt;
        }
        if (*rest == '.')
        {
            int digits = 0;
            for (++rest; *rest >= '0' && *rest <= '9'; ++rest, ++digits)
            {
                if (digits < 3)
                {
                    // Further digits are consumed but dropped: ".678912" gives 678, while ".5"
                    // gives 5 and is padded to 500 below.
                    milliseconds = milliseconds * 10 + (*rest - '0');
                }
            }
            for (; digits < 3; ++digits)
            {
                milliseconds *= 10;
            }
        }
    }
    // timegm reads the fields as UTC; mktime would apply the process's time zone.
    const std::int64_t seconds = static_cast<std::int64_t>(::timegm(&parts));

    // The clock counts nanoseconds in 64 bits: checked in milliseconds, whose product with the
    // seconds cannot overflow once the seconds are in range.
    constexpr std::int64_t first =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::min()).count();
    constexpr std::int64_t last =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::max()).count();
    // The extra second on each side allows for the division's rounding; the exact test follows on
    // the total.
    if (seconds < first / 1000 - 1 || seconds > last / 1000 + 1)
    {
        return std::nullopt;
    }
    const std::int64_t total = seconds * 1000 + milliseconds;
    if (total < first || total > last)
    {
        return std::nullopt;
    }
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(total)));
}
