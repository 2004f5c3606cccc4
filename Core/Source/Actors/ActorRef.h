#pragma once

#include "Actors/ActorState.h"
#include "Actors/Message.h"

#include <memory>
#include <string>

class ActorHostBase;

// What components hold instead of an actor: the way to send it messages.
class ActorRefBase
{
public:
    virtual ~ActorRefBase() = default;

    // Thread-safe. Delivers the message. A caller inside an actor passes its own host as
    // `sender`, so that a dispatcher need not wake another thread for the receiver.
    virtual void Tell(std::unique_ptr<Message> message, ActorHostBase* sender) = 0;

    virtual std::string GetName() const = 0;

    // The actor's lifecycle state, as recently seen; Undefined when unknown.
    virtual ActorState GetState() const = 0;
};

using ActorRef = std::shared_ptr<ActorRefBase>;
using ActorRefWeak = std::weak_ptr<ActorRefBase>;
