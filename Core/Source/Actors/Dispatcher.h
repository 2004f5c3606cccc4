#pragma once

#include "Actors/Mailbox.h"

#include <memory>

class ActorHostBase;
class MessageInvoker;

// Moves hosts that have mail onto threads. Implementations guarantee that a host runs on at
// most one thread at a time and that a message pushed before Schedule is eventually run.
class Dispatcher
{
public:
    virtual ~Dispatcher() = default;

    // Thread-safe. Called after a push into the host's mailbox; queues the host unless it is
    // queued or running already. `sender` is the host of the sending actor, or null.
    virtual void Schedule(const std::shared_ptr<MessageInvoker>& host, ActorHostBase* sender) = 0;

    // Thread-safe. Runs up to one batch of the host's messages on the calling thread when the
    // host is neither queued nor running, then queues it for the rest.
    virtual void RunNow(const std::shared_ptr<MessageInvoker>& host) = 0;

    virtual std::unique_ptr<Mailbox> CreateMailbox() = 0;
};
