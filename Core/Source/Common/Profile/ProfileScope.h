#pragma once

// Per-function profiling. Put PROFILE_FUNCTION() at the top of a function body: while profiling
// is switched on, the time until the body's scope ends is added to the profiler named after the
// function. A scope opened while profiling was off measures nothing. Costs one test of the switch
// while profiling is off; each site looks its profiler up once.

#include "Common/Profile/ProfilerRegistry.h"

#include <atomic>
#include <chrono>
#include <cstdint>

// One profiled function's link to its profiler, looked up on the first measured call.
class ProfileSite
{
public:
    explicit constexpr ProfileSite(const char* prettyFunction)
        : prettyFunction(prettyFunction)
    {}

    Profiler* GetProfiler()
    {
        Profiler* found = profiler.load(std::memory_order_acquire);
        if (found == nullptr)
        {
            // Two threads may both look it up; they find the same profiler.
            found = ProfilerRegistry::Instance().GetProfiler(MakeProfilerName(prettyFunction));
            profiler.store(found, std::memory_order_release);
        }
        return found;
    }

private:
    const char* prettyFunction;
    std::atomic<Profiler*> profiler{nullptr};
};

// Measures from construction to destruction into the site's profiler when profiling was on at
// construction.
class ProfileScope
{
public:
    explicit ProfileScope(ProfileSite& site)
        : profiler(IsProfilingEnabled() ? site.GetProfiler() : nullptr)
        , start(profiler != nullptr ? Now() : 0)
    {}

    ~ProfileScope()
    {
        if (profiler != nullptr)
        {
            profiler->Add(Now() - start);
        }
    }

    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    static int64_t Now()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    Profiler* profiler;
    int64_t start;
};

#define PROFILE_FUNCTION()                                                                         \
    static ProfileSite ztProfileSite(__PRETTY_FUNCTION__);                                         \
    const ProfileScope ztProfileScope(ztProfileSite)
