#pragma once

#include "Actors/Barrier.h"
#include "Actors/CallAsync.h"
#include "Actors/FutureMessage.h"
#include "Actors/Mutex.h"
#include "Actors/PromiseMessage.h"
#include "Actors/Semaphore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

class Actor;

namespace BlockStore {

// The task limit of an actor stage of the block-store chain (compression, encryption): blocks at
// or above the stage's destage threshold are transformed as functions on the actor system's
// "WorkerPool" actor, at most `concurrency` at a time; the others inline on the stage's actor.
//
// The limiter owns the stage's task semaphore (no units until the first SetConcurrency), counts
// every task from its start to the end of its completion callback, apart from the units, and
// serialises the applies of the concurrency setting, so that `concurrency` and the units never
// drift apart even when a lowering apply waits for tasks and another apply or the stop arrives
// meanwhile. Used only on the stage's own actor, from its calls; not thread-safe.
//
// A task's unit comes back when its result arrives on the stage's actor, whether it succeeded or
// failed, and whether or not a call still waits for it.
//
// Tasks exist so that blocks are transformed beside each other and beside the actor. A process
// confined to one core (its affinity mask, as taskset sets it) gains nothing from them: the
// worker runs on the core the actor gave up, and each block costs four messages and the thread
// switches between them, which on a text block cost more than its decompression. There the stage
// transforms every block inline (ShouldLaunch).
class StageTaskLimiter
{
public:
    // `stage` is the actor whose calls use the limiter.
    explicit StageTaskLimiter(Actor* stage);

    StageTaskLimiter(const StageTaskLimiter&) = delete;
    StageTaskLimiter& operator=(const StageTaskLimiter&) = delete;

    // Whether a block at or above the stage's destage threshold goes to a task: true unless the
    // process could use a single core when the limiter was made.
    bool ShouldLaunch() const { return besideTheActor; }

    // Takes one unit, waiting behind earlier waiters (first come, first served) while none is
    // free. Throws ActorStoppedException when the stage stops meanwhile.
    void AcquireUnit() { semaphore.AwaitAcquire(1); }

    // Gives back a unit taken by AcquireUnit for a task that was not launched after all.
    void ReleaseUnit() { semaphore.Release(1); }

    // Runs the function on a worker of the pool and returns its future; the unit taken by
    // AcquireUnit comes back, and the task stops counting, once the result has arrived. The
    // future completes with the function's value or exception.
    // REQUIRES: AcquireUnit returned for this task; called on a task of the stage's actor.
    template <typename R>
    FutureRef<R> Launch(std::function<R()> function)
    {
        FutureRef<R> future = CallAsync(*GetSystem(), std::move(function));
        AttachCompletion(future);
        return future;
    }

    // Suspends the calling call until every future of the list is complete (none when all are);
    // takes no result and rethrows nothing.
    static void AwaitTasks(const FutureList& tasks);

    // Applies a concurrency value: 0 means the cores this process may use (UsableCores).
    // Applies run one at a time; a value above the current one releases the difference at
    // once, a lower one takes the difference, waiting until that many tasks have ended. Returns
    // the effective value when it changed, 0 when it was the current one already (nothing done).
    std::uint32_t SetConcurrency(std::uint32_t value);

    // The effective concurrency (0 until the first apply).
    std::uint32_t GetConcurrency() const { return concurrency; }

    // Tasks started and not yet completed (their completion callbacks not yet run).
    std::uint64_t GetTasksInFlight() const { return inFlight.GetOutstandingCount(); }

    // Units free now.
    std::uint64_t GetAvailableUnits() const { return semaphore.GetAvailable(); }

    // The stage's stop step: waits for a running apply, takes all `concurrency` units (so no
    // queued task starts any more) and waits until no task is in flight. The units are not given
    // back.
    void Stop();

private:
    ActorSystem* GetSystem() const;
    // Gives the unit back and ends the task's count when the future completes (at once when it
    // is complete already).
    void AttachCompletion(const std::shared_ptr<FutureMessage>& future);

    Actor* stage;
    Semaphore semaphore;
    Mutex applyMutex;
    Barrier inFlight;
    std::uint32_t concurrency = 0;
    bool besideTheActor;
};

} // namespace BlockStore
