/*
 * Keeps a bounded queue of event tuples in memory, oldest first, and prints and empties it on
 * demand. One lock guards the queue, its limit and the flag changes; formatting and the freeing of
 * dropped tuples happen outside it.
 */
#include "Common/Profile/EventTracer.h"

#include "Common/Time/Utils/LocalTime.h"

#include <chrono>

EventTracer::EventTracer(std::string name, bool enabled, std::uint64_t maxEvents)
    : name(std::move(name))
    , enabled(enabled)
    , maxEvents(maxEvents)
{}

std::uint64_t EventTracer::NowMicroseconds()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

void EventTracer::Append(Tuple&& event)
{
    Tuple dropped;
    {
        std::lock_guard lock(spinLock);
        // Tested under the lock that SetEnabled also takes, so no event enters once disabling has
        // returned.
        if (!enabled.load(std::memory_order_relaxed) || !started.load(std::memory_order_relaxed))
        {
            return;
        }
        events.push_back(std::move(event));
        // One removal is enough, as SetMaxEvents trims at once: with a limit of 3, the fourth
        // event pushes out the first.
        if (events.size() > maxEvents)
        {
            // Freed after the lock is released.
            dropped = std::move(events.front());
            events.pop_front();
        }
    }
}

void EventTracer::Dump(std::ostream& stream)
{
    // Keeps the output of concurrent dumps from mixing.
    std::lock_guard dumpLock(dumpMutex);
    stream << '\n' << name << " event tracer\n{\n";
    std::deque<Tuple> consumed;
    {
        std::lock_guard lock(spinLock);
        // Events appended during the printing wait for the next dump.
        consumed.swap(events);
    }
    for (const auto& event : consumed)
    {
        // Element 0 of each tuple must be its time in microseconds.
        stream << FormatMicrosecondsTime(event.Get(0).ScalarAsUint64(), TimeZoneMode::Utc)
               << " (UTC) " << event.ToString() << '\n';
    }
    stream << "}\n";
}

void EventTracer::SetEnabled(bool value)
{
    std::lock_guard lock(spinLock);
    enabled.store(value, std::memory_order_relaxed);
}

void EventTracer::Start()
{
    std::lock_guard lock(spinLock);
    started.store(true, std::memory_order_relaxed);
}

void EventTracer::Clear()
{
    // Declared before the lock, so destroyed after its release.
    std::deque<Tuple> cleared;
    std::lock_guard lock(spinLock);
    cleared.swap(events);
}

void EventTracer::SetMaxEvents(std::uint64_t value)
{
    std::deque<Tuple> dropped;
    std::lock_guard lock(spinLock);
    maxEvents = value;
    while (events.size() > maxEvents)
    {
        dropped.push_back(std::move(events.front()));
        events.pop_front();
    }
}

std::uint64_t EventTracer::GetEventCount() const
{
    std::lock_guard lock(spinLock);
    return events.size();
}
