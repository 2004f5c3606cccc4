#pragma once

// The process-wide registry of event tracers and the switch that turns tracing on and off.
// Tracing is off until enabled (through the local REST service's diagnostic routes); a tracer
// then records once started. Collected events are dumped to a text file, which consumes them.
// Every operation acts on one function-static instance; all are thread-safe. Records are
// written through the default logger.

#include "Common/Profile/EventTracer.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

class ConfinedFolder;

class EventTracerManager
{
public:
    struct TracerState
    {
        std::string name;
        // Enabled and started.
        bool active;
    };

    struct State
    {
        bool enabled;
        std::uint64_t maxEventsPerTracer;
        // In name order.
        std::vector<TracerState> tracers;
    };

    static constexpr std::uint64_t DefaultMaxEventsPerTracer = 100000;
    // The file of a requested dump that names none.
    static constexpr const char* DefaultDumpFileName = "trace.etl";
    // The folder of requested dumps inside the configuration directory.
    static constexpr const char* DiagnosticsFolderName = "diagnostics";

    // The tracer of that name, created on first request with the current switch, not started,
    // and the current maximum. The pointer stays valid until the process ends.
    static EventTracer* GetTracer(const std::string& name);

    // Turns tracing on for every tracer, present and future (warning "Event tracing enabled.");
    // does nothing when it is on.
    static void Enable();

    // Turns tracing off (notice "Event tracing disabled."), keeping the collected events; does
    // nothing when it is off.
    static void Disable();

    // Starts the named tracer (warning "Tracer <name> started."). Throws
    // InvalidArgumentException "Tracer <name> does not exist" when there is no such tracer.
    static void StartTracer(const std::string& name);

    static void StartAllTracers();

    // Empties every tracer (notice "All channels cleared.").
    static void ClearAll();

    // Sets the maximum of every tracer, present and future, dropping the oldest events beyond it
    // (warning "Max events per tracer set to <count>").
    static void SetMaxEventsPerTracer(std::uint64_t count);

    static State GetState();

    // Dumps every tracer in name order.
    static void DumpAll(std::ostream& stream);

    // Dumps the tracers of the list into the file at path, replacing it. The list is "all" or
    // empty for every tracer, otherwise names separated by "," dumped in that order, names
    // without a tracer skipped. The file is opened before any event is consumed. Writes the
    // notice "Events dumped to <path>" on success.
    // For paths the process chooses itself (the dump at daemon stop); names that come from a
    // request go through the ConfinedFolder overload.
    // Throws InvalidStateException "Tracing is not currently enabled." when tracing is off,
    // InvalidArgumentException for an empty path, IoException when the file cannot be opened
    // (no event consumed) or written.
    static void DumpTraceEvents(const std::string& tracers, const std::string& path);

    // The same into the file fileName of the folder (mode 0600, never through a symbolic link);
    // an empty name means DefaultDumpFileName. Throws as above, and InvalidArgumentException
    // (before consuming anything) for a name that is not a single plain path component.
    static void DumpTraceEvents(const std::string& tracers, const ConfinedFolder& folder,
                                std::string_view fileName);

    // The folder of requested dumps: DiagnosticsFolderName inside the configuration directory,
    // created (mode 0700) when absent. Throws IoException when it cannot be created or opened.
    static ConfinedFolder
    OpenDiagnosticsFolder(const std::filesystem::path& configurationDirectory);

    // The path of the dump at daemon stop: the configuration path with the base name
    // "events-<secondsSinceEpoch>" and the extension "log".
    static std::string MakeStopDumpPath(const std::string& configurationPath,
                                        std::int64_t secondsSinceEpoch);

private:
    EventTracerManager() = default;
    static EventTracerManager& Instance();

    std::vector<EventTracer*> AllTracers();
    // Writes the listed tracers, flushes and throws IoException naming path when the stream
    // failed.
    void DumpListed(const std::string& tracers, std::ostream& stream, const std::string& path);

    std::uint64_t maxEventsPerTracer = DefaultMaxEventsPerTracer;
    bool enabled = false;
    SpinLock spinLock;
    std::map<std::string, std::unique_ptr<EventTracer>, std::less<>> tracers;
};
