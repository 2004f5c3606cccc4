/*
 * Double dispatch: the message's dynamic type picks the host operation, and ownership moves into
 * that operation, so no Dispatch here touches the message after its call.
 */
#include "Actors/LifecycleMessages.h"

#include "Actors/ActorHostBase.h"

void StartMessage::Dispatch(ActorHostBase* host, std::unique_ptr<Message> self)
{
    host->StartActor(std::move(self));
}

void StopMessage::Dispatch(ActorHostBase* host, std::unique_ptr<Message> self)
{
    host->StopActor(std::move(self));
}

void ChildStoppedMessage::Dispatch(ActorHostBase* host, std::unique_ptr<Message> self)
{
    host->OnChildStopped(std::move(self));
}

void ActorStoppedMessage::Dispatch(ActorHostBase* host, std::unique_ptr<Message> self)
{
    host->OnActorStopped(std::move(self));
}
