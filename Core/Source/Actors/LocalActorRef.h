#pragma once

#include "Actors/ActorRef.h"

#include <memory>

class ActorHost;

// The reference to an actor of this process. It shares ownership of the actor's host, so the
// host, and with it the actor, lives while any reference does.
class LocalActorRef : public ActorRefBase
{
public:
    explicit LocalActorRef(std::shared_ptr<ActorHost> host);

    // Pushes the message into the host's mailbox and schedules the host.
    void Tell(std::unique_ptr<Message> message, ActorHostBase* sender) override;
    std::string GetName() const override;
    // The host's state; Undefined for a value outside 1 to 5.
    ActorState GetState() const override;

    const std::shared_ptr<ActorHost>& GetHost() const { return m_host; }

private:
    std::shared_ptr<ActorHost> m_host;
};
