#pragma once

#include "Actors/ExternalQuery.h"
#include "Actors/MethodCallMessage.h"
#include "Actors/ResumableActor.h"

#include <type_traits>
#include <utility>

// Calls `method` on the target with copies of the arguments at the priority and returns its
// value (or rethrows the callee's exception), from wherever it is called: inside a resumable
// actor's task it awaits on the fiber (Actor::AwaitCall), on any other thread it blocks
// (ExternalQuery::AwaitCall). For components called both from actors and from outside.
// REQUIRES: not called on a dispatcher thread outside an actor task, where blocking would stall
// the actors that must answer.
template <typename Method, typename... Args>
typename MethodTraits<Method>::Result CallActor(MessagePriority priority, const ActorRef& target,
                                                Method method, Args&&... args)
{
    if (ResumableActor* actor = TryCurrentActor())
    {
        return actor->AwaitCall(priority, target, method, std::forward<Args>(args)...);
    }
    return ExternalQuery<>::AwaitCall(priority, target, method, std::forward<Args>(args)...);
}

// Sends a call of a method without result to the target with copies of the arguments at the
// priority and returns at once, without waiting for the call to run; what the method throws is
// never seen by the caller. Chooses its road like CallActor: inside a resumable actor's task the
// query is sent with its future dropped, elsewhere an external query with its standard future
// dropped. An empty target or a stopped actor drops the call. Throws only what building the
// call throws, and then sends nothing.
template <typename Method, typename... Args>
void CallActorNoWait(MessagePriority priority, const ActorRef& target, Method method,
                     Args&&... args)
{
    static_assert(std::is_void_v<typename MethodTraits<Method>::Result>,
                  "CallActorNoWait sends methods without result");
    if (ResumableActor* actor = TryCurrentActor())
    {
        CallMethodAsync(*actor, priority, target, method, std::forward<Args>(args)...);
        return;
    }
    if (!target)
    {
        return;
    }
    ExternalQuery<>::SendCall(priority, target, method, std::forward<Args>(args)...);
}
