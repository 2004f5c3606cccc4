#pragma once

#include <chrono>

// Source of the steady time that timers are charged against; tests substitute a manual clock.
class TimeProvider
{
public:
    virtual ~TimeProvider() = default;

    virtual std::chrono::steady_clock::time_point Now() = 0;
};

// The process's steady clock.
class SteadyTimeProvider : public TimeProvider
{
public:
    std::chrono::steady_clock::time_point Now() override;
};

// Wall-clock (system) time in microseconds since 1970, as the local clock gives it: it may jump
// either way when the clock is set. Tests substitute a manual clock. Not the hub clock
// (SystemTimeProvider).
class WallClockProvider
{
public:
    using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

    virtual ~WallClockProvider() = default;

    virtual TimePoint Now() = 0;
};

// The process's system clock.
class SystemWallClockProvider : public WallClockProvider
{
public:
    TimePoint Now() override;
};
