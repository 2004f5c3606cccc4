#pragma once

#include "Actors/ActorHost.h"
#include "Actors/ActorSystem.h"
#include "Actors/AsyncFunctionMessage.h"
#include "Actors/PromiseMessage.h"
#include "Actors/QueryMessage.h"
#include "Actors/ResumableActor.h"

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// Runs the function on a worker of the actor system's worker pool, beside the current actor,
// and returns the future of its result; the caller normally awaits it at once (Actor::Await),
// which returns the value or rethrows what the function threw. For blocking work (a flush, a
// file operation) that must not hold up the actor.
// REQUIRES: called on a task of a resumable actor; throws InternalErrorException otherwise.
template <typename Function, typename R = std::invoke_result_t<Function&>>
FutureRef<R> CallAsync(ActorSystem& system, Function function)
{
    ResumableActor* actor = CurrentActor();
    const ActorRef& pool = system.GetWorkerPool();
    // The call and the query are held by their base pointers from the start: unique_ptrs of
    // their own types, and their conversions, cost every call site a nest of constraint checks.
    std::unique_ptr<MethodCallBase> call(
        new AsyncFunctionMessage<R>(std::function<R()>(std::move(function))));
    std::unique_ptr<QueryMessage> query = Query<R>::Make(actor->GetSelf(), std::move(call), pool);
    FutureRef<R> future = std::static_pointer_cast<Future<R>>(query->GetFuture());
    pool->Tell(std::move(query), actor->GetHost());
    return future;
}
