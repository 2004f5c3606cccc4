#pragma once

#include <cstddef>
#include <functional>

class ActorSystem;

// Runs `work` on a worker of the actor system's pool and suspends the calling call until it has
// run, so that the actor serves its other messages meanwhile: for bounded work on memory the call
// holds, such as copying a large buffer, that would otherwise keep the actor's thread from every
// other caller. Rethrows what `work` threw.
//
// The call never returns or unwinds while `work` still runs, so `work` may use the caller's
// frame and buffers: when the wait ends otherwise (the actor stopped), a `work` not yet started
// is dropped unrun, and one already running is waited for on the thread before the call
// unwinds with ActorStoppedException.
// REQUIRES: called on a task of a resumable actor (InternalErrorException otherwise).
void AwaitOnWorker(ActorSystem& system, std::function<void()> work);

// Below this many bytes a copy costs less than handing it to a worker and back.
constexpr std::size_t OffActorCopyMinimum = 128 * 1024;

// Runs one actor's large copies either at once on the actor or beside it (AwaitOnWorker): beside
// it while other callers want the actor, at once otherwise, where a hand-off would only add its
// latency to the call. Other callers want it when a message waits for the actor, when a copy
// runs beside it already, or when a message arrived while the last copy ran on it: callers that
// take turns find the mailbox empty when served, yet each waits for the other's copy. A copier
// made while the process may use one core only copies on the actor: the worker would run on the
// same core, so the hand-off would add two thread switches and serve nobody sooner. Used only on
// its actor's tasks; not thread-safe.
class ActorCopier
{
public:
    // Notes the cores the process may use now (UsableCores).
    ActorCopier();

    // Runs `copy` of `bytes` bytes, beside the actor on a worker of `system`; below
    // OffActorCopyMinimum always on the actor. Same requirements and guarantees as AwaitOnWorker.
    void Copy(ActorSystem& system, std::size_t bytes, const std::function<void()>& copy);

private:
    const bool besideTheActor;
    std::size_t besideInFlight = 0;
    bool contended = false;
};
