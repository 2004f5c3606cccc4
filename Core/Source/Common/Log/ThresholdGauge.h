#pragma once

// Watches a stream of measured values (durations, latencies) against three thresholds and tells,
// value by value, whether the recent distribution moved into a higher or a lower band.
//
// A value v is in band 0 below the low threshold, in band 1 below the medium one, in band 2
// below the high one and in band 3 otherwise. The window is a ring of time slots; a slot is a
// stretch of at least one second of the monotonic clock that began with a recorded value. The
// state is the lowest band k such that bands 0 to k hold more than `factor` of the values in the
// window: with factor 0.99, the band that holds the 99th percentile.
//
// Not thread-safe: one owner records at a time.

#include <array>
#include <cstdint>
#include <vector>

class ThresholdGauge
{
public:
    // What Record reports.
    enum Change : int
    {
        Unchanged = 0,
        Rose = 1,
        Fell = 2,
    };

    static constexpr std::int64_t SlotLengthNanoseconds = 1000000000;

    // Every threshold starts at the largest 64-bit value, so every value is in band 0 until the
    // thresholds are set. REQUIRES: slotCount >= 1; 0 < factor < 1.
    ThresholdGauge(std::uint64_t slotCount, double factor);
    virtual ~ThresholdGauge() = default;

    // Adds a value to the window and returns whether the state rose, fell or stayed.
    virtual int Record(std::int64_t value);

    // The monotonic clock in nanoseconds; overridden by tests.
    virtual std::int64_t Now() const;

    // Empties the window and returns to band 0; the current slot starts now.
    void Reset();

    // Each setter keeps low <= medium <= high by moving the other thresholds along, then resets.
    void SetLowThreshold(std::int64_t value);
    void SetMediumThreshold(std::int64_t value);
    void SetHighThreshold(std::int64_t value);

    // The current band, 0 to 3.
    int GetState() const { return state; }

    // Index 1, 2 and 3: the low, medium and high thresholds; index 0 is always 0. A component may
    // assign 1 to 3 directly (keeping them ordered) and then call Reset.
    std::array<std::int64_t, 4> thresholds;

private:
    int BandOf(std::int64_t value) const;
    void AdvanceSlot(std::int64_t now);
    int ComputeState() const;
    int NextIndex(int index) const;

    std::uint64_t slotCount;
    double factor;
    std::int64_t slotLength = SlotLengthNanoseconds;
    int state = 0;
    // slotCount rows of four band counters.
    std::vector<std::int32_t> slotCounts;
    std::array<std::int32_t, 4> totals{};
    std::int64_t slotStart = 0;
    int oldestSlot = 0;
    int currentSlot = 0;
};
