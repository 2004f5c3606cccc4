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
