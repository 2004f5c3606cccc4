/*
 * Defaults for plain messages: an empty type name and ordinary processing by the host.
 */
#include "Actors/Message.h"

#include "Actors/ActorHostBase.h"

std::string Message::GetTypeName() const
{
    return {};
}

void Message::Dispatch(ActorHostBase* host, std::unique_ptr<Message> self)
{
    host->ProcessMessage(std::move(self));
}
