/*
 * Passes its own ownership on as `self`, so this object may be gone once PerformCancel returns.
 */
#include "Actors/CancelMessage.h"

#include "Actors/ActorHostBase.h"
#include "Actors/CallableActorHostBase.h"

void CancelMessage::Dispatch(ActorHostBase* host, std::unique_ptr<Message> self)
{
    if (CallableActorHostBase* callable = host->AsCallableHost())
    {
        callable->PerformCancel(std::move(self));
    }
}
