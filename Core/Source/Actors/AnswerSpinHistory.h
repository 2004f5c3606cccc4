#pragma once

#include <cstdint>

// Whether a thread outside the actor system spins for its next answer, from how its last ones
// came. A spin pays only when the answer comes within it; one that always comes later (a flush
// that waits for the disk, any call on a machine whose cores are all taken) only burns a core
// the answering threads may need. After MissesBeforeRest answers in a row came after the spin,
// the thread blocks at once, spinning again on every ProbeEvery-th call to notice when answers
// are quick again; one caught answer brings spinning back. One per thread: not
// thread-safe.
class AnswerSpinHistory
{
public:
    static constexpr std::uint32_t MissesBeforeRest = 4;
    static constexpr std::uint32_t ProbeEvery = 16;

    // Whether this call spins; the caller then reports the outcome with Record.
    bool ShouldSpin()
    {
        if (misses < MissesBeforeRest)
        {
            return true;
        }
        return ++skipped % ProbeEvery == 0;
    }

    // `caught`: the answer came while the call spun.
    void Record(bool caught)
    {
        if (caught)
        {
            misses = 0;
            skipped = 0;
        }
        else if (misses < MissesBeforeRest)
        {
            ++misses;
        }
    }

private:
    std::uint32_t misses = 0;
    std::uint32_t skipped = 0;
};
