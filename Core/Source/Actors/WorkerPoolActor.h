#pragma once

#include "Actors/ActorRef.h"
#include "Actors/ResumableActor.h"

#include <deque>
#include <memory>

// The "WorkerPool" actor: runs the functions of the queries it receives (CallAsync) beside their
// senders. Each query goes to a worker that is free at that moment, a new child "WorkerActor<n>"
// when none is; the worker's outcome goes back to the query's caller unchanged. Workers are
// reused, the most recently freed first, and never removed; there is no upper limit.
class WorkerPoolActor : public ResumableActor
{
public:
    // Forwards the query's function to a worker and, when the worker's reply arrives, answers
    // the query with it. A message that is no query is dropped.
    void OnReceive(std::unique_ptr<Message> message) override;

    // An idle worker, or a new child; every 100th child created logs a warning.
    ActorRef AcquireChild();

    std::size_t GetIdleCount() const { return m_idle.size(); }

private:
    std::deque<ActorRef> m_idle;
};
