#pragma once

#include "Common/Time/TimeProvider.h"
#include "Support/Actors/TestActorSystem.h"

#include <chrono>

// The steady time of a TestActorSystem's virtual clock, for components that take a TimeProvider:
// a fixed start far from the clock's zero plus the system's virtual milliseconds, so that what
// they measure moves only with AdvanceTime, in step with the delayed messages.
class VirtualTimeProvider : public TimeProvider
{
public:
    static constexpr std::chrono::hours Start{1000};

    // REQUIRES: system outlives this object.
    explicit VirtualTimeProvider(const TestActorSystem& system)
        : system(system)
    {}

    std::chrono::steady_clock::time_point Now() override
    {
        return std::chrono::steady_clock::time_point(Start) +
               std::chrono::milliseconds(system.Now());
    }

private:
    const TestActorSystem& system;
};
