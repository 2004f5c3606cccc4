#pragma once

#include <cstdint>
#include <functional>

// Served by an actor that runs periodic work through a PeriodicCallHelper: the helper's delayed
// message arrives here, and the actor passes it on to the helper it owns (nothing without one).
class PeriodicCallBase
{
public:
    virtual ~PeriodicCallBase() = default;

    virtual void PeriodicCall() = 0;
};

// Runs a function on the current actor again and again, `periodSeconds` apart, without a thread
// or timer of its own: every PeriodicCall runs the function once and then sends its actor one
// delayed PeriodicCallBase::PeriodicCall for the next run. The owner starts a series by calling
// PeriodicCall once itself and ends it by discarding the helper; a message already sent still
// arrives and finds no helper (or a newer one, which it runs).
class PeriodicCallHelper : public PeriodicCallBase
{
public:
    PeriodicCallHelper(std::uint64_t periodSeconds, std::function<void()> function);

    // Runs the function (its errors are logged and go no further), then schedules the next call
    // at the current priority. Must run on the actor that owns the helper; an error while
    // sending propagates.
    void PeriodicCall() override;

    std::uint64_t GetPeriod() const { return period; }

private:
    std::uint64_t period;
    std::function<void()> function;
};
