#pragma once

// Running statistics of the durations of one profiled function: count, total, minimum, maximum,
// average and sample standard deviation, in nanoseconds.

#include <cstdint>
#include <mutex>

class ProfilerBase
{
public:
    virtual ~ProfilerBase() = default;

    // Forgets every measurement.
    virtual void Reset() = 0;
    // Adds one measurement in nanoseconds.
    virtual void Add(int64_t nanoseconds) = 0;
    virtual uint64_t GetCount() const = 0;
    virtual int64_t GetTotal() const = 0;
    // 0 while there is no measurement.
    virtual int64_t GetMax() const = 0;
    // 0 while there is no measurement.
    virtual int64_t GetMin() const = 0;
    // Total divided by count, truncated; 0 while there is no measurement.
    virtual int64_t GetAverage() const = 0;
    // Sample standard deviation rounded to the nearest integer; 0 below two measurements.
    virtual int64_t GetStandardDeviation() const = 0;
};

// Thread-safe: measurements from several threads at once are neither lost nor torn.
class Profiler : public ProfilerBase
{
public:
    void Reset() override;
    void Add(int64_t nanoseconds) override;
    uint64_t GetCount() const override;
    int64_t GetTotal() const override;
    int64_t GetMax() const override;
    int64_t GetMin() const override;
    int64_t GetAverage() const override;
    int64_t GetStandardDeviation() const override;

private:
    uint64_t count = 0;
    int64_t total = 0;
    int64_t maximum = INT64_MIN;
    int64_t minimum = INT64_MAX;
    // Welford's running mean and sum of squared deviations, which stay exact enough for
    // billions of measurements where a plain sum of squares would not.
    double mean = 0;
    double sumOfSquares = 0;
    mutable std::mutex mutex;
};
