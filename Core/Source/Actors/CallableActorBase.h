#pragma once

#include "Actors/QueryExecution.h"
#include "Actors/ResumableActor.h"

#include <memory>
#include <typeinfo>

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

protected:
    // Executes the query's call on `target`, this actor seen as `interface`, through the
    // invoker made for that interface, and answers the query; no failure escapes. A call from
    // another actor arriving while this actor starts waits for the start to finish (and fails
    // with ActorStoppedException when it failed). The call runs at the query's priority with a
    // cancel record of its own; both are cleared afterwards.
    // REQUIRES: `message` is a query whose call is a call of `interface`.
    void ServeQuery(Message& message, const std::type_info& interface, void* target,
                    QueryCallInvoker invoke);
};
