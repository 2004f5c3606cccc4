#pragma once

#include "Actors/FutureMessage.h"
#include "Actors/StackContext.h"

#include <boost/context/detail/fcontext.hpp>
#include <boost/intrusive/list_hook.hpp>

#include <cstdint>

class Profiler;
#include <memory>

// What an awaiting task hands its host when it parks: the futures and how many of them it waits
// for.
struct YieldRequest
{
    enum Mode : std::int32_t
    {
        Any = 0, // resume on the first delivered future
        All = 1  // resume when every future has been delivered
    };

    std::unique_ptr<FutureList> futures;
    Mode mode = Any;
};

// A parked task: its fiber, frozen inside an await, with the futures it waits for. Linked into
// its host's list of parked calls, so that parking allocates the record alone.
struct SuspendedCall : boost::intrusive::list_base_hook<>
{
    std::unique_ptr<FutureList> futures;
    YieldRequest::Mode mode = YieldRequest::Any;
    std::unique_ptr<StackContext> stack;
    boost::context::detail::fcontext_t context = nullptr;
    // When profiling was on as the task started: its start (steady-clock nanoseconds) and the
    // host's profile entry, which receives the call's whole duration, parking included.
    std::int64_t profilingStart = 0;
    Profiler* profileEntry = nullptr;
};
