#pragma once

#include <cstdint>
#include <functional>

namespace BlockStore {

// The source of the cache's modification times: they stamp page changes and persisted
// invalidations and order the write-back.
class ModTimeProviderBase
{
public:
    virtual ~ModTimeProviderBase() = default;

    // A time larger than every one handed out before by this provider.
    virtual std::uint64_t NextModTime() = 0;
};

// Modification times from a clock, kept strictly increasing and above a start value. The start
// value is the newest time stored before, so times continue above it after a restart even when
// the clock restarted from a smaller reading (a reboot resets the steady clock). Not thread-safe.
class ModTimeProvider : public ModTimeProviderBase
{
public:
    // Unsigned nanoseconds of some clock.
    using Clock = std::function<std::uint64_t()>;

    // Reads the clock once: readings are shifted up by however far it lies below `start`.
    ModTimeProvider(std::uint64_t start, Clock clock);

    // The clock's shifted reading, or one more than the previous time when that is not larger.
    std::uint64_t NextModTime() override;

private:
    std::uint64_t last;
    Clock clock;
    std::uint64_t offset;
};

// Nanoseconds of the steady clock, the clock of the cache's provider.
std::uint64_t SteadyClockNanoseconds();

} // namespace BlockStore
