/*
 * Keeps the map of tracers and applies the shared switch and event limit to each tracer in it. One
 * spin lock guards the map, the switch and the limit together, so a tracer created during a change
 * either receives the new value at construction or is already in the map when the change walks it.
 * Slow work stays outside that lock: dumps and clears run on pointers copied out beforehand, and
 * log records are written after it is released. A file dump checks the switch, opens its target,
 * and then lets DumpListed consume the events.
 */
#include "Common/Profile/EventTracerManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSystem/ConfinedFolder.h"
#include "Common/Log/Logger.h"

#include <Poco/Path.h>

#include <fstream>
#include <mutex>

namespace {

// Size in bytes of the write buffer, used by both DumpTraceEvents overloads.
constexpr std::size_t dumpBufferSize = 16384;

template <typename... Parts>
void LogDefault(LogLevel level, const Parts&... parts)
{
    Logger& log = GetDefaultLogger();
    if (log.IsEnabled(level))
    {
        log.Log(level, parts...);
    }
}

} // namespace

EventTracerManager& EventTracerManager::Instance()
{
    static EventTracerManager instance;
    return instance;
}

EventTracer* EventTracerManager::GetTracer(const std::string& name)
{
    auto& manager = Instance();
    // Lookup and insertion share one lock, so two threads asking for a new name at once get the
    // same tracer.
    std::lock_guard lock(manager.spinLock);
    auto position = manager.tracers.find(name);
    if (position == manager.tracers.end())
    {
        position = manager.tracers
                       .emplace(name, std::make_unique<EventTracer>(name, manager.enabled,
                                                                    manager.maxEventsPerTracer))
                       .first;
    }
    return position->second.get();
}

// Copies the pointers so that callers can work on each tracer without holding the spin lock. A
// tracer created after the copy is not part of that pass.
std::vector<EventTracer*> EventTracerManager::AllTracers()
{
    std::vector<EventTracer*> all;
    std::lock_guard lock(spinLock);
    all.reserve(tracers.size());
    for (const auto& [name, tracer] : tracers)
    {
        all.push_back(tracer.get());
    }
    return all;
}

void EventTracerManager::Enable()
{
    auto& manager = Instance();
    {
        // The switch and the tracers' own flags change under one lock, so concurrent Enable and
        // Disable calls cannot leave them disagreeing. The early return also skips the log record
        // when nothing changed.
        std::lock_guard lock(manager.spinLock);
        if (manager.enabled)
        {
            return;
        }
        manager.enabled = true;
        for (const auto& [name, tracer] : manager.tracers)
        {
            tracer->SetEnabled(true);
        }
    }
    LogDefault(LogLevel::Warning, "Event tracing enabled.");
}

void EventTracerManager::Disable()
{
    auto& manager = Instance();
    {
        std::lock_guard lock(manager.spinLock);
        if (!manager.enabled)
        {
            return;
        }
        manager.enabled = false;
        for (const auto& [name, tracer] : manager.tracers)
        {
            tracer->SetEnabled(false);
        }
    }
    LogDefault(LogLevel::Notice, "Event tracing disabled.");
}

void EventTracerManager::StartTracer(const std::string& name)
{
    auto& manager = Instance();
    {
        std::lock_guard lock(manager.spinLock);
        const auto position = manager.tracers.find(name);
        if (position == manager.tracers.end())
        {
            // Throwing here is fine for the lock: the guard releases it as the exception leaves
            // the block.
            THROW_EXCEPTION(InvalidArgumentException("Tracer " + name + " does not exist"));
        }
        position->second->Start();
    }
    LogDefault(LogLevel::Warning, "Tracer ", name, " started.");
}

// Reaches the tracers that exist now; one created later still begins unstarted, because GetTracer
// passes on the switch and the limit but no started state.
void EventTracerManager::StartAllTracers()
{
    auto& manager = Instance();
    std::lock_guard lock(manager.spinLock);
    for (const auto& [name, tracer] : manager.tracers)
    {
        tracer->Start();
    }
}

void EventTracerManager::ClearAll()
{
    for (EventTracer* tracer : Instance().AllTracers())
    {
        tracer->Clear();
    }
    LogDefault(LogLevel::Notice, "All channels cleared.");
}

void EventTracerManager::SetMaxEventsPerTracer(std::uint64_t count)
{
    auto& manager = Instance();
    {
        std::lock_guard lock(manager.spinLock);
        // Stored for tracers still to be created; the loop below trims the existing ones under the
        // same lock, so no tracer is left with the old limit.
        manager.maxEventsPerTracer = count;
        for (const auto& [name, tracer] : manager.tracers)
        {
            tracer->SetMaxEvents(count);
        }
    }
    LogDefault(LogLevel::Warning, "Max events per tracer set to ", count);
}

