#pragma once

#include "Actors/ActorState.h"
#include "Actors/MessageInvoker.h"

#include <memory>
#include <string>

class ActorSystem;
class Dispatcher;
class Logger;
class ResumableActorHostBase;
class CallableActorHostBase;

// The operations of an actor host that messages, references and dispatchers reach. Every
// operation taking a message takes ownership of it. The message operations run only on the
// thread that currently runs the host (one at a time, see Dispatcher).
class ActorHostBase : public MessageInvoker
{
public:
    // Thread-safe. Pushes the message and has the dispatcher schedule the host; `sender` is the
    // host of the sending actor or null. Throws std::bad_weak_ptr when the host has no owner.
    virtual void Tell(std::unique_ptr<Message> message, ActorHostBase* sender) = 0;

    // Thread-safe. Pushes the message and runs a batch of the host's messages on the calling
    // thread when the host is neither queued nor running. Throws std::bad_weak_ptr when the host
    // has no owner.
    virtual void Post(std::unique_ptr<Message> message) = 0;

    virtual std::string GetName() const = 0;
    virtual ActorState GetState() const = 0;

    virtual void StartActor(std::unique_ptr<Message> message) = 0;
    virtual void StopActor(std::unique_ptr<Message> message) = 0;
    virtual void OnActorStopped(std::unique_ptr<Message> message) = 0;
    virtual void OnChildStopped(std::unique_ptr<Message> message) = 0;
    virtual void ProcessMessage(std::unique_ptr<Message> message) = 0;

    virtual const Logger& GetLogger() const = 0;
    virtual Dispatcher* GetDispatcher() const = 0;
    // The actor system the host belongs to, or null before it is linked to one.
    virtual ActorSystem* GetActorSystem() const = 0;

    // The host's resumable or callable part, or null for a host without one.
    virtual ResumableActorHostBase* AsResumableHost() { return nullptr; }
    virtual CallableActorHostBase* AsCallableHost() { return nullptr; }
};
