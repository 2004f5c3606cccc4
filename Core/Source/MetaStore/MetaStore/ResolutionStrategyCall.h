#pragma once

#include "Actors/ActorHost.h"
#include "Actors/ActorRef.h"
#include "Actors/MethodCallMessage.h"
#include "Actors/PromiseMessage.h"
#include "Actors/QueryMessage.h"
#include "Actors/ResumableActor.h"
#include "MetaStore/Common/ResolutionStrategy.h"
#include "MetaStore/Common/TransactionConflictsProvider.h"

#include <memory>
#include <vector>

// Asks the strategy actor to resolve the conflicts, from the actor whose task runs on this
// thread and at the priority of the call it handles, and waits for the answer (the fiber is
// suspended meanwhile; other calls of the actor may run). The provider travels by reference:
// it must outlive the call, which the wait guarantees. Returns the strategy's transactions, or
// rethrows what the strategy threw; ActorStoppedException when the strategy is gone;
// InternalErrorException outside a resumable actor's task.
inline std::vector<TransactionUpdates>
AwaitResolutionStrategy(TransactionConflictsProvider& conflicts, const ActorRef& strategy)
{
    using Result = std::vector<TransactionUpdates>;
    ResumableActor* caller = CurrentActor();
    auto call = std::make_unique<MethodCallMessageBase<ResolutionStrategy, Result>>(
        [&conflicts](ResolutionStrategy* target) { return target->ResolveConflict(conflicts); });
    call->SetPriority(caller->GetCurrentPriority());
    auto promise = std::make_unique<Promise<Result>>(strategy);
    FutureRef<Result> future = promise->GetTypedFuture();
    strategy->Tell(
        std::make_unique<Query<Result>>(caller->GetSelf(), std::move(call), std::move(promise)),
        caller->GetHost());
    return caller->Await(future);
}
