/*
 * Keeps a sliding count of values per band and derives one state from it. Record opens a new slot
 * when the current one is old enough, counts the value in both the slot's row and the running
 * totals, then computes the state from the totals alone. The totals must therefore equal the sum
 * of the rows, which is why an expiring row is subtracted before it is cleared.
 */
#include "Common/Log/ThresholdGauge.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

ThresholdGauge::ThresholdGauge(std::uint64_t slotCount, double factor)
    : thresholds{0, std::numeric_limits<std::int64_t>::max(),
                 std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()}
    , slotCount(slotCount)
    , factor(factor)
    , slotCounts(slotCount * 4, 0)
    , slotStart(ThresholdGauge::Now())
{}

std::int64_t ThresholdGauge::Now() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ThresholdGauge::Reset()
{
    oldestSlot = 0;
    currentSlot = 0;
    slotStart = Now();
    std::fill(slotCounts.begin(), slotCounts.end(), 0);
    totals.fill(0);
    state = 0;
}

void ThresholdGauge::SetLowThreshold(std::int64_t value)
{
    thresholds[1] = value;
    if (thresholds[2] < value)
    {
        thresholds[2] = value;
        if (thresholds[3] < value)
        {
            SetHighThreshold(value);
        }
    }
    Reset();
}

void ThresholdGauge::SetMediumThreshold(std::int64_t value)
{
    thresholds[2] = value;
    if (value < thresholds[1])
    {
        SetLowThreshold(value);
    }
    if (thresholds[3] < value)
    {
        thresholds[3] = value;
    }
    Reset();
}

// Equal thresholds end the mutual calls between the setters. With 10, 20 and 30 set,
// SetHighThreshold(5) lowers all three to 5.
void ThresholdGauge::SetHighThreshold(std::int64_t value)
{
    thresholds[3] = value;
    if (value < thresholds[2])
    {
        SetMediumThreshold(value);
    }
    Reset();
}

int ThresholdGauge::BandOf(std::int64_t value) const
{
    for (int band = 1; band <= 3; ++band)
    {
        if (value < thresholds[band])
        {
            return band - 1;
        }
    }
    return 3;
}

int ThresholdGauge::NextIndex(int index) const
{
    return static_cast<std::uint64_t>(index) + 1 >= slotCount ? 0 : index + 1;
}

// Moves one slot per call, however long the pause was, so old values leave after enough new slots
// and not after a fixed time.
void ThresholdGauge::AdvanceSlot(std::int64_t now)
{
    currentSlot = NextIndex(currentSlot);
    slotStart = now;
    // The ring has wrapped onto its oldest row. With three slots, the third advance returns to row
    // 0, drops its counts and makes row 1 the oldest.
    if (currentSlot == oldestSlot)
    {
        std::int32_t* counters = &slotCounts[static_cast<size_t>(currentSlot) * 4];
        for (size_t band = 0; band < 4; ++band)
        {
            totals[band] -= counters[band];
            counters[band] = 0;
        }
        oldestSlot = NextIndex(oldestSlot);
    }
}

// Record counts a value first, so total is at least 1. With factor 0.99 and counts 98, 2, 0, 0 the
// shares are 0.98 and 1.0, which gives band 1.
int ThresholdGauge::ComputeState() const
{
    const double total =
        static_cast<double>(totals[0]) + totals[1] + totals[2] + static_cast<double>(totals[3]);
    double below = 0;
    for (int band = 0; band < 3; ++band)
    {
        below += totals[band];
        const double share = below / total;
        // Only a share clearly above the factor counts, so that rounding cannot flip the band.
        if (share - factor >
            std::max(std::fabs(share), std::fabs(factor)) * std::numeric_limits<double>::epsilon())
        {
            return band;
        }
    }
    return 3;
}

int ThresholdGauge::Record(std::int64_t value)
{
    const std::int64_t now = Now();
    if (now - slotStart >= slotLength)
    {
        AdvanceSlot(now);
    }
    const int band = BandOf(value);
    ++totals[band];
    ++slotCounts[static_cast<size_t>(currentSlot) * 4 + band];

    const int previous = state;
    state = ComputeState();
    if (state > previous)
    {
        return Rose;
    }
    return state < previous ? Fell : Unchanged;
}
