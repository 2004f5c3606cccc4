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

// For a copy of `bytes` bytes: runs it as AwaitOnWorker when it is at least OffActorCopyMinimum
// and a message waits for the calling actor, so that the message is served while the copy runs;
// otherwise at once on the actor, where a hand-off would only add its latency to the call. Same
// requirements and guarantees as AwaitOnWorker.
void CopyBesideActor(ActorSystem& system, std::size_t bytes, const std::function<void()>& copy);
