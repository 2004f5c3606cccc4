/*
 * Maps function names to shared profilers and holds the global profiling switch. A measured scope
 * turns its signature into a name with MakeProfilerName and asks GetProfiler for the entry, which
 * is created on demand. Find and Print hand out or read the same live profilers rather than copies
 * of their numbers. The registry mutex protects the map; each profiler guards its own figures.
 */
#include "Common/Profile/ProfilerRegistry.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <atomic>
#include <iomanip>
#include <regex>

namespace {

// Relaxed access is enough in the functions below, since the flag publishes no other data; a
// thread may notice a change slightly late.
std::atomic<bool> profilingEnabled{false};

const char* const tableHeader = "Profiler name                                                   "
                                "count    avg time    min time    max time    sd time\n"
                                "-------------                                                   "
                                "-----    --------    --------    --------    -------\n";

// Writes the duration right-aligned in `width` characters, in the largest unit that keeps at
// least two whole units, then the unit.
void PrintDuration(std::ostream& stream, int64_t nanoseconds, int width)
{
    const char* unit = "ns";
    int64_t value = nanoseconds;
    // Each unit starts at two of it, which limits what truncation loses: 1999999 prints as 1999us,
    // 2000000 as 2ms and 2999999 also as 2ms.
    if (nanoseconds >= 2000000000)
    {
        value = nanoseconds / 1000000000;
        unit = "s";
    }
    else if (nanoseconds >= 2000000)
    {
        value = nanoseconds / 1000000;
        unit = "ms";
    }
    else if (nanoseconds >= 2000)
    {
        value = nanoseconds / 1000;
        unit = "us";
    }
    stream << '|' << std::setw(width) << value << unit;
}

} // namespace

ProfilerRegistry::ProfilerRegistry()
{
    profilers.max_load_factor(1.0f);
}

ProfilerRegistry& ProfilerRegistry::Instance()
{
    static ProfilerRegistry instance;
    return instance;
}

Profiler* ProfilerRegistry::GetProfiler(const std::string& name)
{
    std::lock_guard lock(mutex);
    // Inserts a null pointer for an unknown name, which the next test fills while the lock is
    // still held.
    auto& profiler = profilers[name];
    if (!profiler)
    {
        profiler = std::make_shared<Profiler>();
    }
    return profiler.get();
}

size_t ProfilerRegistry::Count() const
{
    std::lock_guard lock(mutex);
    return profilers.size();
}

ProfilerRegistry::ProfilerMap ProfilerRegistry::Find(const std::string& pattern) const
{
    std::regex expression;
    try
    {
        // Compiled before the lock is taken, so a costly or invalid pattern does not hold up other
        // threads.
        expression = std::regex(pattern, std::regex::ECMAScript);
    }
    catch (const std::regex_error& error)
    {
        THROW_EXCEPTION(InvalidArgumentException(), "Invalid profiler name pattern", pattern,
                        error.what());
    }
    ProfilerMap found;
    std::lock_guard lock(mutex);
    for (const auto& [name, profiler] : profilers)
    {
        // The whole name must match: "A::.*" finds A::B, but "B" alone does not.
        if (std::regex_match(name, expression))
        {
            found.emplace(name, profiler);
        }
    }
    return found;
}

void ProfilerRegistry::Print(std::ostream& stream) const
{
    ProfilerMap snapshot;
    {
        std::lock_guard lock(mutex);
        // Copies the pointers and sorts them by name. The figures are read later, one locked
        // getter at a time, so a row can mix moments if measurements arrive meanwhile.
        snapshot.insert(profilers.begin(), profilers.end());
    }
    stream << tableHeader;
    for (const auto& [name, profiler] : snapshot)
    {
        // The width is a minimum: a longer name is printed whole and shifts its row to the right.
        stream << std::left << std::setw(59) << name << std::right;
        stream << '|' << std::setw(9) << profiler->GetCount();
        PrintDuration(stream, profiler->GetAverage(), 9);
        PrintDuration(stream, profiler->GetMin(), 9);
        PrintDuration(stream, profiler->GetMax(), 9);
        PrintDuration(stream, profiler->GetStandardDeviation(), 8);
        stream << '\n';
    }
    stream << '\n';
}

bool IsProfilingEnabled()
{
    return profilingEnabled.load(std::memory_order_relaxed);
}

void SetProfilingEnabled(bool enabled)
{
    profilingEnabled.store(enabled, std::memory_order_relaxed);
}

std::string MakeProfilerName(std::string_view signature)
{
    static constexpr std::string_view clangAnonymous = "(anonymous namespace)";
    static constexpr std::string_view anonymous = "{anonymous}";
    std::string spelled(signature);
    // Must run before the cut at "(", which would otherwise stop at the namespace's own
    // parenthesis. "void (anonymous namespace)::Run(int)" becomes "void {anonymous}::Run(int)",
    // then "void {anonymous}::Run", then "{anonymous}::Run". The replacement contains no blank, so
    // the last step keeps it whole.
    for (auto at = spelled.find(clangAnonymous); at != std::string::npos;
         at = spelled.find(clangAnonymous, at + anonymous.size()))
    {
        spelled.replace(at, clangAnonymous.size(), anonymous);
    }
    // Without a "(", find gives npos and the whole text is kept. The view points into the local
    // string, hence the copy on return.
    std::string_view name = std::string_view(spelled).substr(0, spelled.find('('));
    const auto lastBlank = name.rfind(' ');
    if (lastBlank != std::string_view::npos)
    {
        name.remove_prefix(lastBlank + 1);
    }
    return std::string(name);
}

std::string StripQualifier(std::string_view name)
{
    const auto separator = name.find("::");
    if (separator == std::string_view::npos)
    {
        return std::string(name);
    }
    return std::string(name.substr(separator + 2));
}
