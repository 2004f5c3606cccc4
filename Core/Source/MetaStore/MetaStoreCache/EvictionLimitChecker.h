#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

// Decides when an eviction pass stops. A pass calls Start once, then for every index entry asks
// IsLimitReached before handling it and calls OnProgress after.
class EvictionLimitCheckerBase
{
public:
    virtual ~EvictionLimitCheckerBase() = default;

    virtual void Start() = 0;
    virtual bool IsLimitReached() = 0;
    virtual void OnProgress() = 0;
};

// Stops a pass on the caller's condition, or once a time budget is used up after the pass has
// handled at least one entry, so that every pass makes progress unless the condition stops it at
// once. Not thread-safe.
class EvictionLimitChecker : public EvictionLimitCheckerBase
{
public:
    // Where the budget's time comes from; the steady clock unless a test gives its own.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // timeLimitMs 0: no time limit. An empty predicate makes IsLimitReached throw
    // std::bad_function_call. An empty clock is the steady clock.
    EvictionLimitChecker(std::uint64_t timeLimitMs, std::function<bool()> stopPredicate,
                         Clock clock = nullptr);

    // Takes the start of the time budget from the clock.
    void Start() override;

    // True when the predicate says stop; otherwise true only after some progress, with a time
    // limit, once more than the limit has passed since Start.
    bool IsLimitReached() override;

    void OnProgress() override { progressed = true; }

private:
    std::uint64_t timeLimitMs;
    std::function<bool()> stopPredicate;
    Clock clock;
    std::chrono::steady_clock::time_point startTime;
    bool progressed = false;
};
