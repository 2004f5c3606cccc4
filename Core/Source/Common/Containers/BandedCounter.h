#pragma once

#include "Common/BasicTypes/ExceptionWrapper.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <vector>

// A histogram: counts of values by band. Band i starts at limit i (its lower limit) and holds
// the values from there up to, not including, limit i + 1; the last band holds every value from
// the last limit upward, and a value below the first limit belongs to no band. The limits are
// kept in the order given (latency histograms give them ascending); a value goes to the band of
// the last limit not above it. Copying copies limits and counts. Not thread-safe.
template <typename T>
class BandedCounter
{
public:
    // One band per limit, every count 0; no limits give a counter without bands.
    explicit BandedCounter(const std::vector<T>& limits)
        : limits(limits)
        , counts(limits.size(), T{})
    {}
    virtual ~BandedCounter() = default;

    BandedCounter(const BandedCounter&) = default;
    BandedCounter& operator=(const BandedCounter&) = default;
    BandedCounter(BandedCounter&&) noexcept = default;
    BandedCounter& operator=(BandedCounter&&) noexcept = default;

    // The band of the value; none when it lies below every limit.
    std::optional<std::size_t> BandOf(T value) const
    {
        for (std::size_t band = limits.size(); band > 0; --band)
        {
            if (limits[band - 1] <= value)
            {
                return band - 1;
            }
        }
        return std::nullopt;
    }

    // Adds `amount` to the count of the value's band; false (nothing counted) when the value lies
    // below every limit.
    bool Add(T value, T amount = 1)
    {
        const std::optional<std::size_t> band = BandOf(value);
        if (band)
        {
            counts[*band] += amount;
        }
        return band.has_value();
    }

    // Adds `amount` to the count of the band. Throws std::out_of_range, counting nothing, when
    // there is no such band.
    void AddToBand(std::size_t band, T amount)
    {
        if (band >= counts.size())
        {
            THROW_EXCEPTION(std::out_of_range("No such band"), band, counts.size());
        }
        counts[band] += amount;
    }

    // Sets every count back to 0; the limits stay.
    void Reset() { counts.assign(limits.size(), T{}); }

    std::size_t GetBandCount() const { return limits.size(); }
    const std::vector<T>& GetLimits() const { return limits; }
    const std::vector<T>& GetCounts() const { return counts; }

private:
    std::vector<T> limits;
    std::vector<T> counts;
};
