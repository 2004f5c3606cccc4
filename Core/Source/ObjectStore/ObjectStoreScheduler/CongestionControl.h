#pragma once

#include <cstdint>
#include <memory>

// The arithmetic of a congestion window: where it starts, and where a success or a failure
// moves it. Stateless apart from its own parameters.
class CongestionControlStrategy
{
public:
    virtual ~CongestionControlStrategy() = default;

    virtual double GetInitialWindow(std::uint32_t minRequests, std::uint32_t maxRequests) = 0;
    // The window after a successful request.
    virtual double IncreaseWindow(std::uint32_t maxRequests, double window) = 0;
    // The window after a failed request.
    virtual double DecreaseWindow(std::uint32_t minRequests, double window) = 0;
};

// A fixed window at the maximum: outcomes move nothing.
class NoCongestionControl : public CongestionControlStrategy
{
public:
    double GetInitialWindow(std::uint32_t minRequests, std::uint32_t maxRequests) override;
    double IncreaseWindow(std::uint32_t maxRequests, double window) override;
    double DecreaseWindow(std::uint32_t minRequests, double window) override;
};

// Additive increase, multiplicative decrease: every success adds `increaseAddend` up to the
// maximum, every failure divides by `decreaseFactor` down to the minimum; starts at half the
// maximum.
class AIMDStrategy : public CongestionControlStrategy
{
public:
    // Takes the values unchecked; values from outside go through CheckValues first.
    AIMDStrategy(double increaseAddend, double decreaseFactor);

    // Throws InvalidArgumentException unless the addend is finite and above 0 and the factor
    // finite and above 1: other values push a window out of [minimum, maximum] (a factor below
    // 1 raises it on failures, 0 makes it infinite, a negative addend drives it below zero),
    // after which the window can no longer be read.
    static void CheckValues(double increaseAddend, double decreaseFactor);

    double GetInitialWindow(std::uint32_t minRequests, std::uint32_t maxRequests) override;
    double IncreaseWindow(std::uint32_t maxRequests, double window) override;
    double DecreaseWindow(std::uint32_t minRequests, double window) override;

    double GetIncreaseAddend() const { return increaseAddend; }
    double GetDecreaseFactor() const { return decreaseFactor; }

private:
    double increaseAddend;
    double decreaseFactor;
};

// The congestion window of one request kind, between a minimum and a maximum, moved by its
// strategy on every outcome. Fractional windows accumulate; the caller sees the truncated
// integer (GetWindow) and compares it before and after an outcome to learn whether the limit
// changed. Not thread-safe: lives inside its owner's actor.
class CongestionControl
{
public:
    // Starts at the strategy's initial window; the bounds are not checked against each other.
    CongestionControl(std::uint32_t minRequests, std::uint32_t maxRequests,
                      std::unique_ptr<CongestionControlStrategy> strategy);

    void Increase();
    void Decrease();

    // Later outcomes follow the new strategy; the window keeps its value.
    void SetStrategy(std::unique_ptr<CongestionControlStrategy> newStrategy);

    // Lowers the window to the new maximum when above it, never raises it. Throws
    // InvalidArgumentException "Max requests cannot be smaller than min requests." (extra
    // arguments: the current minimum and maximum), changing nothing, below the minimum.
    void SetMaxRequests(std::uint32_t newMaxRequests);

    // The window truncated toward zero; throws boost::numeric::bad_numeric_cast (an overflow)
    // when it lies outside the range of uint32.
    std::uint32_t GetWindow() const;
    std::uint32_t GetMaxRequests() const { return maxRequests; }

private:
    std::uint32_t minRequests;
    std::uint32_t maxRequests;
    double window;
    std::unique_ptr<CongestionControlStrategy> strategy;
};
