#pragma once

#include "Actors/ActorRef.h"
#include "Actors/ActorState.h"

// Whether the actor serves calls now: its reference is set and reports starting or running. An
// actor that is still initial, stopping or stopped is not asked: a call to it would wait on a
// start that may never come, or fail.
inline bool IsStartingOrRunning(const ActorRef& actor)
{
    if (!actor)
    {
        return false;
    }
    const ActorState state = actor->GetState();
    return state == ActorState::Starting || state == ActorState::Running;
}
