#pragma once

// One named, bounded, in-memory list of events: each event is a tuple of the system time in
// microseconds since the Unix epoch (an unsigned integer element) followed by the traced values.
// A tracer records only while it is enabled (the manager's switch) and started; once the list
// holds its maximum, each new event drops the oldest one. Tracers are created by the
// EventTracerManager and live until the process ends, so components keep a plain pointer:
//
//     EventTracer* tracer = EventTracerManager::GetTracer("FileStoreCache");
//     if (tracer->IsRecording())
//         tracer->Trace(std::string("Get"), objectId, blockNumber);
//
// Thread-safe. Tracing takes only the tracer's spin lock, for a constant amount of work.

#include "Common/Thread/SpinLock.h"
#include "Common/Tuple/Tuple.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>

class EventTracer
{
public:
    EventTracer(std::string name, bool enabled, std::uint64_t maxEvents);

    EventTracer(const EventTracer&) = delete;
    EventTracer& operator=(const EventTracer&) = delete;

    const std::string& GetName() const { return name; }

    // Both flags, read without the lock: a cheap test before building an event's values.
    bool IsRecording() const
    {
        return enabled.load(std::memory_order_relaxed) && started.load(std::memory_order_relaxed);
    }

    // Appends the event (now, values...) when the tracer is enabled and started; the values are
    // written as MakeTuple writes them.
    template <typename... Values>
    void Trace(const Values&... values)
    {
        if (!IsRecording())
        {
            return;
        }
        // Built before taking the lock, which then guards only the list.
        Tuple event = MakeTuple(NowMicroseconds(), values...);
        Append(std::move(event));
    }

    // Writes the tracer's block and consumes its events: a line feed, "<name> event tracer",
    // "{", one line per event (oldest first: the time as FormatMicrosecondsTime writes it in
    // UTC, " (UTC) ", the whole tuple's text form), "}". Concurrent dumps of one tracer are
    // serialised.
    void Dump(std::ostream& stream);

    // For the EventTracerManager.
    void SetEnabled(bool value);
    void Start();
    void Clear();
    // Drops the oldest events until at most maxEvents remain.
    void SetMaxEvents(std::uint64_t maxEvents);
    std::uint64_t GetEventCount() const;

private:
    static std::uint64_t NowMicroseconds();
    void Append(Tuple&& event);

    std::string name;
    std::atomic<bool> enabled;
    std::atomic<bool> started{false};
    mutable SpinLock spinLock;
    std::mutex dumpMutex;
    std::uint64_t maxEvents;
    std::deque<Tuple> events;
};
