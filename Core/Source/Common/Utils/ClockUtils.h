#pragma once

#include <chrono>
#include <cstdint>

// Readings of the system clock (microseconds since the epoch) and the steady clock, and the
// unit conversions that go with them. Counts are signed 64-bit.

using SystemMicroseconds =
    std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// System-clock time in whole seconds / whole milliseconds since the epoch.
std::int64_t NowSeconds();
std::int64_t NowMilliseconds();

// System-clock time point at microsecond resolution.
SystemMicroseconds NowMicroseconds();

// System-clock time in nanoseconds (the microsecond reading times 1000).
std::int64_t NowNanoseconds();

std::chrono::steady_clock::time_point SteadyNow();
std::int64_t SteadyNowMicroseconds();

// Whole microseconds from `start` to now on the steady clock.
std::int64_t ElapsedSince(std::chrono::steady_clock::time_point start);
std::int64_t ElapsedMicrosecondsSince(std::chrono::steady_clock::time_point start);

constexpr std::int64_t MinutesToSeconds(std::int64_t minutes)
{
    return minutes * 60;
}

constexpr std::int64_t SecondsToNanoseconds(std::int64_t seconds)
{
    return seconds * 1000000000;
}

// Whole seconds of a microsecond count, and the microseconds left over.
constexpr std::int64_t MicrosecondsToSeconds(std::int64_t microseconds)
{
    return microseconds / 1000000;
}

constexpr std::int64_t MicrosecondsRemainder(std::int64_t microseconds)
{
    return microseconds % 1000000;
}

// Whole seconds of a nanosecond count.
constexpr std::int64_t NanosecondsToSeconds(std::int64_t nanoseconds)
{
    return nanoseconds / 1000000000;
}

// `seconds` rounded down (towards minus infinity) to a multiple of a day (86400 s).
constexpr std::int64_t FloorToDay(std::int64_t seconds)
{
    constexpr std::int64_t Day = 86400;
    std::int64_t days = seconds / Day;
    if (seconds % Day < 0)
    {
        --days;
    }
    return days * Day;
}

// `seconds` plus `days` days, or 0 when that is not positive.
constexpr std::int64_t AddDaysClamped(std::int64_t seconds, std::int64_t days)
{
    const std::int64_t result = seconds + days * 86400;
    return result > 0 ? result : 0;
}