EventTracerManager::State EventTracerManager::GetState()
{
    auto& manager = Instance();
    std::lock_guard lock(manager.spinLock);
    State state{manager.enabled, manager.maxEventsPerTracer, {}};
    for (const auto& [name, tracer] : manager.tracers)
    {
        // IsRecording combines both flags, so a started tracer is reported as inactive while
        // tracing is off.
        state.tracers.push_back({name, tracer->IsRecording()});
    }
    return state;
}

void EventTracerManager::DumpAll(std::ostream& stream)
{
    // Dumping writes and waits for each tracer's dump mutex, so it runs outside the spin lock;
    // tracers are never destroyed, so the pointers stay valid.
    for (EventTracer* tracer : Instance().AllTracers())
    {
        tracer->Dump(stream);
    }
}

void EventTracerManager::DumpListed(const std::string& tracerList, std::ostream& stream,
                                    const std::string& path)
{
    // "all" is special only as the whole list; in "all,A" it is looked up as an ordinary tracer
    // name.
    if (tracerList.empty() || tracerList == "all")
    {
        DumpAll(stream);
    }
    else
    {
        size_t start = 0;
        // With "A,B" the passes start at 0 and 2, then start becomes 4, beyond the size of 3, and
        // the loop ends. With "A," the last pass starts at 2, equal to the size, and looks up an
        // empty name. Blanks are not trimmed, so "A, B" looks for " B". A name listed twice is
        // dumped twice, the second block holding just what arrived after the first.
        while (start <= tracerList.size())
        {
            size_t end = tracerList.find(',', start);
            if (end == std::string::npos)
            {
                end = tracerList.size();
            }
            // A view suffices because the map's std::less<> comparator accepts it without building
            // a string.
            const std::string_view tracerName(tracerList.data() + start, end - start);
            EventTracer* tracer = nullptr;
            {
                // Held for the lookup alone; the dump below writes to the stream and must not keep
                // other threads spinning.
                std::lock_guard lock(spinLock);
                const auto position = tracers.find(tracerName);
                if (position != tracers.end())
                {
                    tracer = position->second.get();
                }
            }
            if (tracer != nullptr)
            {
                tracer->Dump(stream);
            }
            start = end + 1;
        }
    }
    // Pushes buffered text out first, so that a failed write shows in the stream state tested
    // next.
    stream.flush();
    if (!stream)
    {
        THROW_EXCEPTION(IoException("Failed to write the events"), path);
    }
}

namespace {

void RequireEnabled(const EventTracerManager::State& state)
{
    if (!state.enabled)
    {
        THROW_EXCEPTION(InvalidStateException("Tracing is not currently enabled."));
    }
}

} // namespace

void EventTracerManager::DumpTraceEvents(const std::string& tracerList, const std::string& path)
{
    auto& manager = Instance();
    RequireEnabled(GetState());
    if (path.empty())
    {
        THROW_EXCEPTION(InvalidArgumentException("Empty dump path"));
    }
    // Declared before the stream, so it is destroyed after it; the stream still uses this memory
    // while it closes.
    std::vector<char> buffer(dumpBufferSize);
    std::ofstream file;
    // Must come before open: libstdc++ ignores a buffer set on a file that is already open.
    file.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    file.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!file.is_open())
    {
        THROW_EXCEPTION(IoException("Cannot open the dump file"), path);
    }
    manager.DumpListed(tracerList, file, path);
    // Closed explicitly because the destructor would swallow an error from the final write or
    // close.
    file.close();
    if (!file)
    {
        THROW_EXCEPTION(IoException("Failed to write the events"), path);
    }
    LogDefault(LogLevel::Notice, "Events dumped to ", path);
}

void EventTracerManager::DumpTraceEvents(const std::string& tracerList,
                                         const ConfinedFolder& folder, std::string_view fileName)
{
    auto& manager = Instance();
    RequireEnabled(GetState());
    const std::string_view name = fileName.empty() ? DefaultDumpFileName : fileName;
    const std::string path = folder.PathOf(name).string();
    // Created before DumpListed runs, so a refused name or a failed creation leaves the events in
    // their tracers. The path computed above serves messages only.
    const auto file = folder.CreateFile(name, dumpBufferSize);
    manager.DumpListed(tracerList, *file, path);
    LogDefault(LogLevel::Notice, "Events dumped to ", path);
}

ConfinedFolder
EventTracerManager::OpenDiagnosticsFolder(const std::filesystem::path& configurationDirectory)
{
    return ConfinedFolder(configurationDirectory / DiagnosticsFolderName);
}

std::string EventTracerManager::MakeStopDumpPath(const std::string& configurationPath,
                                                 std::int64_t secondsSinceEpoch)
{
    // Only the last component changes, so the dump lands beside the configuration:
    // "conf/daemon.json" with 1234 gives "conf/events-1234.log".
    Poco::Path path(configurationPath);
    path.setBaseName("events-" + std::to_string(secondsSinceEpoch));
    path.setExtension("log");
    return path.toString();
}
