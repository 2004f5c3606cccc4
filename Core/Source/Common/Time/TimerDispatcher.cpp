/*
 * Keeps timers in a vector whose index is the handle, and counts each one's remaining milliseconds
 * down against the provider's clock. RegisterTimer and ResetTimer begin a period; Advance charges
 * the elapsed time and runs what is due. Removing a timer empties its slot but does not shrink the
 * vector, so other handles stay good. Since callbacks may call back into the dispatcher,
 * runningEntry and retiredEntry keep a timer alive while its own callback removes it.
 */
#include "Common/Time/TimerDispatcher.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"

// Held by unique_ptr, so its address stays put when timers grows.
struct TimerEntry
{
    TimerDispatcher::Callback callback;
    TimerDispatcher::IntervalSource intervalSource;
    // Milliseconds until the timer is due.
    std::int64_t remaining = 0;
    // The time up to which elapsed time has been charged against remaining.
    std::chrono::steady_clock::time_point reference;
};

namespace {

// A period of 0 or less would make Advance run the callback without end.
std::int64_t NextInterval(const TimerDispatcher::IntervalSource& intervalSource)
{
    const std::int64_t interval = intervalSource().count();
    if (interval <= 0)
    {
        THROW_EXCEPTION(InvalidArgumentException(), "Timer interval must be positive:", interval);
    }
    return interval;
}

} // namespace

TimerDispatcher::TimerDispatcher(const std::string& name, std::unique_ptr<TimeProvider> provider)
    : Logger(name)
    , provider(std::move(provider))
{}

TimerDispatcher::~TimerDispatcher() = default;

TimerDispatcher::Handle TimerDispatcher::RegisterTimer(const Callback& callback,
                                                       const std::chrono::milliseconds& delay)
{
    return RegisterTimer(callback, [delay] { return delay; });
}

TimerDispatcher::Handle TimerDispatcher::RegisterTimer(const Callback& callback,
                                                       const IntervalSource& intervalSource)
{
    // Asked first, so that a throw leaves no handle taken.
    const std::int64_t delay = NextInterval(intervalSource);
    auto entry = std::make_unique<TimerEntry>();
    entry->callback = callback;
    entry->intervalSource = intervalSource;
    entry->remaining = delay;
    entry->reference = provider->Now();

    const Handle handle = handles.Acquire();
    // A freed handle points at an empty slot to refill; a fresh one must equal timers.size(), so
    // that push_back puts the entry at its own index.
    if (handle < timers.size())
    {
        timers[handle] = std::move(entry);
    }
    else
    {
        timers.push_back(std::move(entry));
    }
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Registering timer with handle: [", handle, "] and initial delay: [",
            delay, " ms]");
    }
    return handle;
}

bool TimerDispatcher::RemoveTimer(Handle handle)
{
    if (!handles.TryInvalidate(handle))
    {
        if (IsEnabled(LogLevel::Warning))
        {
            Log(LogLevel::Warning, "RemoveTimer() called for a non-existent timer with handleId: [",
                handle, "]. Discarding...");
        }
        return false;
    }
    // The running callback is stored inside this entry, so destroying it now would destroy the
    // function being executed; ownership moves to retiredEntry instead.
    if (timers[handle].get() == runningEntry)
    {
        retiredEntry = std::move(timers[handle]);
    }
    timers[handle].reset();
    return true;
}

bool TimerDispatcher::ResetTimer(Handle handle)
{
    if (!handles.IsValid(handle))
    {
        if (IsEnabled(LogLevel::Warning))
        {
            Log(LogLevel::Warning, "ResetTimer() called for a non-existent timer with handleId: [",
                handle, "]. Discarding...");
        }
        return false;
    }
    TimerEntry& entry = *timers[handle];
    const std::int64_t interval = NextInterval(entry.intervalSource);
    entry.reference = provider->Now();
    entry.remaining = interval;
    return true;
}

void TimerDispatcher::Advance()
{
    if (!running)
    {
        THROW_EXCEPTION(InvalidStateException("TimerDispatcher was already shut down."));
    }
    // Whatever way Advance is left, a timer removed by its own callback is released.
    const ScopedAction releaseRetired([this] {
        runningEntry = nullptr;
        retiredEntry.reset();
    });
    // Taken before any callback runs, so slots appended during the pass wait; a timer registered
    // into a freed slot further on is still visited.
    const std::size_t slotCount = timers.size();
    for (std::size_t slot = 0; slot < slotCount; ++slot)
    {
        TimerEntry* entry = timers[slot].get();
        if (entry == nullptr)
        {
            continue;
        }
        const auto now = provider->Now();
        entry->remaining -=
            std::chrono::duration_cast<std::chrono::milliseconds>(now - entry->reference).count();
        entry->reference = now;
        while (entry->remaining <= 0)
        {
            // The next period is added before the callback, so a ResetTimer inside the callback
            // has the last word and a callback that throws is not run again for the same period.
            // With a period of 100, 100 remaining and 250 ms elapsed, remaining goes from -150 to
            // -50 to 50: two callbacks, the next due in 50 ms.
            entry->remaining += NextInterval(entry->intervalSource);
            runningEntry = entry;
            entry->callback();
            runningEntry = nullptr;
            if (!running)
            {
                return;
            }
            // retiredEntry still holds a removed entry here, so a new timer in this slot cannot
            // have the same address and be mistaken for it.
            if (timers[slot].get() != entry)
            {
                // The callback removed its own timer (and its slot may hold a new one already).
                retiredEntry.reset();
                break;
            }
        }
    }
}

void TimerDispatcher::Start()
{
    running = true;
}

void TimerDispatcher::Shutdown()
{
    running = false;
}
