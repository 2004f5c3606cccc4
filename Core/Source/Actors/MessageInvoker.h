#pragma once

#include "Actors/Mailbox.h"
#include "Actors/Message.h"

#include <memory>

// What a dispatcher queues and runs: a mailbox and the operation that runs one of its messages.
class MessageInvoker
{
public:
    virtual ~MessageInvoker() = default;

    // Runs one message. REQUIRES: the caller holds the mailbox's scheduling flag.
    virtual void Invoke(std::unique_ptr<Message> message) = 0;

    virtual Mailbox& GetMailbox() = 0;
};
