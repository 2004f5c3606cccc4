#pragma once

#include "Actors/FutureMessage.h"
#include "Actors/Message.h"

#include <memory>

// Asks the callee of a running call to cancel it; the future names the call. Travels at the
// call's priority and reaches only callable hosts (CallableActorHostBase::PerformCancel).
class CancelMessage : public Message
{
public:
    explicit CancelMessage(std::shared_ptr<FutureMessage> future)
        : m_future(std::move(future))
    {}

    // Routes to the callable part of the host; a host without one drops the message.
    void Dispatch(ActorHostBase* host, std::unique_ptr<Message> self) override;
    MessagePriority GetPriority() const override { return m_future->GetPriority(); }

    const std::shared_ptr<FutureMessage>& GetFuture() const { return m_future; }

private:
    std::shared_ptr<FutureMessage> m_future;
};
