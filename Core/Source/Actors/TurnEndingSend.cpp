#include "Actors/TurnEndingSend.h"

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
