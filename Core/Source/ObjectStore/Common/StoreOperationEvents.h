#pragma once

#include "Common/Profile/EventTracer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

// The events of one traced operation of an object store in the store's event tracer: at entry
// the call number and the operation's name and values, at exit the name followed by " exited"
// and the elapsed microseconds. `counter` numbers the calls; each kind of store passes one counter
// shared by all its traced operations, so that the numbers of one store's trace never repeat.
// Nothing is recorded while the tracer does not record.
class StoreOperationEvents
{
public:
    template <typename... Values>
    StoreOperationEvents(EventTracer* tracer, std::atomic<std::uint64_t>& counter, const char* name,
                         const Values&... values)
        : m_tracer(tracer)
        , m_name(name)
    {
        if (m_tracer != nullptr && m_tracer->IsRecording())
        {
            m_number = ++counter;
            m_start = std::chrono::steady_clock::now();
            m_tracer->Trace(m_number, m_name, values...);
        }
    }

    ~StoreOperationEvents()
    {
        if (m_number != 0 && m_tracer->IsRecording())
        {
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - m_start)
                                     .count();
            m_tracer->Trace(m_number, m_name + " exited", static_cast<std::uint64_t>(elapsed));
        }
    }

    StoreOperationEvents(const StoreOperationEvents&) = delete;
    StoreOperationEvents& operator=(const StoreOperationEvents&) = delete;

private:
    EventTracer* m_tracer;
    std::string m_name;
    std::uint64_t m_number = 0;
    std::chrono::steady_clock::time_point m_start;
};
