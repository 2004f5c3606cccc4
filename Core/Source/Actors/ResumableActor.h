#pragma once

#include "Actors/Actor.h"

// An actor whose every message runs as a task on a fiber of its host, so that its methods may
// await other actors' results in straight-line code: while a task waits, the host goes on with
// the next message. Code after an await must expect the actor's state to have changed.
class ResumableActor : public Actor
{};

// The resumable actor whose task runs on this thread. Throws InternalErrorException
// "Async/Await call outside the context of a resumable actor." when there is none.
ResumableActor* CurrentActor();

// The same, or null outside a resumable actor's task.
ResumableActor* TryCurrentActor() noexcept;

// Sets the thread's current actor. Used by the fiber machinery only.
void SetCurrentActor(ResumableActor* actor) noexcept;
