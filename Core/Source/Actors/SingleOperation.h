#pragma once

#include "Actors/CompletionSignal.h"
#include "Actors/Semaphore.h"

#include <memory>

class Actor;

// Runs at most one operation of one actor (its context) at a time: callers line up in
// AwaitBegin and each calls End when done. Stop rejects the callers still in line and waits for
// the running operation. Used only from tasks of the context actor.
class SingleOperation
{
public:
    // `context` null binds it to the actor of CurrentActor() (InternalErrorException outside an
    // actor task).
    explicit SingleOperation(Actor* context = nullptr);

    // Starts the operation, waiting for the running one. Throws InvalidStateException
    // "Operation stopping." while stopping (also to callers already waiting when Stop begins),
    // and ActorStoppedException when the actor stopped while waiting.
    void AwaitBegin();

    // The operation finished; lets the next caller begin.
    void End();

    // Returns at once when nothing runs; otherwise rejects the waiting callers and waits until
    // the running operation has ended.
    void Stop();

    bool IsRunning() const;
    bool IsStopping() const { return m_stopping; }

private:
    std::unique_ptr<Semaphore> m_semaphore;
    std::unique_ptr<CompletionSignal> m_completion;
    bool m_stopping = false;
};
