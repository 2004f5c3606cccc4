#pragma once

#include "Common/BasicTypes/HandleProvider.h"
#include "Common/Log/Logger.h"
#include "Common/Time/TimeProvider.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TimerEntry;

// A set of repeating timers driven by its owner: each call of Advance runs the callbacks of the
// timers that have come due since the last call, once per period that has passed. A timer keeps
// its phase: the next period counts from the due time, not from when the callback ran.
// Not thread-safe: used by the one actor that owns it. Callbacks may register, remove and reset
// timers and shut the dispatcher down.
class TimerDispatcher : public Logger
{
public:
    using Handle = HandleProvider::Handle;
    using Callback = std::function<void()>;
    using IntervalSource = std::function<std::chrono::milliseconds()>;

    // The logger is named name. REQUIRES: provider is not null. Starts running.
    TimerDispatcher(const std::string& name, std::unique_ptr<TimeProvider> provider);
    ~TimerDispatcher();

    TimerDispatcher(const TimerDispatcher&) = delete;
    TimerDispatcher& operator=(const TimerDispatcher&) = delete;

    // Registers a timer that is due every delay. Returns its handle: the lowest free one.
    // Throws InvalidArgumentException when delay is not positive.
    Handle RegisterTimer(const Callback& callback, const std::chrono::milliseconds& delay);

    // Registers a timer whose length of each period is asked from intervalSource when the
    // period begins. Throws InvalidArgumentException when the first interval is not positive
    // (nothing is registered then).
    Handle RegisterTimer(const Callback& callback, const IntervalSource& intervalSource);

    // Removes the timer; its handle becomes free. Returns false (and logs a warning) when handle
    // names no timer. A callback may remove its own timer; the timer stays alive until that
    // callback returns.
    bool RemoveTimer(Handle handle);

    // Starts the timer's current period afresh from now. Returns false (and logs a warning) when
    // handle names no timer. Throws InvalidArgumentException when the new interval is not
    // positive; the timer is then unchanged.
    bool ResetTimer(Handle handle);

    // Runs the callbacks of the timers that have come due, in handle order, once per elapsed
    // period. Timers registered by a callback in a new slot wait for the next Advance.
    // Returns at once when a callback shuts the dispatcher down.
    // Throws InvalidStateException "TimerDispatcher was already shut down." when not running;
    // InvalidArgumentException when an interval source returns a non-positive interval; and
    // whatever a callback or interval source throws (the timer keeps the time charged so far).
    void Advance();

    void Start();
    // Timers stay registered; Advance throws until Start.
    void Shutdown();

private:
    std::vector<std::unique_ptr<TimerEntry>> timers;
    std::unique_ptr<TimeProvider> provider;
    HandleProvider handles;
    bool running = true;
    // The entry whose callback is running, and the entry removed while its callback ran.
    TimerEntry* runningEntry = nullptr;
    std::unique_ptr<TimerEntry> retiredEntry;
};
