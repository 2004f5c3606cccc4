/*
 * Formats a moment as local time: CurrentLocalTimeText splits the system clock into whole seconds
 * and the remaining milliseconds, and LocalTimeText does the rest.
 */
#include "Platform/Unix/LocalTime.h"

#include "Common/Time/Utils/LocalTime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

std::string CurrentLocalTimeText()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds);
    return LocalTimeText(static_cast<std::time_t>(seconds.count()),
                         static_cast<int>(milliseconds.count()));
}

std::string LocalTimeText(std::time_t seconds, int milliseconds)
{
    std::tm local{};
    {
        // tzset rewrites the process-wide zone data that localtime_r then reads, so one lock spans
        // both calls. Formatting works on the local copy and needs no lock.
        const std::unique_lock timeZone = LockTimeZone();
        // localtime_r reads the TZ variable only once per process unless told again.
        tzset();
        localtime_r(&seconds, &local);
    }
    char text[64];
    size_t length = std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &local);
    length += static_cast<size_t>(
        std::snprintf(text + length, sizeof(text) - length, ".%03d", milliseconds));
    const long offset = local.tm_gmtoff;
    if (offset == 0)
    {
        return std::string(text, length) + "Z";
    }
    // The sign is written separately, so the division works on the absolute value: -12600 seconds
    // gives 210 minutes and "-03:30".
    const long minutes = std::labs(offset) / 60;
    std::snprintf(text + length, sizeof(text) - length, "%c%02ld:%02ld", offset < 0 ? '-' : '+',
                  minutes / 60, minutes % 60);
    return text;
}
