#include "Actors/ActorState.h"

const char* ActorStateName(ActorState state) noexcept
{
    switch (state)
    {
    case ActorState::Initial:
        return "INITIAL";
    case ActorState::Starting:
        return "STARTING";
    case ActorState::Running:
        return "RUNNING";
    case ActorState::Stopping:
        return "STOPPING";
    case ActorState::Stopped:
        return "STOPPED";
    default:
        return "UNDEFINED";
    }
}
