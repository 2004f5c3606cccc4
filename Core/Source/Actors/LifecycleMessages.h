#pragma once

#include "Actors/Message.h"

#include <string>

// The messages of an actor's lifecycle; each routes to its own host operation.

// Starts the actor (ActorHostBase::StartActor). Priority 10.
class StartMessage : public Message
{
public:
    void Dispatch(ActorHostBase* host, std::unique_ptr<Message> self) override;
    MessagePriority GetPriority() const override { return 10; }
};

// Stops the actor and its children (ActorHostBase::StopActor), at the priority it is built with.
class StopMessage : public Message
{
public:
    explicit StopMessage(MessagePriority priority = 0)
        : m_priority(priority)
    {}
    void Dispatch(ActorHostBase* host, std::unique_ptr<Message> self) override;
    MessagePriority GetPriority() const override { return m_priority; }

private:
    MessagePriority m_priority;
};

// Tells a parent that the named child has finished stopping (ActorHostBase::OnChildStopped).
class ChildStoppedMessage : public Message
{
public:
    explicit ChildStoppedMessage(std::string childName)
        : m_childName(std::move(childName))
    {}
    void Dispatch(ActorHostBase* host, std::unique_ptr<Message> self) override;
    const std::string& GetChildName() const { return m_childName; }

private:
    std::string m_childName;
};

// Tells an actor's own host that its stop may complete (ActorHostBase::OnActorStopped).
class ActorStoppedMessage : public Message
{
public:
    void Dispatch(ActorHostBase* host, std::unique_ptr<Message> self) override;
};
