#pragma once

#include "Actors/MessagePriority.h"
#include "Actors/ResumableActor.h"

// The priority of the call that the actor running on this thread is handling, so that the
// requests made for it travel at the same priority; 0 outside an actor.
inline MessagePriority CallerPriority()
{
    const ResumableActor* actor = TryCurrentActor();
    return actor != nullptr ? actor->GetCurrentPriority() : MessagePriority{0};
}
