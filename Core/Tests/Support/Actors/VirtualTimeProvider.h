#pragma once

#include "Common/Time/TimeProvider.h"
#include "Support/Actors/TestActorSystem.h"

#include <chrono>
#include <cstdint>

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

// The wall clock of a TestActorSystem's virtual clock: a fixed epoch plus the system's virtual
// milliseconds, for components that stamp records with a WallClockProvider.
class VirtualWallClock final : public WallClockProvider
{
public:
    // Wall-clock milliseconds at the virtual clock's zero.
    static constexpr std::uint64_t Epoch = 1'700'000'000'000;

    // REQUIRES: system outlives this object.
    explicit VirtualWallClock(const TestActorSystem& system)
        : system(system)
    {}

    TimePoint Now() override
    {
        return TimePoint(
            std::chrono::milliseconds(Epoch + static_cast<std::uint64_t>(system.Now())));
    }

private:
    const TestActorSystem& system;
};
