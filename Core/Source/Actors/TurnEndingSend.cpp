#include "Actors/TurnEndingSend.h"

#include <sched.h>

#include <algorithm>
#include <thread>

void TurnEndingSend::Owe(Waker wake, void* context, const void* receiver)
{
    Settle();
    t_owed = {wake, context, receiver};
}

void TurnEndingSend::Forgive(const void* context, const void* receiver)
{
    if (t_owed.context == context && (receiver == nullptr || t_owed.receiver == receiver))
    {
        t_owed = {};
    }
}

void TurnEndingSend::Pay()
{
    const Owed owed = t_owed;
    t_owed = {};
    owed.wake(owed.context);
}

std::uint32_t UsableCores()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof(cores), &cores) != 0)
    {
        return std::max(1u, std::thread::hardware_concurrency());
    }
    return std::max(1, CPU_COUNT(&cores));
}
