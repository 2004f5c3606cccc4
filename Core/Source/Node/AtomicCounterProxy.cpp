/*
 * Turns counter calls into single requests to the hub and returns the value it answers. Exchange
 * and Increment differ only in the request type they give to DoCall, which fills the request,
 * waits for the response and checks it; the other two operations throw at once.
 */
#include "Node/AtomicCounterProxy.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Node/AtomicCounter.pb.h"
#include "Node/NodeMessages.h"

#include <memory>
#include <utility>

AtomicCounterProxy::AtomicCounterProxy(const ActorRef& service, const ActorRef& heartbeatSource,
                                       const ActorRef& sessionTokenSource)
    : ProxyBase(service, heartbeatSource, sessionTokenSource, CheckInterval,
                ProxyUnthrottled::maxInFlight, ProxyUnthrottled::rate, ProxyUnthrottled::burst,
                ProxyUnthrottled::queueCredit)
{
    // The hub's answers must parse into their typed payload, or every call would miss its value.
    RegisterNodeMessages();
}

std::int64_t AtomicCounterProxy::Exchange(const std::string& name, std::int64_t value)
{
    return DoCall(CounterRequestMsg::EXCHANGE_COUNTER, name, value);
}

// With the counter at 4, a value of 1 returns 5. The hub does the addition, so nodes that call at
// the same time with 1 draw different values.
std::int64_t AtomicCounterProxy::Increment(const std::string& name, std::int64_t value)
{
    return DoCall(CounterRequestMsg::INCREMENT_COUNTER, name, value);
}

std::int64_t AtomicCounterProxy::ClampToMin(const std::string&, std::int64_t)
{
    throw NotImplementedException("ClampToMin is not implemented for AtomicCounterProxy");
}

void AtomicCounterProxy::SetNodeIdReservedCount(std::int64_t)
{
    throw NotImplementedException("SetNodeIdReservedCount is not supported for AtomicCounterProxy");
}

// The type is an int because the header only forward-declares CounterRequestMsg and cannot name
// its nested enum; it is cast back below.
std::int64_t AtomicCounterProxy::DoCall(int type, const std::string& name, std::int64_t value)
{
    std::unique_ptr<RequestMessage> request = CreateRequest();
    // The payload lives inside the request, so it must be filled before the request is moved into
    // SendAndAwait.
    CounterRequestMsg& payload = *request->GetContent().MutableExtension(counter_request);
    payload.set_type(static_cast<CounterRequestMsg::RequestType>(type));
    payload.set_name(name);
    payload.set_value(value);
    const std::unique_ptr<ResponseMessage> response =
        SendAndAwait(std::move(request), CallTimeLimit);
    const ServiceBaseProto::ResponseMsg& envelope = response->GetContent();
    // A success without the value must not read as the counter value 0: drawn as a node index,
    // 0 is the hub's own.
    if (!envelope.HasExtension(counter_response) ||
        !envelope.GetExtension(counter_response).has_value())
    {
        THROW_EXCEPTION(InternalErrorException());
    }
    // A 0 that the hub sent explicitly is returned like other values; only an absent one is
    // refused above.
    return envelope.GetExtension(counter_response).value();
}
