#pragma once

#include <sched.h>

#include <stdexcept>

// Confines the calling thread, and the threads it starts meanwhile, to the core it runs on until
// the scope ends, as taskset confines a process. What is made inside the scope sees one usable
// core (UsableCores).
class OneCoreScope
{
public:
    OneCoreScope()
    {
        CPU_ZERO(&saved);
        cpu_set_t one;
        CPU_ZERO(&one);
        const int current = sched_getcpu();
        CPU_SET(current < 0 ? 0 : current, &one);
        if (sched_getaffinity(0, sizeof(saved), &saved) != 0 ||
            sched_setaffinity(0, sizeof(one), &one) != 0)
        {
            throw std::runtime_error("cannot confine the test thread to one core");
        }
    }
    ~OneCoreScope() { sched_setaffinity(0, sizeof(saved), &saved); }
    OneCoreScope(const OneCoreScope&) = delete;
    OneCoreScope& operator=(const OneCoreScope&) = delete;

private:
    cpu_set_t saved;
};
