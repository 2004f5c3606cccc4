/*
 * Answers the profiling requests of the REST API by translating HTTP sub-paths into calls on the
 * process-wide ProfilerRegistry. GET picks one of three writers, each of which builds a Poco JSON
 * document in memory and then streams it into the reply; PUT flips the profiling switch or resets
 * the profilers. The class adds no fields of its own: the switch and the registry are shared by
 * the whole process, and a sub-path that is not recognised goes on to DefaultHttpHandler.
 */
#include "DevSupport/ProfileRest.h"

#include "Common/Profile/ProfilerRegistry.h"
#include "Rest/Utils.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

namespace {

void WriteInfo(std::ostream& reply)
{
    // Read once, so that the flag and the count in one reply agree even if another request flips
    // the switch in between.
    const bool enabled = IsProfilingEnabled();
    Poco::JSON::Object document;
    document.set("enabled", enabled);
    // All bits set tells tools that the count is not being kept, not that there are none.
    document.set("profilersCount", enabled
                                       ? static_cast<uint64_t>(ProfilerRegistry::Instance().Count())
                                       : std::numeric_limits<uint64_t>::max());
    document.stringify(reply, 4);
}

void WriteProfilersAsJson(std::ostream& reply)
{
    Poco::JSON::Array profilers;
    for (const auto& [name, profiler] : ProfilerRegistry::Instance().Find(".*"))
    {
        // Tools read the members of one profiler in this order.
        Poco::JSON::Object entry(Poco::JSON_PRESERVE_KEY_ORDER);
        entry.set("name", name);
        entry.set("count", profiler->GetCount());
        entry.set("avg", profiler->GetAverage());
        entry.set("min", profiler->GetMin());
        entry.set("max", profiler->GetMax());
        entry.set("sd", profiler->GetStandardDeviation());
        profilers.add(entry);
    }
    Poco::JSON::Object document;
    document.set("profilers", profilers);
    document.stringify(reply);
}

void WriteProfilersAsText(std::ostream& reply)
{
    std::stringstream table;
    ProfilerRegistry::Instance().Print(table);
    Poco::JSON::Array lines;
    // Splitting at line ends gives one array element per table row, and a final newline adds no
    // empty one: a table of two terminated lines becomes two elements.
    for (std::string line; std::getline(table, line);)
    {
        lines.add(line);
    }
    Poco::JSON::Object document;
    document.set("text", lines);
    document.stringify(reply);
}

} // namespace

std::shared_ptr<ProfileRest> ProfileRest::Create()
{
    return std::make_shared<ProfileRest>();
}

void ProfileRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                          const HttpParameters& parameters, std::istream* body, std::ostream* reply)
{
    if (path == "info")
    {
        WriteInfo(*reply);
    }
    else if (path == "profilers")
    {
        if (!IsProfilingEnabled())
        {
            Poco::JSON::Object().stringify(*reply);
        }
        else if (FindQueryParameter(parameters, "json") != parameters.end())
        {
            // Only the presence of the parameter counts, so json=false also ends up here.
            WriteProfilersAsJson(*reply);
        }
        else
        {
            WriteProfilersAsText(*reply);
        }
    }
    else
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
    }
}

// The sub-paths handled here write nothing to `reply`. A reset while profiling is off fails the
// combined condition below and so takes the same way as an unknown sub-path.
void ProfileRest::HttpPut(const std::string& path, const HttpHeaders& headers,
                          const HttpParameters& parameters, std::istream* body, std::ostream* reply)
{
    if (path == "enable")
    {
        SetProfilingEnabled(true);
    }
    else if (path == "disable")
    {
        SetProfilingEnabled(false);
    }
    else if (path == "reset" && IsProfilingEnabled())
    {
        // Profilers are never removed, so resetting each one of the snapshot resets them all.
        for (const auto& [name, profiler] : ProfilerRegistry::Instance().Find(".*"))
        {
            profiler->Reset();
        }
    }
    else
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
    }
}
