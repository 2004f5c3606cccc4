#pragma once

#include "Common/Profile/EventTracer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace BlockStore {

// The begin and exit events of one traced request call: a sequence number of that request class
// (process-wide, first value 1), the call's name, and on exit the same name followed by
// " exited" with the elapsed microseconds. Records nothing without a recording tracer.
class RequestTrace
{
public:
    template <typename... Values>
    RequestTrace(EventTracer* tracer, std::atomic<std::uint64_t>& sequence, std::string name,
                 const Values&... values)
        : tracer(tracer)
        , name(std::move(name))
    {
        if (tracer != nullptr && tracer->IsRecording())
        {
            number = ++sequence;
            tracer->Trace(this->name, number, values...);
        }
    }

    ~RequestTrace()
    {
        if (number != 0)
        {
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - start);
            tracer->Trace(name + " exited", number, static_cast<std::uint64_t>(elapsed.count()));
        }
    }

    RequestTrace(const RequestTrace&) = delete;
    RequestTrace& operator=(const RequestTrace&) = delete;

private:
    EventTracer* tracer;
    std::string name;
    std::uint64_t number = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// Records one event when the tracer records.
template <typename... Values>
void TraceEvent(EventTracer* tracer, const Values&... values)
{
    if (tracer != nullptr && tracer->IsRecording())
    {
        tracer->Trace(values...);
    }
}

} // namespace BlockStore
