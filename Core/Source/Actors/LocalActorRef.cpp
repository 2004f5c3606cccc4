/*
 * Forwards each operation to the shared host, which must be non-null because calls dereference it
 * directly.
 */
#include "Actors/LocalActorRef.h"

#include "Actors/ActorHost.h"

LocalActorRef::LocalActorRef(std::shared_ptr<ActorHost> host)
    : m_host(std::move(host))
{}

void LocalActorRef::Tell(std::unique_ptr<Message> message, ActorHostBase* sender)
{
    m_host->Tell(std::move(message), sender);
}

std::string LocalActorRef::GetName() const
{
    return m_host->GetName();
}

ActorState LocalActorRef::GetState() const
{
    // Read once, so the value checked is the value returned; 0 or 6 gives Undefined.
    const ActorState state = m_host->GetState();
    const auto value = static_cast<std::uint8_t>(state);
    return value >= 1 && value <= 5 ? state : ActorState::Undefined;
}
