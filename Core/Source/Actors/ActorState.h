#pragma once

#include <cstdint>

// Lifecycle state of an actor, kept by its host.
enum class ActorState : std::uint8_t
{
    Undefined = 0,
    Initial = 1,  // constructed, not started
    Starting = 2, // Actor::OnStart is running
    Running = 3,
    Stopping = 4, // the children are stopping
    Stopped = 5   // stopped, or a start failed
};

// "UNDEFINED", "INITIAL", "STARTING", "RUNNING", "STOPPING" or "STOPPED"; values above 5 print
// as "UNDEFINED".
const char* ActorStateName(ActorState state) noexcept;
