#pragma once

#include "Actors/ActorRef.h"
#include "Actors/ResumableActor.h"

#include <deque>
#include <memory>

// The "WorkerPool" actor: runs the functions of the queries it receives (CallAsync) beside their
// senders. Each query goes to a worker that is free at that moment, a new child "WorkerActor<n>"
// when none is; the worker's outcome goes back to the query's caller unchanged. Workers are
// reused, the most recently freed first, and never removed; there is no upper limit.
//
// A worker answers the caller itself, without a reply through the pool: one hand-off between
// threads less per call, and no wake-up of the pool for its bookkeeping. It first puts itself on
// the pool's list of returned workers (thread-safe), which the pool moves to the back of its idle
// queue, in the order the workers finished, before it next picks a worker; so a caller's next
// query finds the worker free, as when the reply passed through the pool.
class WorkerPoolActor : public ResumableActor
{
public:
    WorkerPoolActor();
    ~WorkerPoolActor() override;

    // Forwards the query's call to a worker, which answers the query. A message that is no query
    // is dropped.
    void OnReceive(std::unique_ptr<Message> message) override;

    // An idle worker, or a new child; every 100th child created logs a warning.
    ActorRef AcquireChild();

    // The idle workers, returned ones included. Only on the pool's host.
    std::size_t GetIdleCount() const;

    // Workers that have answered and wait to rejoin the idle queue.
    class ReturnedWorkers;

private:
    void TakeReturned();

    std::deque<ActorRef> m_idle;
    std::shared_ptr<ReturnedWorkers> m_returned;
};
