#pragma once

#include <cstdint>

// Names the current day as the second (since 1970) at which it began in UTC: from the system
// clock, or, for instrumented runs, from a counter moved on one day at a time.
// Not thread-safe.
class TodayProvider
{
public:
    enum class Mode : std::int32_t
    {
        SystemTime = 0,
        Instrumented = 1,
    };

    // Starts in SystemTime mode. today is the day that Instrumented mode starts from.
    explicit TodayProvider(std::int64_t today = 0);

    // The start of the current UTC day (SystemTime), or the counter's day (Instrumented).
    std::int64_t Today() const;

    // Moves the counter on by one day (to 0 should that not be positive). Throws
    // InvalidStateException "TodayProvider - InstrumentedIncrement used with SystemTime mode"
    // in SystemTime mode.
    void InstrumentedIncrement();

    // Switches to Instrumented mode for good.
    void SetInstrumented();

private:
    std::int64_t today;
    Mode mode = Mode::SystemTime;
};
