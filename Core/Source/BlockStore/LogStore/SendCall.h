#pragma once

#include "Actors/Actor.h"
#include "Actors/ActorHost.h"
#include "Actors/MethodCallMessage.h"
#include "Actors/PromiseMessage.h"
#include "Actors/QueryMessage.h"

#include <utility>

namespace BlockStore {

// Sends a call of `method` to the target from the caller at the priority and returns its future
// without waiting; the log store awaits several such calls together.
template <typename Method, typename... Args>
FutureRef<typename MethodTraits<Method>::Result> SendCall(Actor& caller, MessagePriority priority,
                                                          const ActorRef& target, Method method,
                                                          Args&&... args)
{
    using R = typename MethodTraits<Method>::Result;
    auto call = MakeMethodCall(method, std::forward<Args>(args)...);
    call->SetPriority(priority);
    auto promise = std::make_unique<Promise<R>>(target);
    FutureRef<R> future = promise->GetTypedFuture();
    target->Tell(std::make_unique<Query<R>>(caller.GetSelf(), std::move(call), std::move(promise)),
                 caller.GetHost());
    return future;
}

} // namespace BlockStore
