#pragma once

#include <sched.h>

#include <stdexcept>

// Confines the calling thread, and the threads it starts meanwhile, to `count` of the cores it
// may run on (the one it runs on first) until the scope ends, as taskset confines a process.
// What is made inside the scope sees `count` usable cores (UsableCores). Throws when the thread
// may run on fewer cores than that.
class CoresScope
{
public:
    explicit CoresScope(int count)
    {
        CPU_ZERO(&saved);
        if (sched_getaffinity(0, sizeof(saved), &saved) != 0 || CPU_COUNT(&saved) < count)
        {
            throw std::runtime_error("cannot confine the test thread to the cores asked");
        }
        cpu_set_t chosen;
        CPU_ZERO(&chosen);
        const int current = sched_getcpu();
        if (current >= 0 && current < CPU_SETSIZE && CPU_ISSET(current, &saved))
        {
            CPU_SET(current, &chosen);
        }
        for (int core = 0; core < CPU_SETSIZE && CPU_COUNT(&chosen) < count; ++core)
        {
            if (CPU_ISSET(core, &saved))
            {
                CPU_SET(core, &chosen);
            }
        }
        if (sched_setaffinity(0, sizeof(chosen), &chosen) != 0)
        {
            throw std::runtime_error("cannot confine the test thread to the cores asked");
        }
    }
    ~CoresScope() { sched_setaffinity(0, sizeof(saved), &saved); }
    CoresScope(const CoresScope&) = delete;
    CoresScope& operator=(const CoresScope&) = delete;

    // The cores the calling thread may run on now, for a test to skip where it cannot confine.
    static int Available()
    {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        return sched_getaffinity(0, sizeof(cores), &cores) == 0 ? CPU_COUNT(&cores) : 0;
    }

private:
    cpu_set_t saved;
};

// One core: the one the calling thread runs on.
class OneCoreScope : public CoresScope
{
public:
    OneCoreScope()
        : CoresScope(1)
    {}
};
