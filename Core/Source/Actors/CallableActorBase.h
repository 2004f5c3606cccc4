#pragma once

#include "Actors/ResumableActor.h"

#include <memory>

// Base of every actor that serves interfaces by method calls: each message is offered to
// TryDispatch, and one that nobody handles goes to UnknownMessageHandler. Hosted by a
// CallableActorHost, which can also cancel running calls.
class CallableActorBase : public ResumableActor
{
public:
    void OnReceive(std::unique_ptr<Message> message) override;

    // Runs the message when it is a call of a served interface; false otherwise.
    virtual bool TryDispatch(Message& message);

    // Fails a query with NotImplementedException "This operation is not implemented."; drops
    // any other message.
    virtual void UnknownMessageHandler(std::unique_ptr<Message> message);
};
