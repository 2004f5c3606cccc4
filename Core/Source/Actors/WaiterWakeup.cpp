#include "Actors/WaiterWakeup.h"

#include "Actors/ResultMessage.h"

std::unique_ptr<Promise<void>> MakeWaiterPromise(const ActorRefWeak& actor)
{
    return std::make_unique<Promise<void>>(actor);
}

void WakeWaiter(const ActorRefWeak& actor, std::unique_ptr<Promise<void>> promise,
                std::exception_ptr error)
{
    if (error)
    {
        promise->GetFuture()->SetException(std::move(error));
    }
    else
    {
        promise->GetFuture()->SetResult(std::make_unique<ResultMessage<void>>());
    }
    if (ActorRef waiter = actor.lock())
    {
        waiter->Tell(std::move(promise), nullptr);
    }
}
