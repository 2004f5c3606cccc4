#pragma once

#include <algorithm>
#include <chrono>

// How long a thread outside the actor system spins for its next answer, from how soon its last
// answers came. A fixed spin fails calls whose answers come just after it: each then pays a
// futex wake on both sides, and on few cores the answering thread's wake-up as well, so the
// answer comes later still and the caller never catches one again. The spin is half as long
// again as the recent answers took, never shorter than `shortest` (what quick calls need
// anyway) and never longer than `longest`, which bounds what a miss costs; a miss makes the next
// spin half as long again. Whether to spin at all stays with AnswerSpinHistory, whose rest after
// late answers keeps a slow network from costing CPU. One per thread: not thread-safe.
class AnswerSpinLength
{
public:
    AnswerSpinLength(std::chrono::nanoseconds shortest, std::chrono::nanoseconds longest)
        : m_shortest(shortest)
        , m_longest(std::max(shortest, longest))
    {}

    // The spin of the next call.
    std::chrono::nanoseconds Next() const
    {
        return std::clamp(m_recent + m_recent / 2, m_shortest, m_longest);
    }

    // The answer came `after` the spin started, within the spin. Halfway towards it, so that
    // one quick answer among slow ones, or the other way round, moves the spin only so far.
    void Caught(std::chrono::nanoseconds after)
    {
        m_recent = (m_recent + std::clamp(after, std::chrono::nanoseconds(0), m_longest)) / 2;
    }

    // The answer came later than a spin of `spun`: it takes at least that long now.
    void Missed(std::chrono::nanoseconds spun)
    {
        m_recent = std::min(std::max(m_recent, spun), m_longest);
    }

private:
    std::chrono::nanoseconds m_shortest;
    std::chrono::nanoseconds m_longest;
    std::chrono::nanoseconds m_recent{0}; // how soon the recent answers came
};
