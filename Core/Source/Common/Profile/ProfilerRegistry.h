#pragma once

// The process-wide profilers, one per profiled function, and the switch that turns profiling on.
// Profilers are created on first request and never removed, so plain pointers to them stay valid
// until the process exits.

#include "Common/Profile/Profiler.h"

#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>

class ProfilerRegistry
{
public:
    using ProfilerMap = std::map<std::string, std::shared_ptr<Profiler>>;

    // The registry, created on first use (thread-safe).
    static ProfilerRegistry& Instance();

    // The profiler of that name, created when absent. Never null. Thread-safe.
    Profiler* GetProfiler(const std::string& name);

    // The number of profilers. Thread-safe.
    size_t Count() const;

    // The profilers whose whole name matches the regular expression (ECMAScript grammar), ordered
    // by name. Throws InvalidArgumentException when the expression is not valid.
    ProfilerMap Find(const std::string& pattern) const;

    // Prints the table of every profiler in name order: count, average, minimum, maximum and
    // standard deviation, each duration with its unit. The table is a snapshot; the registry is
    // not locked while printing.
    void Print(std::ostream& stream) const;

private:
    ProfilerRegistry();

    mutable std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<Profiler>> profilers;
};

// Whether profiled scopes measure; off at start. Thread-safe.
bool IsProfilingEnabled();
void SetProfilingEnabled(bool enabled);

// The profiler name of a function from its pretty-function signature: the text before the first
// "(", without everything up to and including its last blank ("size_t A::B(int) const" gives A::B).
// An anonymous namespace is named {anonymous} whichever compiler spelled the signature (Clang
// writes "(anonymous namespace)"), so that a profiler, a traced call or a debug point keeps its
// name.
std::string MakeProfilerName(std::string_view signature);

// The text after the first "::", or all of it when there is none (A::B::C gives B::C).
std::string StripQualifier(std::string_view name);
