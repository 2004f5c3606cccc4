#pragma once

// Call tracing. Put TRACE_CALL(level, arguments...) at the top of a function body, with level
// LogLevel::Debug or LogLevel::Trace (TRACE_CALL_TO(logger, level, arguments...) for a component's
// own logger, which must outlive the call): when the logger admits the level, it writes
// "Name[n](arguments) entered" on entry and "Name[n] exited (t ms)." when the scope ends, or
// "... with an exception." when it ends by an exception. n numbers the calls of each traced
// function from 1; Name is the function's unqualified name with its class.

#include "Common/Log/Logger.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <sstream>
#include <string>

// One traced function: its name, computed on first use, and its call counter.
class CallTraceSite
{
public:
    explicit CallTraceSite(const char* prettyFunction)
        : prettyFunction(prettyFunction)
    {}

    // Thread-safe.
    const std::string& GetName();

    // One more than the number of calls numbered before. Thread-safe.
    uint64_t NextCallNumber() { return counter.fetch_add(1, std::memory_order_seq_cst) + 1; }

private:
    const char* prettyFunction;
    std::once_flag nameOnce;
    std::string name;
    std::atomic<uint64_t> counter{0};
};

// Writes the entry record when constructed and, when it wrote one and the logger still admits
// the level, the exit record when destroyed.
class CallTrace
{
public:
    template <typename... Arguments>
    CallTrace(CallTraceSite& site, LogLevel level, const Arguments&... arguments)
        : CallTrace(site, GetDefaultLogger(), level, arguments...)
    {}

    template <typename... Arguments>
    CallTrace(CallTraceSite& site, const Logger& logger, LogLevel level,
              const Arguments&... arguments)
        : site(site)
        , logger(logger)
        , level(level)
        , uncaughtAtEntry(std::uncaught_exceptions())
    {
        const Logger& log = logger;
        if (log.IsEnabled(level))
        {
            callNumber = site.NextCallNumber();
            std::ostringstream text;
            [[maybe_unused]] const char* separator = "";
            ((text << separator << arguments, separator = ", "), ...);
            log.Log(level, site.GetName(), "[", callNumber, "](", text.str(), ") entered");
        }
        start = std::chrono::steady_clock::now();
    }

    // Never throws: a trace record that cannot be written is dropped.
    ~CallTrace();

    CallTrace(const CallTrace&) = delete;
    CallTrace& operator=(const CallTrace&) = delete;

private:
    CallTraceSite& site;
    const Logger& logger;
    LogLevel level;
    int uncaughtAtEntry;
    uint64_t callNumber = 0;
    std::chrono::steady_clock::time_point start;
};

#define TRACE_CALL(level, ...)                                                                     \
    static CallTraceSite ztCallTraceSite(__PRETTY_FUNCTION__);                                     \
    const CallTrace ztCallTrace(ztCallTraceSite, level __VA_OPT__(, ) __VA_ARGS__)

#define TRACE_CALL_TO(logger, level, ...)                                                          \
    static CallTraceSite ztCallTraceSite(__PRETTY_FUNCTION__);                                     \
    const CallTrace ztCallTrace(ztCallTraceSite, logger, level __VA_OPT__(, ) __VA_ARGS__)
