#pragma once

#include "Actors/ExternalQuery.h"
#include "Actors/MethodCallMessage.h"
#include "Actors/ResumableActor.h"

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
