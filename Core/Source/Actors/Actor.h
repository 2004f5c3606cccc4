#pragma once

#include "Actors/ActorBuilder.h"
#include "Actors/ActorRef.h"
#include "Actors/Message.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

class ActorHost;
class ActorHostFactory;
class Logger;

// Base class of every actor: an object whose methods run one message at a time on its host.
// It knows its own reference, its host, its actor system (through the host factory) and its
// children by name, and carries the parent's half of the stop protocol: an actor has stopped
// only when all its children have stopped. Members are touched only by the thread that runs the
// host, so nothing here locks.
class Actor
{
public:
    Actor();
    // Releases the children and the own reference.
    virtual ~Actor();

    Actor(const Actor&) = delete;
    Actor& operator=(const Actor&) = delete;

    // Called by the host when the actor starts; does nothing by default.
    virtual void OnStart();

    // Handles an ordinary message; drops it by default.
    virtual void OnReceive(std::unique_ptr<Message> message);

    // Sends a StopMessage of priority 0 to every child; without children, sends an
    // ActorStoppedMessage to the actor itself.
    virtual void StopChildren();

    // Enters the child. Throws InvalidArgumentException "Child actor '<name>' already exists"
    // when the name is taken; the table then keeps the first child.
    virtual void OnAttachChild(ActorRef child, const std::string& name);

    // Erases the child; when the table becomes empty while the actor is stopping or stopped,
    // sends an ActorStoppedMessage to the actor itself.
    virtual void OnDetachChild(const std::string& name);

    // Creates and starts a child on the actor system's default dispatcher and enters it under
    // the name. Throws InvalidStateException when the actor is not part of an actor system,
    // InvalidArgumentException when the name is taken (the new child then is stopped), and what
    // the builder throws.
    ActorRef CreateChild(const std::string& name, ActorBuilder builder);

    // Resolves an address or a root actor's name through the actor system; empty when unknown
    // or when the actor is not part of an actor system.
    ActorRef FindActor(const std::string& address) const;

    // The host's logger, or the default logger when the actor has no host.
    const Logger& GetLogger() const;

    // Sends the message to the target after the delay, through the actor system.
    // Throws InvalidStateException when the actor is not part of an actor system.
    void SendDelayed(std::int64_t delayMs, ActorRef target, std::unique_ptr<Message> message);

    ActorRefWeak GetSelf() const { return m_self; }
    ActorHost* GetHost() const { return m_host; }
    bool HasChildren() const { return !m_children.empty(); }
    std::size_t GetChildCount() const { return m_children.size(); }
    // The child of that name, or empty.
    ActorRef GetChild(const std::string& name) const;

private:
    friend class ActorHost;
    friend class ActorHostFactory;

    ActorRefWeak m_self;
    ActorHost* m_host = nullptr;
    ActorHostFactory* m_systemLink = nullptr;
    std::unordered_map<std::string, ActorRef> m_children;
};
