#pragma once

#include "Actors/ActorHost.h"
#include "Actors/ActorRef.h"
#include "Actors/MethodCallMessage.h"
#include "Actors/PromiseMessage.h"
#include "Actors/QueryMessage.h"
#include "Actors/ResumableActor.h"
#include "MetaStore/Common/MetaStoreObserver.h"

#include <memory>

// Sends a call returning R to the target as a query from the actor whose task runs on this
// thread, at the call's priority, and does not wait: the call's future is dropped, so the
// target's answer or failure is never seen. How the store's notifiers reach observer actors.
// Throws InternalErrorException outside a resumable actor's task; nothing is sent then.
template <typename R>
void SendUnawaitedCall(const ActorRef& target, std::unique_ptr<MethodCallBase> call)
{
    ResumableActor* sender = CurrentActor();
    auto promise = std::make_unique<Promise<R>>(target);
    target->Tell(std::make_unique<Query<R>>(sender->GetSelf(), std::move(call), std::move(promise)),
                 sender->GetHost());
}

// Sends the observer one MetaStoreObserver::OnRemoteUpdates call at priority 0 with
// SendUnawaitedCall, handing the transaction over by move when it runs: the selection travels
// without a copy of its vector. Throws as SendUnawaitedCall does.
inline void SendRemoteUpdates(const ActorRef& observer, MetaStoreTransaction selection)
{
    auto call = std::make_unique<MethodCallMessageBase<MetaStoreObserver, void>>(
        [transaction = std::move(selection)](MetaStoreObserver* target) mutable {
            target->OnRemoteUpdates(std::move(transaction));
        });
    call->SetPriority(0);
    SendUnawaitedCall<void>(observer, std::move(call));
}
