#pragma once

// Event traces of facade operations: while the tracer is enabled and started, a traced operation
// writes an entry event (wall-clock microseconds, operation id, event name, its traced values)
// when it starts and an exit event (wall-clock microseconds, the same id, the exit name, its
// duration in microseconds) when it ends, also when it ends by an exception. Operation ids come
// from one process-wide counter; an untraced call draws none.
//
//     static const FacadeOpTrace::Names names("FileSystemAspects::GetEntry");
//     ScopedAction exit = FacadeOpTrace::Enter(tracer, names, callerPath.string(), flags);
//
// Traced values are the caller's arguments as the caller gave them (a path before root-point
// joining and NFD conversion). Thread-safe; appends take only the tracer's spin lock.

#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Profile/EventTracer.h"
#include "Common/Tuple/Tuple.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

class FacadeOpTrace
{
public:
    // The name of the facade's tracer.
    static constexpr const char* TracerName = "fs";

    // The two event names of one operation, built once per process and operation from its
    // profiler name: the text after the first "::" ("GetEntry"), and that text followed by
    // " exited".
    struct Names
    {
        explicit Names(std::string_view profilerName);

        std::string entry;
        std::string exit;
    };

    // Whether a call would be traced now: the tracer exists, is enabled and is started.
    static bool IsTracing(const EventTracer* tracer)
    {
        return tracer != nullptr && tracer->IsRecording();
    }

    // The next operation id of the process (the first is 1).
    static std::uint64_t NextOperationId();

    // Appends one event (now, id, name, values...) when the tracer records; nothing otherwise.
    template <typename... Values>
    static void Append(EventTracer* tracer, std::uint64_t id, const std::string& name,
                       const Values&... values)
    {
        tracer->Trace(id, name, values...);
    }

    // When the tracer records: draws an id, appends the entry event and returns an armed action
    // that appends the exit event with the microseconds elapsed since then. Otherwise draws
    // nothing and returns a disarmed action. `names` must outlive the action.
    template <typename... Values>
    static ScopedAction Enter(EventTracer* tracer, const Names& names, const Values&... values)
    {
        if (!IsTracing(tracer))
        {
            return ScopedAction();
        }
        const std::uint64_t id = NextOperationId();
        Append(tracer, id, names.entry, values...);
        const auto start = std::chrono::steady_clock::now();
        return ScopedAction([tracer, &names, id, start] {
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - start);
            Append(tracer, id, names.exit, static_cast<std::uint64_t>(elapsed.count()));
        });
    }

    // The traced forms of an open file: a sub-tuple of its FileId and snapshot id (and, for a
    // handle, its handle number).
    static Tuple ToTraced(const FileContext& context);
    static Tuple ToTraced(const FileHandle& handle);
};
